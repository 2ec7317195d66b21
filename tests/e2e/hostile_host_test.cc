// Attacks through what the host hands the door: the drop files of real BBSes that run the door
// on a pty of its own beside the caller's socket, and the line that a drop file or a setting
// names.  The door
// runs as root, as on many BBSes; another local user is the unprivileged user nobody.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/hostile.h"
#include "support/node.h"
#include "support/terminal.h"
#include "support/wall_caller.h"

namespace {

using namespace testsupport::hostile;  // the attacker, the victim and the support names

constexpr int kBbsSocket = 4;  // where both BBSes hand the caller's socket over

// A node with a BBS's own DOOR32.SYS, and a menu that shows the minutes left (^KO) before the
// door's menu prompt.
void MakeBbsNode(const Node& node, const std::string& door32) {
  testsupport::MakeNode(node, {"--door32", "--name", "Nobody Here", "--ansi"});
  std::filesystem::remove(node / "DOOR32.SYS");
  std::filesystem::copy_file(testsupport::Fixture(door32), node / "door32.sys");
  for (const char* menu : {"door/ROLV_Mnu.ANS", "door/ROLV_Mnu.ASC", "door/ROLV_Mnu.AVT"}) {
    WriteFile(node / menu, "Minutes left: \x0bO.\r\nYour choice: ");
  }
}

// The door as a BBS starts it, with the caller's socket as descriptor 4 and the BBS's own end
// of it kept open: on a new pty whose session the door leads, the BBS relaying the pty to the
// caller (stdio mode), or without a terminal (socket mode).  The test plays the caller behind
// the BBS: on the pty, or on the far end of the socket.
class DoorUnderBbs {
 public:
  DoorUnderBbs(const Node& node, bool onPty, const testsupport::Settings& env = {}) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    bbsEnd_ = sv[0];
    farEnd_ = sv[1];
    std::string slave;
    if (onPty) master_ = testsupport::OpenPty(slave);
    std::vector<std::string> set{"TERM=xterm"};
    for (const auto& [name, value] : env) set.push_back(name + "=" + value);
    const testsupport::ExecPlan plan({node.doorProgram(), "WALL"}, {"FOSSIL_COM1", "RA"}, set);
    const std::string dir = node.path();
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int terminal = onPty ? open(slave.c_str(), O_RDWR) : open("/dev/null", O_RDWR);
      for (int fd : {0, 1, 2}) dup2(terminal, fd);
      if (bbsEnd_ == kBbsSocket) {
        fcntl(kBbsSocket, F_SETFD, 0);
      } else {
        dup2(bbsEnd_, kBbsSocket);
      }
      if (chdir(dir.c_str()) != 0) _exit(127);
      plan.Exec();
    }
    caller_ = onPty ? master_ : farEnd_;
  }
  DoorUnderBbs(const DoorUnderBbs&) = delete;
  DoorUnderBbs& operator=(const DoorUnderBbs&) = delete;
  ~DoorUnderBbs() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, bbsEnd_, farEnd_}) {
      if (fd >= 0) close(fd);
    }
  }

  // Reads until the text has come since the last text waited for.
  bool CallerGets(const std::string& text) {
    std::string since = got_.substr(mark_);
    const bool came = testsupport::ReadUntil(caller_, since, text, 60);
    got_ = got_.substr(0, mark_) + since;
    if (came) mark_ += since.find(text) + text.size();
    return came;
  }
  void Type(const std::string& keys) { [[maybe_unused]] ssize_t n = write(caller_, keys.data(), keys.size()); }
  const std::string& Received() const { return got_; }
  int farEnd() const { return farEnd_; }
  pid_t pid() const { return pid_; }
  int bbsEnd() const { return bbsEnd_; }

  // Reads what is left until the door ends; its exit code, -1 if it had to be killed.
  int Exit() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      pollfd p{caller_, POLLIN, 0};
      char buffer[4096];
      if (poll(&p, 1, 50) > 0) {
        const ssize_t n = read(caller_, buffer, sizeof buffer);
        if (n > 0) got_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int bbsEnd_ = -1;  // descriptor 4 in the door
  int farEnd_ = -1;
  int caller_ = -1;
  std::string got_;
  std::size_t mark_ = 0;
};

// Whether a socket holds nothing to read and has not been shut down from the other side.
bool QuietAndOpen(int fd) {
  char byte = 0;
  return recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// ---- a BBS that runs the door on a pty of its own -------------------------------------------

struct PtyBbsCase {
  const char* what;
  std::string door32;  // below tests/fixtures
  int minutes;         // what the caller has left, as the BBS meant it
};

void PrintTo(const PtyBbsCase& c, std::ostream* out) { *out << c.what; }

class BbsRunsTheDoorOnAPty : public testing::TestWithParam<PtyBbsCase> {};

// WWIV says local (comm type 0) for every caller and Magicka names the caller's socket, but
// both start the door on a pty made for it that they relay to the caller.  The pty is the
// caller's line: what the door writes reaches the caller once, the sysop's keys typed there
// are a caller's keys that do nothing (no shell, no hang-up, no chat), and the socket is left
// to the BBS, unread, unwritten and not shut down.
TEST_P(BbsRunsTheDoorOnAPty, ThePtyIsTheCallersLineAndTheSocketIsLeftToTheBbs) {
  const PtyBbsCase& c = GetParam();
  Node node;
  MakeBbsNode(node, c.door32);
  const std::string shell = node / "shell.sh";
  WriteFile(shell, "#!/bin/sh\ntouch " + node / "SHELL-RAN" + "\n");
  chmod(shell.c_str(), 0755);
  DoorUnderBbs door(node, true, {{"COMSPEC", shell}, {"SHELL", shell}});
  ASSERT_TRUE(door.CallerGets(kMenuEnd)) << door.Received();
  EXPECT_NE(door.Received().find("Minutes left: " + std::to_string(c.minutes) + "."), std::string::npos)
      << door.Received();
  // F5 to F10 and Up as an xterm sends them: a caller's keys, that choose nothing (Up shows
  // the menu again).
  door.Type("\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[A");
  ASSERT_TRUE(door.CallerGets(kMenuEnd)) << door.Received();
  door.Type("R");
  ASSERT_TRUE(door.CallerGets("Press (Enter) to continue")) << door.Received();
  door.Type("\r");
  ASSERT_TRUE(door.CallerGets(kMenuEnd)) << door.Received();
  // Alt-J, Alt-C, Alt-H, Alt-L as an xterm sends them: the caller's Esc, which leaves
  // through the exit screen.
  door.Type("\x1bj\x1b" "c\x1bh\x1bl");
  EXPECT_EQ(door.Exit(), 0) << door.Received();

  const std::string& seen = door.Received();
  EXPECT_NE(seen.find("Tamrick Software"), std::string::npos) << seen;
  EXPECT_FALSE(testsupport::FileExists(node / "SHELL-RAN")) << "the caller got the sysop's shell";
  EXPECT_EQ(seen.find("[F9]=Help"), std::string::npos) << "the sysop's status line went to the caller";
  EXPECT_TRUE(QuietAndOpen(door.farEnd())) << "the door wrote to the BBS's socket or shut it down";
  EXPECT_TRUE(QuietAndOpen(door.bbsEnd()));
  const std::string log = ReadFile(node / "door/KIVO.LOG");
  EXPECT_NE(log.find("The caller's line is COM1 (FOSSIL_COM1=stdio): the door leads the session of the "
                     "terminal on its standard input, which the BBS made for the caller; descriptor 4 of "
                     "DOOR32.SYS is left to the BBS"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Hostile, BbsRunsTheDoorOnAPty,
                         testing::Values(PtyBbsCase{"Wwiv", "wwiv-5.9/door32.sys", 253},
                                         PtyBbsCase{"Magicka", "magicka/door32.sys", 240}),
                         [](const testing::TestParamInfo<PtyBbsCase>& param) { return std::string(param.param.what); });

// Bytes that the caller sent to the BBS's socket are the BBS's to read: with the door on its
// pty, they are still there when the door has ended.
TEST(HostileHost, TheCallersSocketBesideThePtyIsNotRead) {
  Node node;
  MakeBbsNode(node, "magicka/door32.sys");
  DoorUnderBbs door(node, true);
  ASSERT_TRUE(door.CallerGets(kMenuEnd)) << door.Received();
  ASSERT_EQ(write(door.farEnd(), "Q", 1), 1);
  door.Type("Q");
  EXPECT_EQ(door.Exit(), 0) << door.Received();
  char byte = 0;
  EXPECT_EQ(recv(door.bbsEnd(), &byte, 1, MSG_DONTWAIT), 1) << "the door read the BBS's socket";
}

// WWIV in socket mode: comm type 0 for a remote caller whose socket is descriptor 4, and no
// terminal.  The call is a telnet call on that socket that the BBS negotiated: the door asks
// the client for nothing there.
TEST(HostileHost, CommTypeZeroWithASocketIsATelnetCallOnIt) {
  Node node;
  MakeBbsNode(node, "wwiv-5.9/door32.sys");
  DoorUnderBbs door(node, false);
  ASSERT_TRUE(door.CallerGets(kMenuEnd)) << door.Received();
  EXPECT_NE(door.Received().find("Minutes left: 253."), std::string::npos) << door.Received();
  EXPECT_EQ(door.Received().find('\xff'), std::string::npos) << "the door negotiated on the BBS's socket";
  door.Type("Q");
  EXPECT_EQ(door.Exit(), 0) << door.Received();
  const std::string log = ReadFile(node / "door/KIVO.LOG");
  EXPECT_NE(log.find("The caller's line is COM1 (FOSSIL_COM1=fd:4+telnet+bbs): DOOR32.SYS names descriptor "
                     "4, a socket, though it says local (comm type 0)"),
            std::string::npos)
      << log;
}

// Waits until the bytes waiting unread on a socket hold the text.
bool WaitsUnread(int fd, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string peeked(65536, '\0');
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = recv(fd, peeked.data(), peeked.size(), MSG_PEEK);
    if (n > 0 && peeked.substr(0, static_cast<std::size_t>(n)).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // more of it is on its way
  }
  return false;
}

// A key that reaches the door after the menu's last byte has left is the menu's answer, however
// late the door finds out that its output has gone: the door is stopped while its menu waits
// unread, the caller reads it all and answers, and only then does the door go on.
TEST(HostileHost, AKeyAfterTheMenusLastByteLeftIsTheMenusAnswer) {
  Node node;
  MakeBbsNode(node, "wwiv-5.9/door32.sys");
  DoorUnderBbs door(node, false);
  ASSERT_TRUE(door.CallerGets("\x1b[2J\x1b[H")) << door.Received();  // the door waits for this to leave
  ASSERT_TRUE(WaitsUnread(door.farEnd(), kMenuEnd));
  ASSERT_EQ(kill(door.pid(), SIGSTOP), 0);
  ASSERT_TRUE(door.CallerGets(kMenuEnd)) << door.Received();
  door.Type("Q");
  ASSERT_EQ(kill(door.pid(), SIGCONT), 0);
  EXPECT_TRUE(door.CallerGets("Tamrick Software")) << "the key was lost: " << door.Received();
  EXPECT_EQ(door.Exit(), 0);
}

// A line that the sysop's setting names wins over a drop file that says local.
TEST(HostileHost, ALineSettingWinsOverCommTypeZero) {
  Node node;
  MakeBbsNode(node, "wwiv-5.9/door32.sys");
  testsupport::WallCaller caller(node.path(), {node.doorProgram(), "WALL"});
  ASSERT_TRUE(caller.AtTheMenu()) << caller.Received();
  EXPECT_NE(caller.Received().find("Minutes left: 253."), std::string::npos) << caller.Received();
  EXPECT_EQ(caller.End().exitCode, 0);
  const std::string log = ReadFile(node / "door/KIVO.LOG");
  EXPECT_NE(log.find(": FOSSIL_COM1 names the line"), std::string::npos) << log;
}

}  // namespace
