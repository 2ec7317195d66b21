/*
 * Makes temporary directories, sets up nodes, runs programs in them and collects output, exit code
 * and final screen for tests to compare. Control runs down to Run: RunRanode and RunDoor put a
 * program before the arguments, RunNodeDoor adds a directory and a screen dump, and Run forks the
 * child on pipes or hands over to RunOnTerminal for a pty. MakeNode comes before RunNodeDoor,
 * because it makes sure the door program is in the node. The other helpers turn files, the
 * kernel's lock table, screens and logs into plain values.
 */
#include "support/node.h"

#include "support/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testsupport {

namespace {

// mkdtemp replaces the X characters in place, so it gets a writable string; the result points into
// that string and is copied out by the return.
std::string MadeTempDir(const std::filesystem::path& base) {
  std::string pattern = (base / "parlosign-test.XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  return made;
}

}  // namespace

TempDir::TempDir() : path_(MadeTempDir(std::filesystem::temp_directory_path())) {}

// Under /tmp whatever TMPDIR says: the fields these paths go into are of different lengths (a
// 40-character command interpreter, a log line of 255, a screen row of 80), and each test was
// written with the length of /tmp in mind.
TempDir::TempDir(ShortPaths) : path_(MadeTempDir("/tmp")) {}

// The error_code overload keeps a failed removal from throwing filesystem_error out of a
// destructor, which would end the whole test program.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string, so tests can poll for a file that is not
// there yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool FileExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> TemporariesOf(const std::string& path) {
  const std::filesystem::path target(path);
  const std::string stem = target.filename().string() + ".";
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    // For a target "wall" the stem is "wall." and the shortest match is "wall.tmp": 5 + 3
    // characters, the dot serving both stem and suffix. "wall.x.tmp" matches too. The size test
    // comes first because it also keeps name.size() - 4 from wrapping below zero.
    if (name.size() >= stem.size() + 3 && name.compare(0, stem.size(), stem) == 0 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0) {
      found.push_back(name);
    }
  }
  return found;
}

// A blocked request stands in /proc/locks with "->" as its second field, while a held lock has its
// type there. The file is recognised by the inode that ends the device field: for inode 678 the
// suffix ":678" matches "08:01:678" but not "08:01:5678", thanks to the colon.
bool SomeoneWaitsForLockOn(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino);
  std::istringstream locks(ReadFile("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, arrow;
    fields >> number >> arrow;
    if (arrow != "->") continue;
    for (std::string field; fields >> field;) {
      if (field.size() > inode.size() && field.compare(field.size() - inode.size(), inode.size(), inode) == 0) {
        return true;
      }
    }
  }
  return false;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void MakeDirectory(const std::string& path) { std::filesystem::create_directories(path); }

namespace {

// Everything the child needs is made before the fork (see ExecPlan).  On a terminal the
// child stays its session's leader, as a sysop's shell.
[[noreturn]] void ExecChild(const ExecPlan& plan, const RunOptions& options) {
  // _exit leaves without running the exit handlers or flushing the stdio buffers copied from the
  // test process.
  if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(127);
  if (options.onTerminal) plan.ExecBehindALeader();
  plan.Exec();
}

RunResult RunOnTerminal(const std::vector<std::string>& argv, const RunOptions& options) {
  winsize size{25, 80, 0, 0};
  int master = -1;
  std::vector<std::string> set;
  const char* term = getenv("TERM");
  if (term == nullptr || std::string(term) == "dumb") set.emplace_back("TERM=xterm");
  set.insert(set.end(), options.env.begin(), options.env.end());
  const ExecPlan plan(argv, options.unsetEnv, set);
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return {};
  if (pid == 0) ExecChild(plan, options);
  if (options.childPid != nullptr) options.childPid->store(pid);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  if (!options.input.empty()) {
    [[maybe_unused]] ssize_t n = write(master, options.input.data(), options.input.size());
  }
  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(options.timeoutSeconds);
  // Repeated keys start 100 ms after the launch and keep at least that distance.
  auto nextKeys = start + std::chrono::milliseconds(100);
  char buffer[4096];
  int status = 0;
  bool ended = false;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      kill(pid, SIGKILL);
      break;
    }
    if (!options.repeatKeys.empty() && now >= nextKeys) {
      [[maybe_unused]] ssize_t n = write(master, options.repeatKeys.data(), options.repeatKeys.size());
      nextKeys = now + std::chrono::milliseconds(100);
    }
    pollfd p{master, POLLIN, 0};
    // The short wait lets the loop get back to the deadline, the keys and the child's end even
    // when the program prints nothing.
    if (poll(&p, 1, 20) > 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
        // As long as output comes, the check for the child's end is skipped, so what it printed
        // last is collected before the loop stops.
        continue;
      }
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
  }
  close(master);
  // After a timeout the killed child still has to be reaped; one reaped in the loop must not be
  // waited for again.
  if (!ended) waitpid(pid, &status, 0);
  // Death by a signal is reported the way a shell does it: a run killed at the deadline by SIGKILL
  // (9) gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  if (options.onTerminal) return RunOnTerminal(argv, options);
  int inPipe[2], outPipe[2];
  // Close-on-exec keeps these descriptors out of the started program, while the dup2 copies on 0,
  // 1 and 2 survive. If the child kept the write end of its own input, it would never see end of
  // file there.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) return {};
  // Tests call this from std::async threads, and a child forked from a threaded process may find
  // the heap locked, so allocation is done beforehand.
  const ExecPlan plan(argv, options.unsetEnv, options.env);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(outPipe[1], 2);
    ExecChild(plan, options);
  }
  if (options.childPid != nullptr) options.childPid->store(pid);
  close(inPipe[0]);
  // The parent's copy has to go, or the read loop would never reach end of file.
  close(outPipe[1]);
  if (!options.input.empty()) {
    // A child that ends without reading its input then makes the write fail instead of killing the
    // test process. The setting holds for the whole process.
    signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] ssize_t n = write(inPipe[1], options.input.data(), options.input.size());
  }
  close(inPipe[1]);
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{outPipe[0], POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left is worked out anew
    // and the deadline enforced.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(outPipe[0], buffer, sizeof buffer);
    // The run is over when the output closes, not when the child exits, so a descendant holding
    // the pipe prolongs it up to the deadline.
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(outPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string DoorBinary() { return PARLOSIGN_BINARY; }
std::string RanodeBinary() { return RANODE_BINARY; }
std::string Fixture(std::string_view relative) {
  return std::string(FIXTURES_DIR) + "/" + std::string(relative);
}

RunResult RunRanode(const std::vector<std::string>& args) {
  std::vector<std::string> argv{RanodeBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

RunResult RunDoor(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv{DoorBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, options);
}

void MakeNode(const Node& node, const std::vector<std::string>& options) {
  std::vector<std::string> args{"make", node.path()};
  args.insert(args.end(), options.begin(), options.end());
  const RunResult made = RunRanode(args);
  // ASSERT_EQ returns from this function only; the calling test goes on unless it checks for a
  // fatal failure.
  ASSERT_EQ(made.exitCode, 0) << made.output;
  MakeDirectory(node.doorDir());
  if (!FileExists(node.doorProgram())) {
    ASSERT_EQ(symlink(DoorBinary().c_str(), node.doorProgram().c_str()), 0);
  }
}

RunOptions AtTerminalTypingQ() {
  RunOptions o;
  o.onTerminal = true;
  // Typing Q over and over spares the test from knowing when the program is ready for a key.
  o.repeatKeys = "Q";
  return o;
}

DoorRun RunNodeDoor(const Node& node, const std::vector<std::string>& args) {
  return RunNodeDoor(node, args, AtTerminalTypingQ());
}

DoorRun RunNodeDoor(const Node& node, const std::vector<std::string>& args, RunOptions options) {
  if (options.dir.empty()) options.dir = node.path();
  const std::string dump = node / "screen.txt";
  // Without this, a door that wrote no dump would appear to show the screen of an earlier run.
  std::filesystem::remove(dump);
  options.env.push_back("PARLOSIGN_SCREEN_DUMP=" + dump);
  std::vector<std::string> argv{node.doorProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = Run(argv, options);
  return {r.exitCode, r.output, ReadFile(dump)};
}

std::vector<std::string> ScreenRows(const std::string& screen) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < screen.size()) {
    std::size_t end = screen.find("\r\n", start);
    if (end == std::string::npos) end = screen.size();
    std::string row = screen.substr(start, end - start);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
    // Skips the CR LF pair; after an unterminated last row it passes the size and ends the loop.
    // "AB  \r\n\r\nC" gives "AB", "" and "C", and a closing CR LF adds no empty row.
    start = end + 2;
  }
  return rows;
}

// Rows are searched one by one with trailing blanks gone, so text wrapped over two rows is not
// found.
bool ScreenContains(const std::string& screen, std::string_view text) {
  for (const auto& row : ScreenRows(screen)) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string KitLogLines(const std::string& log) {
  std::string kept;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    // The newline stays with its line, so kept lines join up unchanged; a last line without one
    // runs to the end of the log.
    end = end == std::string::npos ? log.size() : end + 1;
    const std::string line = log.substr(start, end - start);
    if (line.find(" VESKO: ") == std::string::npos) kept += line;
    start = end;
  }
  return kept;
}

}  // namespace testsupport
