// Test support: temporary directories, whole-file reads and writes, and running the real
// programs (parlosign, ranode) as child processes.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// For a test whose paths must be short: the 60-character fields of the BBS files (a log name,
// a prompt file) or a Unix socket's 108 bytes.  The directory lies under /tmp, whatever TMPDIR
// says.
struct ShortPaths {};

class TempDir {
 public:
  TempDir();
  explicit TempDir(ShortPaths);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);  // the bytes; "" when missing
bool FileExists(const std::string& path);
// The temporary files that a replace of `path` could leave beside it: the old fixed name
// PATH.tmp and the fresh names PATH.<random>.tmp.
std::vector<std::string> TemporariesOf(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);
// Whether a process is blocked waiting for a lock on the file (as /proc/locks shows it).
bool SomeoneWaitsForLockOn(const std::string& path);
void MakeDirectory(const std::string& path);

struct RunResult {
  int exitCode = -1;   // the exit code, or 128 + signal number
  std::string output;  // standard output and standard error together
};

struct RunOptions {
  std::string dir;                     // working directory ("" = current)
  std::vector<std::string> env;        // NAME=VALUE added to (or replacing in) the environment
  std::vector<std::string> unsetEnv;   // names removed from the environment
  std::string input;                   // written to standard input, which then closes
  int timeoutSeconds = 30;             // the child is killed after this
  std::atomic<int>* childPid = nullptr;  // receives the child's process id once it runs
  // On a terminal: standard input, output and error are an 80 x 25 pty, whose session the
  // child's leader leads as a sysop's shell does (childPid is that leader's), and `input` is
  // typed there instead.  `repeatKeys` is typed again every
  // 100 ms until the child ends (a key for a prompt that may come at any moment).
  bool onTerminal = false;
  std::string repeatKeys;
};

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});
RunResult RunRanode(const std::vector<std::string>& args);
RunResult RunDoor(const std::vector<std::string>& args, const RunOptions& options);

std::string DoorBinary();
std::string RanodeBinary();
std::string Fixture(std::string_view relative);  // a path below tests/fixtures

// A node directory with ranode's files; the door program is linked into a "door" directory
// beside it so that its program directory is a fresh one too.
struct Node {
  Node() = default;
  explicit Node(ShortPaths shortPaths) : dir(shortPaths) {}
  TempDir dir;
  std::string path() const { return dir.path(); }
  std::string operator/(std::string_view name) const { return dir / name; }
  std::string doorDir() const { return dir / "door"; }
  std::string doorProgram() const { return dir / "door/parlosign"; }
};

// Makes a node with `ranode make DIR` and the options given; fails the test on error.
void MakeNode(const Node& node, const std::vector<std::string>& options = {});

// Runs the door of the node with the node as current directory; the local screen is dumped
// to screen.txt in the node and read back into screen.  Unless the options say otherwise, the
// door runs at a sysop's terminal where Q is typed until the door ends, so that a door that
// has come to its menu leaves it.
struct DoorRun {
  int exitCode = -1;
  std::string output;
  std::string screen;  // 25 rows of 80 bytes, each ending in CR LF ("" if not written)
};
DoorRun RunNodeDoor(const Node& node, const std::vector<std::string>& args);
DoorRun RunNodeDoor(const Node& node, const std::vector<std::string>& args, RunOptions options);
RunOptions AtTerminalTypingQ();  // what RunNodeDoor uses when given no options

// The rows of a screen dump with trailing blanks removed.
std::vector<std::string> ScreenRows(const std::string& screen);
bool ScreenContains(const std::string& screen, std::string_view text);

// The lines of a system log that the kit wrote, without the door program's own "VESKO: " lines.
std::string KitLogLines(const std::string& log);

}  // namespace testsupport
