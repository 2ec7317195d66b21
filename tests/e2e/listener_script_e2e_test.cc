// The telnet listener's script on its own, with the door's end of a socket pair as descriptor 3
// from the test; socat's limit on callers at once; and the listener's systemd units.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"
#include "support/caller_line.h"
#include "support/node.h"
#include "support/terminal.h"

#include "support/telnet_listener.h"

namespace {

using namespace testsupport::telnet;

// ---- The script on its own, with descriptor 3 from the test.

// Runs parlosign-call with the door's end of a socket pair as descriptor 3 (or none); the
// test holds the caller's end.
struct ScriptCall : testsupport::CallerLine {
  int caller = -1;
  int line = -1;
  std::atomic<int> pid{0};
  std::future<testsupport::RunResult> run;

  ScriptCall(const std::vector<std::string>& env, bool withLine, const std::string& script = ListenerScript())
      : CallerLine(kPatienceSeconds, 1, 1) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    fcntl(sv[1], F_SETFD, FD_CLOEXEC);
    caller = line_ = sv[1];
    line = sv[0];
    RunOptions o;
    o.env = env;
    o.unsetEnv = {"RA", "FOSSIL_COM1", "PARLOSIGN_WALL_DIR", "STATE_DIRECTORY"};
    o.timeoutSeconds = 120;
    o.childPid = &pid;
    const std::string three = withLine ? "3<&" + std::to_string(line) : "3<&-";
    const std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" " + three, script};
    run = std::async(std::launch::async, [argv, o] { return testsupport::Run(argv, o); });
    testsupport::WaitFor([&] { return pid.load() != 0; });  // the script holds the line now
  }
  ~ScriptCall() {
    close(caller);
    close(line);
    if (run.valid()) run.wait();
  }
  std::string ReceivedToEnd() {  // what the caller got until the script closed the line
    close(line);
    line = -1;
    ReadToEnd(kPatienceSeconds);
    return Received();
  }
};

TEST(ListenerScript, SaysWhatFailedToTheCallerAndOnStandardError) {
  TempDir wall;
  struct Case {
    const char* name;
    bool withLine;
    std::string nodeDir;
    int exitCode;
    std::string error;   // on standard error
    std::string caller;  // on the line
  };
  const std::string kOutOfOrder = "The message wall is out of order. Please call again later.";
  const std::vector<Case> cases = {
      {"NoDescriptor3", false, wall.path(), 2, "no connection on descriptor 3", ""},
      {"NoNodeDirectory", true, wall / "missing", 1, "cannot make a node directory in " + wall / "missing",
       kOutOfOrder},
      // Beside programs that are no door directory (the package's /usr/bin), with no wall named.
      {"NoWallDirectory", true, wall.path(), 1,
       "no directory for the wall: set PARLOSIGN_WALL_DIR, or install the package, which makes /var/lib/parlosign",
       kOutOfOrder},
  };
  // The programs as the package lays them out: the script beside the door and ranode only.
  testsupport::MakeDirectory(wall / "bin");
  std::filesystem::copy_file(ListenerScript(), wall / "bin/parlosign-call");
  ASSERT_EQ(symlink(testsupport::DoorBinary().c_str(), (wall / "bin/parlosign").c_str()), 0);
  ASSERT_EQ(symlink(testsupport::RanodeBinary().c_str(), (wall / "bin/ranode").c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool noWall = std::string(c.name) == "NoWallDirectory";
    if (noWall && std::filesystem::exists("/var/lib/parlosign")) continue;  // the package's state directory is there
    std::vector<std::string> env{"PARLOSIGN_NODE_DIR=" + c.nodeDir};
    if (!noWall) env.push_back("PARLOSIGN_WALL_DIR=" + wall.path());
    ScriptCall call(env, c.withLine, noWall ? wall / "bin/parlosign-call" : ListenerScript());
    const std::string received = call.ReceivedToEnd();
    const testsupport::RunResult result = call.run.get();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_NE(result.output.find(c.error), std::string::npos) << result.output;
    EXPECT_NE(received.find(c.caller), std::string::npos) << received;
  }
}

// The children of a process, from the kernel's list.
std::vector<int> Children(int pid) {
  std::vector<int> children;
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (int child; list >> child;) children.push_back(child);
  return children;
}

TEST(ListenerScript, RemovesTheNodeWhenTheDoorIsKilled) {
  TempDir wall;
  testsupport::MakeDirectory(wall / "nodes");
  ScriptCall call({"PARLOSIGN_WALL_DIR=" + wall.path(), "PARLOSIGN_NODE_DIR=" + wall / "nodes"}, true);
  ASSERT_TRUE(call.WaitFor("Your choice: ")) << call.Received();
  ASSERT_EQ(Entries(wall / "nodes").size(), 1u);
  std::vector<int> door;
  ASSERT_TRUE(testsupport::WaitFor([&] { return !(door = Children(call.pid.load())).empty(); }));
  ASSERT_EQ(door.size(), 1u);
  kill(door[0], SIGKILL);
  const testsupport::RunResult result = call.run.get();
  EXPECT_EQ(result.exitCode, 128 + SIGKILL) << result.output;
  EXPECT_NE(result.output.find("the door ended with exit code 137"), std::string::npos) << result.output;
  EXPECT_TRUE(Entries(wall / "nodes").empty());
}

// A message that the door could not save and kept in the node outlives the node: it moves to
// the wall's directory.  The wall's door is a stand-in that keeps one and fails.
TEST(ListenerScript, KeepsAnUnsavedMessageWhenTheNodeGoes) {
  TempDir wall;
  testsupport::MakeDirectory(wall / "nodes");
  testsupport::WriteFile(wall / "parlosign", "#!/bin/sh\nprintf 'the kept message\\r\\n' >UNSAVED.TXT\nexit 101\n");
  chmod((wall / "parlosign").c_str(), 0755);
  ScriptCall call({"PARLOSIGN_WALL_DIR=" + wall.path(), "PARLOSIGN_NODE_DIR=" + wall / "nodes"}, true);
  call.ReceivedToEnd();
  const testsupport::RunResult result = call.run.get();
  EXPECT_EQ(result.exitCode, 101) << result.output;
  EXPECT_EQ(ReadFile(wall / "UNSAVED.TXT"), "the kept message\r\n");
  EXPECT_NE(result.output.find("is kept in " + wall / "UNSAVED.TXT"), std::string::npos) << result.output;
  EXPECT_TRUE(Entries(wall / "nodes").empty());
}

// socat signals the script as soon as the caller's line has closed, which is while the script
// cleans up: no signal stops the clean-up.  The stand-in door keeps a message larger than a
// FIFO holds, and the wall's UNSAVED.TXT is a FIFO that the test drains only once it has sent
// the signals, so that they come while the clean-up is under way.
TEST(ListenerScript, RemovesTheNodeWhateverSignalComesDuringTheCleanUp) {
  TempDir wall;
  testsupport::MakeDirectory(wall / "nodes");
  testsupport::WriteFile(wall / "parlosign", "#!/bin/sh\nhead -c 300000 /dev/zero | tr '\\0' x >UNSAVED.TXT\nexit 101\n");
  chmod((wall / "parlosign").c_str(), 0755);
  ASSERT_EQ(mkfifo((wall / "UNSAVED.TXT").c_str(), 0600), 0);
  const int kept = open((wall / "UNSAVED.TXT").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  ScriptCall call({"PARLOSIGN_WALL_DIR=" + wall.path(), "PARLOSIGN_NODE_DIR=" + wall / "nodes"}, true);
  pollfd p{kept, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kPatienceSeconds * 1000), 1) << "the clean-up did not begin";
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2}) {
    kill(call.pid.load(), signal);
  }
  fcntl(kept, F_SETFL, 0);
  std::size_t got = 0;
  char buffer[65536];
  for (ssize_t n; (n = read(kept, buffer, sizeof buffer)) > 0;) got += static_cast<std::size_t>(n);
  close(kept);
  const testsupport::RunResult result = call.run.get();
  EXPECT_EQ(result.exitCode, 101) << result.output;
  EXPECT_EQ(got, 300000u);
  EXPECT_TRUE(Entries(wall / "nodes").empty()) << "the node was left behind";
}

// A caller on a plain TCP connection (no telnet client: the door's requests go unanswered).
struct TcpCaller : testsupport::CallerLine {
  explicit TcpCaller(int port) : CallerLine(kPatienceSeconds, 20, 3) {
    line_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected = connect(line_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TcpCaller() { close(line_); }
  TcpCaller(const TcpCaller&) = delete;
  TcpCaller& operator=(const TcpCaller&) = delete;
  bool connected = false;
};

// The recipe's max-children: with one caller in the door, socat takes no further connection
// (it says so in its log); the next caller waits, connected, and comes in once the first has
// left.
TEST(ListenerLimits, CallersBeyondMaxChildrenWaitUntilOneLeaves) {
  TempDir wall;
  testsupport::MakeDirectory(wall / "nodes");
  const std::string log = wall / "socat.log";
  Listener listener(wall.path(), wall / "nodes", 1, log);
  ASSERT_TRUE(listener.ready()) << "socat does not listen";
  TcpCaller first(listener.port());
  ASSERT_TRUE(first.connected && first.WaitFor(kMenuEnd)) << first.Received();
  ASSERT_TRUE(testsupport::WaitFor([&] { return ReadFile(log).find("maxchildren are active, waiting") != std::string::npos; }))
      << ReadFile(log);
  TcpCaller second(listener.port());
  ASSERT_TRUE(second.connected);
  EXPECT_EQ(Entries(wall / "nodes").size(), 1u);
  ASSERT_TRUE(first.Press("Q", "\xC8\xCD\xCD")) << first.Received();
  first.ReadToEnd(kPatienceSeconds);
  EXPECT_TRUE(second.WaitFor(kMenuEnd)) << second.Received();
  ASSERT_TRUE(second.Press("Q", "\xC8\xCD\xCD")) << second.Received();
}

// The listener's settings reach the door: the bulletin it names is the door's parameter, the
// minutes the caller's time in the node's DOOR32.SYS.  The door is a stand-in that shows both.
TEST(ListenerScript, TheBulletinAndMinutesSettingsReachTheDoor) {
  TempDir wall;
  testsupport::MakeDirectory(wall / "nodes");
  testsupport::WriteFile(wall / "parlosign",
                         "#!/bin/sh\nprintf '%s\\n' \"$1\" >\"$PWD/../../seen\"\n"
                         "sed -n 9p DOOR32.SYS | tr -d '\\r' >>\"$PWD/../../seen\"\n");
  chmod((wall / "parlosign").c_str(), 0755);
  ScriptCall call({"PARLOSIGN_WALL_DIR=" + wall.path(), "PARLOSIGN_NODE_DIR=" + wall / "nodes",
                   "PARLOSIGN_BULLETIN=" + wall / "text/BULL", "PARLOSIGN_MINUTES=7"},
                  true);
  call.ReceivedToEnd();
  const testsupport::RunResult result = call.run.get();
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(ReadFile(wall / "seen"), wall / "text/BULL" + "\n7\n");
}

// The systemd units as installed, pointed at this build's script.
TEST(ListenerUnits, PassSystemdsVerification) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze to verify the units";
  TempDir dir;
  const std::string source = std::string(SOURCE_DIR) + "/tools/listen/";
  const std::string build = std::filesystem::path(ListenerScript()).parent_path().string() + "/";
  for (const char* unit : {"parlosign-telnet.socket", "parlosign-telnet@.service"}) {
    std::string text = ReadFile(source + unit);
    for (std::size_t at; (at = text.find("@PARLOSIGN_CALL@")) != std::string::npos;) {
      text.replace(at, std::string("@PARLOSIGN_CALL@").size(), build + "parlosign-call");
    }
    testsupport::WriteFile(dir / unit, text);
  }
  ASSERT_NE(ReadFile(dir / "parlosign-telnet@.service").find("ExecStart=" + build + "parlosign-call"),
            std::string::npos) << "the service runs no script of the package";
  const testsupport::RunResult verified = testsupport::Run(
      {"/usr/bin/systemd-analyze", "verify", "--man=no", dir / "parlosign-telnet.socket",
       dir / "parlosign-telnet@.service"});
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
  EXPECT_EQ(verified.output, "") << "warnings";
}

}  // namespace
