// The watch through the real door on the real clock: the caller on a socket, the sysop at a
// terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/node.h"
#include "support/terminal.h"
#include "support/test_names.h"

namespace {

using namespace testsupport::names;


struct Call {
  int exitCode = -1;
  std::string output;    // the program's own standard output and error
  std::string received;  // what the caller got
};

// Runs the program in the node with the caller on a socket as COM1; the caller reads all it is
// sent until the program has ended.
Call CallerOnSocket(const Node& node, const std::vector<std::string>& argv, int timeoutSeconds) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return {};
  fcntl(sv[1], F_SETFD, FD_CLOEXEC);
  RunOptions o;
  o.dir = node.path();
  o.env = {"FOSSIL_COM1=fd:" + std::to_string(sv[0])};
  o.timeoutSeconds = timeoutSeconds;
  auto run = std::async(std::launch::async, [&] { return testsupport::Run(argv, o); });
  Call call;
  for (;;) {
    pollfd p{sv[1], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[4096];
      const ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        call.received.append(buf, static_cast<std::size_t>(n));
        continue;
      }
    }
    if (run.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
  }
  const testsupport::RunResult result = run.get();
  close(sv[0]);
  close(sv[1]);
  call.exitCode = result.exitCode;
  call.output = result.output;
  return call;
}

std::uint16_t Word(const std::string& record, std::size_t offset) {
  if (record.size() < offset + 2) return 0;
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(record[offset]) |
                                    static_cast<std::uint8_t>(record[offset + 1]) << 8);
}

// A caller with one minute left is told the time is up about a minute later, and the BBS gets
// the minute back as used.
TEST(WatchOnTheRealClock, TheLastMinuteRunsOut) {
  Node node;
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--minutes-left", "1",
                               "--minutes-used", "7", "--log-file", node / "RA.LOG"});
  const Call call = CallerOnSocket(node, {node.doorProgram(), "BULL"}, 170);
  EXPECT_EQ(call.exitCode, 0) << call.output;
  EXPECT_NE(call.received.find("Sorry, daily time limit exceeded -- call back tomorrow.\r\n"),
            std::string::npos)
      << testing::PrintToString(call.received);
  // No warning for one minute left: the warning follows each minute used.
  EXPECT_EQ(call.received.find("WARNING"), std::string::npos);
  const std::string exitInfo = ReadFile(node / "EXITINFO.BBS");
  EXPECT_EQ(Word(exitInfo, 1293), 0);  // minutes left
  EXPECT_EQ(Word(exitInfo, 721), 8);   // minutes used
  EXPECT_EQ(ReadFile(node / "RA.LOG").find("Carrier lost."), std::string::npos);
}

// A caller who hangs up while a long display file is on its way: the door stops sending, logs
// the lost carrier and hands the record back.
TEST(WatchOnTheRealClock, AHangUpInTheMiddleOfADisplayFile) {
  Node node;
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--ansi", "--minutes-used", "7",
                               "--log-file", node / "RA.LOG"});
  std::string bulletin;
  std::string lastLine;
  for (int i = 1; bulletin.size() < 4 * 1024 * 1024; ++i) {
    lastLine = "Line " + std::to_string(i) + " of a bulletin far longer than any line holds\r\n";
    bulletin += lastLine;
  }
  testsupport::WriteFile(node / "BULL.ASC", bulletin);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fcntl(sv[1], F_SETFD, FD_CLOEXEC);
  RunOptions o;
  o.dir = node.path();
  o.env = {"FOSSIL_COM1=fd:" + std::to_string(sv[0])};
  o.timeoutSeconds = 60;
  std::atomic<int> pid{0};
  o.childPid = &pid;
  const std::vector<std::string> argv{node.doorProgram(), "BULL"};
  auto run = std::async(std::launch::async, [&] { return testsupport::Run(argv, o); });
  for (int i = 0; i < 1000 && pid.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  close(sv[0]);  // the door holds the line's other end now
  std::string received;
  auto readUntil = [&](const std::string& text, int seconds = 30) {
    return testsupport::ReadUntil(sv[1], received, text, seconds);
  };
  ASSERT_TRUE(readUntil("Your choice: ")) << testing::PrintToString(received);
  // A key that comes while the menu is still on its way chooses nothing: press until it shows.
  for (int attempt = 0; attempt < 10 && received.find("Line 1 of") == std::string::npos; ++attempt) {
    ASSERT_EQ(write(sv[1], "R", 1), 1);
    readUntil("Line 1 of", 2);
  }
  ASSERT_TRUE(readUntil("Line 100 of")) << testing::PrintToString(received.substr(0, 2000));
  close(sv[1]);  // the caller hangs up with megabytes still to come
  const testsupport::RunResult result = run.get();
  EXPECT_EQ(received.find(lastLine), std::string::npos);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The display did not finish: the door's line for a finished reading never came.
  const std::string log = ReadFile(node / "RA.LOG");
  EXPECT_TRUE(log.ends_with(" Carrier lost.\r\n")) << log;
  EXPECT_EQ(log.find("VESKO: User is reading current messages"), std::string::npos) << log;
  const std::string exitInfo = ReadFile(node / "EXITINFO.BBS");
  EXPECT_EQ(Word(exitInfo, 721), 7);  // handed back with the minutes used
  EXPECT_EQ(Word(exitInfo, 1293), 60);
}

// The sysop's terminal: F2, F10 and F9 choose pages, drawn there in the status colours; the
// page last chosen goes back to the BBS.
TEST(WatchOnTheRealClock, FunctionKeysShowPagesOnTheSysopsTerminal) {
  Node node;
  testsupport::MakeNode(node, {"--speed", "0", "--status-page", "1", "--name", "Ann Caller"});
  std::string slave;
  const int master = testsupport::OpenPty(slave);
  ASSERT_GE(master, 0);
  const winsize size{25, 80, 0, 0};  // the PC's screen
  ioctl(master, TIOCSWINSZ, &size);
  const pid_t pid =
      testsupport::StartOnPty(slave, node.path(), {{"TERM", "xterm"}}, {node.doorProgram(), "BULL"});
  std::string drawn;
  auto readUntil = [&](const std::string& text) { return testsupport::ReadUntil(master, drawn, text, 20); };
  EXPECT_TRUE(readUntil("Ann Caller of Testville at 0 bps")) << testing::PrintToString(drawn);
  drawn.clear();
  ASSERT_EQ(write(master, "\x1bOQ", 3), 3);  // F2
  EXPECT_TRUE(readUntil("Times Called")) << testing::PrintToString(drawn);
  EXPECT_TRUE(readUntil("First Call : 01-Jan-94"));
  // In the status colours of CONFIG.RA: black on light grey.
  const std::size_t voice = drawn.find("Voice#:");
  ASSERT_NE(voice, std::string::npos);
  EXPECT_NE(drawn.substr(0, voice).rfind("\x1b[30m\x1b[47m"), std::string::npos);
  EXPECT_LE(voice - drawn.substr(0, voice).rfind("\x1b[30m\x1b[47m"), 20u) << testing::PrintToString(drawn);
  ASSERT_EQ(write(master, "\x1b[21~", 5), 5);  // F10
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(write(master, "\x1b[20~", 5), 5);  // F9
  EXPECT_TRUE(readUntil("(F1)-(F8)=Extra Stats"));  // the door's own help line
  ASSERT_EQ(write(master, "q", 1), 1);
  readUntil("\x01never");  // read away the last drawing until the door has ended
  int status = 0;
  for (int i = 0; i < 400 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(static_cast<std::uint8_t>(ReadFile(node / "EXITINFO.BBS")[2263]), 9);
}

}  // namespace
