// The door under BBSes that hand no socket over: the caller on a pty that is the door's
// standard input and output, with the DOOR32.SYS each BBS writes, as it writes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/caller_line.h"
#include "support/node.h"
#include "support/terminal.h"
#include "support/test_names.h"

namespace {

using namespace testsupport::names;

constexpr char kMenuEnd[] = "Your choice: ";
constexpr char kExitRule[] = "Tamrick Software";

// The caller's end of the pty, with the door started as the session leader on the other end.
class PtyCaller : public testsupport::CallerLine {
 public:
  PtyCaller(const std::string& dir, const testsupport::Settings& env, const std::vector<std::string>& argv)
      : CallerLine(60, 15, 3) {
    std::string slave;
    line_ = testsupport::OpenPty(slave);
    if (line_ >= 0) pid_ = testsupport::StartOnPty(slave, dir, env, argv);
  }
  ~PtyCaller() {
    if (pid_ > 0 && !Ended()) kill(pid_, SIGKILL);
    if (pid_ > 0 && exitStatus_ < 0) waitpid(pid_, nullptr, 0);
    if (line_ >= 0) close(line_);
  }
  bool Started() const { return line_ >= 0 && pid_ > 0; }
  // The door's exit code once it has ended, -1 if it is still running after the wait.
  int ExitCode() {
    ReadToEnd(30);
    if (!testsupport::WaitFor([this] { return Ended(); }, 1200)) return -1;
    return WIFEXITED(exitStatus_) ? WEXITSTATUS(exitStatus_) : 128 + WTERMSIG(exitStatus_);
  }

 private:
  bool Ended() {
    if (exitStatus_ >= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exitStatus_ = status;
    return true;
  }
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

// Both BBSes write the file without a socket (-1); one names the BBS's own comm type, the other
// 0, and the second runs the door with a terminal name that has no terminfo entry.
TEST(HostBbsCall, TheCallerOnStandardInputAndOutputLeavesAMessage) {
  struct Case {
    const char* bbs;
    const char* fileName;
    std::string file;
    std::string caller;
    bool dropFileOption;  // the BBS names the file with -D and starts the door in its own directory
    testsupport::Settings env;
  };
  const std::vector<Case> cases = {
      {"PeerTest", "door32.sys",
       "2\r\n-1\r\n115200\r\nPeer Test BBS\r\n1\r\nJane Doe\r\nsysopjoe\r\n100\r\n546\r\n1\r\n1\r\n", "Jane Doe",
       true, {{"TERM", "xterm"}}},
      {"SynchronetStdio", "DOOR32.SYS",
       "0\n-1\n38400\nSynchronet BBS for Linux  Version 3.22a\n1\nSam Sysop\nSysop\n90\n546\n1\n1\n", "Sam Sysop",
       false, {{"TERM", "pc3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bbs);
    Node node;
    testsupport::MakeNode(node, {"--door32"});
    std::filesystem::remove(node / "DOOR32.SYS");
    WriteFile(node / c.fileName, c.file);
    testsupport::Settings env = c.env;
    env.insert(env.end(), {{"RA", ""}, {"FOSSIL_COM1", ""}, {"PARLOSIGN_CONSOLE", ""}});
    if (!c.dropFileOption) env.emplace_back("SBBSNODE", node.path());
    std::vector<std::string> argv{node.doorProgram()};
    if (c.dropFileOption) argv.insert(argv.end(), {"-D", node / c.fileName});
    argv.push_back("BULL");
    const std::string dir = c.dropFileOption ? node.doorDir() : node.path();

    PtyCaller caller(dir, env, argv);
    ASSERT_TRUE(caller.Started());
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    ASSERT_TRUE(caller.Press("W", "Which Color do you want to use for your message? ")) << caller.Received();
    caller.Send("14\r");
    ASSERT_TRUE(caller.WaitFor("Press Escape to stop editing.")) << caller.Received();
    caller.Send("Hello from the pty\x1b");
    ASSERT_TRUE(caller.WaitFor("Save This Message? (Y/n)")) << caller.Received();
    caller.Send("Y");
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    ASSERT_TRUE(caller.Press("Q", kExitRule)) << caller.Received();
    EXPECT_EQ(caller.ExitCode(), 0);
    EXPECT_EQ(caller.Received().find("Unable to use"), std::string::npos) << "no language warnings";

    const std::string shown = testsupport::RunRanode({"board", "show", node / "door/Q-Rolv.dat"}).output;
    EXPECT_NE(shown.find("Author: " + c.caller + "\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Hello from the pty"), std::string::npos) << shown;
    EXPECT_NE(ReadFile(dir + "/BULL.ASC").find(c.caller + " said:"), std::string::npos);
    EXPECT_NE(ReadFile(node.doorDir() + "/KIVO.LOG").find(" RA01 VESKO: " + c.caller + " left a note!\r\n"),
              std::string::npos)
        << ReadFile(node.doorDir() + "/KIVO.LOG");
  }
}

}  // namespace
