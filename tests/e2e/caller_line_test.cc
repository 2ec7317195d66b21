// The caller on a real line: a socket, a pipe or pty on standard input and output, and a pty
// as the serial device, with a small door on the kit at the other end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/terminal/terminal_probe.h"
#include "support/documented_exit_codes.h"
#include "support/node.h"
#include "support/terminal.h"
#include "support/test_names.h"

namespace {

// The bytes waiting to be read on a socket.
int QueuedBytes(int fd) {
  int queued = 0;
  return ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
}

using namespace testsupport::names;
using testsupport::OpenPty;

constexpr char kProbe[] = KIT_PROBE_BINARY;

// The probe's notes, waited for until `until` appears; the wait is only a guard against a
// probe that never gets there, long enough for a busy machine.
std::string Notes(const std::string& path, const std::string& until) {
  for (int i = 0; i < 2400; ++i) {
    const std::string notes = ReadFile(path);
    if (notes.find(until) != std::string::npos) return notes;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return ReadFile(path);
}

class CallerOnLine : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::MakeNode(node_, {"--speed", "38400", "--com", "1", "--ansi"});
  }
  RunOptions Options(const std::string& line) {
    RunOptions o;
    o.dir = node_.path();
    o.env = {"FOSSIL_COM1=" + line, "PROBE_OUT=" + Out()};
    return o;
  }
  std::string Out() const { return node_ / "probe.out"; }
  Node node_;
};

const std::string kKeys = "a\x1b[A\x01";
// What an ANSI caller whose terminal gives no answer receives at the start: the questions to
// its terminal, then the clear screen that ends the start-up.
const std::string kStartUpClear = std::string(kit::ProbeText()) + ":\b \b\x1b[0;36;40m\x1b[2J\x1b[H";
const char kKeyNotes[] = "key 61\nkey 00\nkey 48\nkey 00\nkey 73\n";

TEST_F(CallerOnLine, SocketCarriesKeysLongTextsAndTheHangUp) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fcntl(sv[1], F_SETFD, FD_CLOEXEC);  // the caller's end stays with the test
  RunOptions o = Options("fd:" + std::to_string(sv[0]));
  o.env.push_back("PROBE_SEND=1048576");
  auto run = std::async(std::launch::async, [&] { return testsupport::Run({kProbe}, o); });
  // The long text comes first and in few writes.
  std::string received;
  while (received.size() < kStartUpClear.size() + 1048576) {
    char buf[65536];
    const ssize_t n = read(sv[1], buf, sizeof buf);
    ASSERT_GT(n, 0);
    received.append(buf, static_cast<std::size_t>(n));
  }
  const std::string notes = Notes(Out(), "writes");
  const std::size_t at = notes.find("writes ");
  ASSERT_NE(at, std::string::npos) << notes;
  // A full 8 KiB transmit buffer goes out in one write, or in two when the socket had room for
  // only a part of it; the bound leaves twice that room for a busy machine, and a write for each
  // 1 KiB text the probe sends would still be twice as many.
  EXPECT_LE(std::stol(notes.substr(at + 7)), 2 * (1048576 / 4096) + 2);
  EXPECT_EQ(received.size(), kStartUpClear.size() + 1048576u);
  EXPECT_EQ(received.substr(0, kStartUpClear.size() + 26), kStartUpClear + "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  ASSERT_EQ(write(sv[1], kKeys.data(), kKeys.size()), static_cast<ssize_t>(kKeys.size()));
  EXPECT_NE(Notes(Out(), "key 73").find(kKeyNotes), std::string::npos);
  close(sv[1]);
  const auto result = run.get();
  close(sv[0]);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(ReadFile(Out()).find("carrier lost"), std::string::npos);
}

TEST_F(CallerOnLine, ACallerWhoStopsReadingStillLetsTheDoorEndWhenAsked) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fcntl(sv[1], F_SETFD, FD_CLOEXEC);
  RunOptions o = Options("fd:" + std::to_string(sv[0]));
  o.env.push_back("PROBE_SEND=10485760");  // far more than the socket holds
  const std::string before = ReadFile(node_ / "EXITINFO.BBS");
  std::atomic<int> pid{0};
  o.childPid = &pid;
  auto run = std::async(std::launch::async, [&] { return testsupport::Run({kProbe}, o); });
  ASSERT_NE(Notes(Out(), "started").find("started"), std::string::npos);
  // The caller reads nothing; once the door's output fills the line, the BBS asks it to end.
  ASSERT_TRUE(testsupport::WaitFor([&] { return QueuedBytes(sv[1]) > 0; }));
  ASSERT_GT(pid.load(), 0);
  kill(pid.load(), SIGTERM);
  const auto result = run.get();
  close(sv[1]);
  close(sv[0]);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(ReadFile(node_ / "EXITINFO.BBS"), before) << "handed back";
}

TEST_F(CallerOnLine, AHangUpInsideACursorSequence) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fcntl(sv[1], F_SETFD, FD_CLOEXEC);
  RunOptions o = Options("fd:" + std::to_string(sv[0]));
  auto run = std::async(std::launch::async, [&] { return testsupport::Run({kProbe}, o); });
  ASSERT_NE(Notes(Out(), "started").find("started"), std::string::npos);
  ASSERT_EQ(write(sv[1], "\x1b[", 2), 2);
  // The hang-up comes once the door has read the start of the sequence.
  ASSERT_TRUE(testsupport::WaitFor([&] { return QueuedBytes(sv[0]) == 0; }));
  close(sv[1]);
  const auto result = run.get();
  close(sv[0]);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The watch ends the door while it waits for the final byte: the half sequence is no key.
  const std::string notes = ReadFile(Out());
  EXPECT_NE(notes.find("started\ncarrier lost"), std::string::npos) << notes;
}

int AwaitExit(pid_t pid);

// Starts the probe in dir with a pipe on its standard input that the test holds; the keys go
// in, and the pipe closes (the caller has gone) once the probe has noted `until`.  Returns the
// probe's wait status.
int RunProbeOnPipe(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& env,
                   const std::string& keys, const std::string& out, const std::string& until) {
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> set;
  for (const auto& [name, value] : env) set.push_back(name + "=" + value);
  const testsupport::ExecPlan plan({kProbe}, {"FOSSIL_COM0"}, set);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    plan.Exec();
  }
  close(in[0]);
  signal(SIGPIPE, SIG_IGN);
  [[maybe_unused]] const ssize_t n = write(in[1], keys.data(), keys.size());
  Notes(out, until);
  close(in[1]);
  return AwaitExit(pid);
}

TEST_F(CallerOnLine, StdioOnAPipe) {
  const int status = RunProbeOnPipe(node_.path(), {{"FOSSIL_COM1", "stdio"}, {"PROBE_OUT", Out()}},
                                    kKeys, Out(), "key 73");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string notes = ReadFile(Out());
  EXPECT_NE(notes.find(kKeyNotes), std::string::npos) << notes;
  EXPECT_NE(notes.find("carrier lost"), std::string::npos) << notes;
}

// Starts the probe in dir on the pty, with the settings given.
pid_t StartProbeOnPty(const std::string& slave, const std::string& dir, const testsupport::Settings& env) {
  return testsupport::StartOnPty(slave, dir, env, {kProbe});
}

// The child's wait status once it has ended, killing it after ten seconds.
int AwaitExit(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 400 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return status;
}

TEST_F(CallerOnLine, PtyAsTheSerialDevice) {
  std::string slave;
  const int master = OpenPty(slave);
  ASSERT_GE(master, 0);
  // Hold the slave open until the door has it, so the master sees no hang-up meanwhile.
  const int holder = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  RunOptions o = Options(slave);
  auto run = std::async(std::launch::async, [&] { return testsupport::Run({kProbe}, o); });
  ASSERT_NE(Notes(Out(), "started").find("started"), std::string::npos);
  close(holder);
  ASSERT_EQ(write(master, kKeys.data(), kKeys.size()), static_cast<ssize_t>(kKeys.size()));
  EXPECT_NE(Notes(Out(), "key 73").find(kKeyNotes), std::string::npos) << ReadFile(Out());
  close(master);
  const auto result = run.get();
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(ReadFile(Out()).find("carrier lost"), std::string::npos);
}

TEST_F(CallerOnLine, StdioOnAPty) {
  std::string slave;
  const int master = OpenPty(slave);
  ASSERT_GE(master, 0);
  const pid_t pid =
      StartProbeOnPty(slave, node_.path(), {{"FOSSIL_COM1", "stdio"}, {"PROBE_OUT", Out()}});
  ASSERT_NE(Notes(Out(), "started").find("started"), std::string::npos);
  ASSERT_EQ(write(master, kKeys.data(), kKeys.size()), static_cast<ssize_t>(kKeys.size()));
  EXPECT_NE(Notes(Out(), "key 73").find(kKeyNotes), std::string::npos) << ReadFile(Out());
  ASSERT_EQ(write(master, "q", 1), 1);
  // The caller's terminal gets what the door sends it and nothing of the sysop's screen.
  std::string received;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // the door has ended: its side of the pty is closed
    received.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(received, kStartUpClear) << testing::PrintToString(received);
  close(master);
  const int status = AwaitExit(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A line that cannot be used is named, with what is wrong, on the local screen, on standard
// error (nobody watches a local screen here) and in the log, and the run ends with its own code.
// The caller's pty on standard input and output, as a BBS hands it over: cooked, with echo,
// signals and XON/XOFF.  While the door owns it, it is raw and a Ctrl-S is the caller's key (it
// does not stop the output); at the end the BBS gets the settings back as they were.
TEST_F(CallerOnLine, TheCallersPtyIsRawWhileTheDoorHasIt) {
  std::string slave;
  const int master = OpenPty(slave);
  ASSERT_GE(master, 0);
  const int holder = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // to look at its settings
  ASSERT_GE(holder, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(holder, &before), 0);
  before.c_iflag |= IXON | IXOFF | ICRNL;
  before.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
  before.c_oflag |= OPOST;
  ASSERT_EQ(tcsetattr(holder, TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(holder, &before), 0);

  const pid_t pid = StartProbeOnPty(slave, node_.path(),
                                    {{"FOSSIL_COM1", "stdio"}, {"PROBE_OUT", Out()}, {"PROBE_ECHO", "1"}});
  ASSERT_NE(Notes(Out(), "started").find("started"), std::string::npos);
  termios during{};
  ASSERT_EQ(tcgetattr(holder, &during), 0);
  EXPECT_EQ(during.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  EXPECT_EQ(during.c_cflag, before.c_cflag) << "speed and character format stay the BBS's";

  ASSERT_EQ(write(master, "" "a", 2), 2);
  std::string received;
  EXPECT_TRUE(testsupport::ReadUntil(master, received, "key 61\r\n")) << testing::PrintToString(received);
  EXPECT_NE(received.find("key 13\r\nkey 61\r\n"), std::string::npos) << testing::PrintToString(received);
  ASSERT_EQ(write(master, "q", 1), 1);
  const int status = AwaitExit(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  termios after{};
  ASSERT_EQ(tcgetattr(holder, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  close(holder);
  close(master);
}

// A caller on TCP who stops reading while the menu is on its way (a peer that vanished looks
// the same): the line takes nothing, and the door gives it up instead of holding the node.  It
// ends as for a lost carrier, logged, well within the caller's last minute.
TEST(CallerWhoNeverReads, TheDoorGivesTheLineUpAndEnds) {
  Node node;
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--ansi", "--minutes-left", "1"});
  // A menu far larger than the line holds.
  testsupport::WriteFile(node.doorDir() + "/ROLV_Mnu.ANS", std::string(8 << 20, 'x'));
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* any = reinterpret_cast<sockaddr*>(&address);
  ASSERT_EQ(bind(listener, any, length), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, any, &length), 0);
  const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(connect(caller, any, length), 0);
  const int line = accept(listener, nullptr, nullptr);  // inherited by the door
  ASSERT_GE(line, 0);
  close(listener);

  RunOptions o;
  o.dir = node.path();
  o.env = {"FOSSIL_COM1=fd:" + std::to_string(line)};
  o.timeoutSeconds = 150;  // only a guard: the door's time ends after a minute
  const auto result = testsupport::Run({node.doorProgram(), "BULL"}, o);
  close(line);
  close(caller);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The stall ended it, not the caller's last minute.
  const std::string log = testsupport::KitLogLines(ReadFile(node / "RA.LOG"));
  EXPECT_NE(log.find("Caller stopped reading: output dropped after 10 seconds without progress.\r\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("Carrier lost."), std::string::npos) << log;
}

TEST_F(CallerOnLine, ALineThatCannotBeUsed) {
  const int directory = open(node_.path().c_str(), O_RDONLY | O_DIRECTORY);
  const int writeOnly = open((node_ / "written").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(directory, 0);
  ASSERT_GE(writeOnly, 0);
  // Short, so that the log line, which holds the path twice, is not cut.
  const testsupport::TempDir devices{testsupport::ShortPaths{}};
  const std::string missing = devices / "no-such-device";
  struct Case {
    std::string line;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {missing, "FOSSIL_COM1 (" + missing + "): " + missing + " does not open: No such file or directory"},
      {"fd:" + std::to_string(directory), "is a directory, not the caller's socket or terminal"},
      {"fd:" + std::to_string(writeOnly) + "+telnet", "(fd:" + std::to_string(writeOnly) +
                                                          "+telnet): descriptor " + std::to_string(writeOnly) +
                                                          " is open for writing only"},
      {"fd:987", "descriptor 987 is not open: the BBS must pass the caller's line to the door open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::filesystem::remove(node_ / "RA.LOG");
    RunOptions o = Options(c.line);
    o.env.push_back("PARLOSIGN_SCREEN_DUMP=" + node_ / "screen.txt");
    const auto result = testsupport::Run({kProbe}, o);
    EXPECT_EQ(result.exitCode, testsupport::documented_exit::kLineUnusable);
    const std::string screen = ReadFile(node_ / "screen.txt");
    const std::string named = "The caller's line cannot be used: FOSSIL_COM1 (";
    EXPECT_TRUE(testsupport::ScreenContains(screen, "Unable to initialize fossil driver!!")) << screen;
    EXPECT_TRUE(testsupport::ScreenContains(screen, named)) << screen;
    EXPECT_NE(result.output.find("parlosign: Unable to initialize fossil driver!! " + named), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(c.problem), std::string::npos) << result.output;
    const std::string log = ReadFile(node_ / "RA.LOG");
    EXPECT_NE(log.find(named), std::string::npos) << log;
    EXPECT_NE(log.find(c.problem), std::string::npos) << log;
    EXPECT_EQ(ReadFile(Out()).find("started"), std::string::npos);
  }
  close(directory);
  close(writeOnly);
}

}  // namespace

namespace {

TEST(CallerOnStdio, DropFilesWithComZeroPutTheCallerOnStandardInputAndOutput) {
  Node node;
  std::filesystem::copy(testsupport::Fixture("elebbs-go/node1"), node.path());
  // A CONFIG.RA of a multi-line system beside them: the drop files are the node's own.
  std::string config(6331, '\0');
  config[1] = 2;  // version 512
  config[1538] = 1;
  testsupport::WriteFile(node / "CONFIG.RA", config);
  const int status =
      RunProbeOnPipe(node.path(), {{"PROBE_OUT", node / "probe.out"}}, "a", node / "probe.out", "key 61");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string notes = ReadFile(node / "probe.out");
  EXPECT_NE(notes.find("key 61\ncarrier lost"), std::string::npos) << notes;
}

}  // namespace

namespace {

// The sysop's keys at a terminal in front of a local door: status-page keys are taken by the
// kit, other keys reach the door as PC key codes.
TEST(SysopAtTheTerminal, KeysReachTheDoorAsPcCodes) {
  Node node;
  testsupport::MakeNode(node, {"--speed", "0"});
  const std::string out = node / "probe.out";
  std::string slave;
  const int master = OpenPty(slave);
  ASSERT_GE(master, 0);
  const pid_t pid = StartProbeOnPty(
      slave, node.path(), {{"TERM", "xterm"}, {"PROBE_OUT", out}, {"PROBE_NO_HOT_KEYS", "1"}});
  // Whatever the view draws is read away, so that the door never waits on its terminal.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buf[4096];
    while (!done) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && read(master, buf, sizeof buf) <= 0) break;
    }
  });
  ASSERT_NE(Notes(out, "started").find("started"), std::string::npos);
  // F3 and F9 show status pages; Up, Alt-X and Alt-F1 (no hot key on it) are keys.
  const std::string typed = "\x1bOR" "\x1b[20~" "\x1bOA" "\x1bx" "\x1b[1;3P" "q";
  for (char c : typed) {  // one byte at a time, as a terminal may deliver them
    ASSERT_EQ(write(master, &c, 1), 1);
  }
  const std::string notes = Notes(out, "key 71");
  EXPECT_NE(notes.find("started\nkey 00\nkey 48\nkey 00\nkey 2D\nkey 00\nkey 68\nkey 71\n"),
            std::string::npos)
      << notes;
  const int status = AwaitExit(pid);
  done = true;
  reader.join();
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
