// Attacks through what the host hands the door: the drop files of real BBSes that run the door
// on a pty of its own beside the caller's socket, a line setting that names a file, links at
// the screen dump and at the bulletins, and the listener's clean-up and limits.  The door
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

#include "support/node.h"
#include "support/terminal.h"
#include "support/wall_caller.h"

namespace {

using testsupport::Node;
using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;

constexpr char kMenuEnd[] = "Your choice: ";
constexpr uid_t kNobody = 65534;
constexpr int kBbsSocket = 4;  // where both BBSes hand the caller's socket over

// Runs the attacker's part in a child as nobody; true when every step of it worked.
bool AsNobody(const std::function<bool()>& attack) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(90);
    _exit(attack() ? 0 : 1);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A root-only file outside the node, for the attacker's links to lead to.
class Victim {
 public:
  Victim() {
    chmod(dir_.path().c_str(), 0755);
    WriteFile(path(), kContent);
    chmod(path().c_str(), 0600);
  }
  std::string path() const { return dir_ / "secret"; }
  bool Untouched() const {
    struct stat st {};
    return stat(path().c_str(), &st) == 0 && ReadFile(path()) == kContent && st.st_uid == 0 &&
           (st.st_mode & 07777) == 0600;
  }

 private:
  static constexpr char kContent[] = "root:x:0:0:root's own\n";
  testsupport::TempDir dir_{testsupport::ShortPaths{}};  // its path goes into log lines of 255
};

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

// ---- the screen dump -----------------------------------------------------------------------

struct DumpCase {
  const char* what;
  bool fifo;  // else another user's link to a root-only file
};

void PrintTo(const DumpCase& c, std::ostream* out) { *out << c.what; }

class PlantedAtTheScreenDump : public testing::TestWithParam<DumpCase> {};

// What nobody plants at the screen dump's name in a directory that everybody may write to
// (sticky, as /tmp): the dump is not written through a link to a root-only file, a FIFO does
// not hold the door at its end, and the door ends as it would have.
TEST_P(PlantedAtTheScreenDump, IsNeitherWrittenThroughNorWaitedFor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the attacker as another user";
  const DumpCase& c = GetParam();
  Node node;
  testsupport::MakeNode(node);
  chmod(node.path().c_str(), 01777);
  const Victim victim;
  const std::string dump = node / "screen.txt";
  ASSERT_TRUE(AsNobody([&] {
    return c.fifo ? mkfifo(dump.c_str(), 0666) == 0 : symlink(victim.path().c_str(), dump.c_str()) == 0;
  }));
  testsupport::RunOptions o = testsupport::AtTerminalTypingQ();
  o.unsetEnv.push_back("PARLOSIGN_SCREEN_DUMP");
  o.dir = node.path();
  o.env.push_back("PARLOSIGN_SCREEN_DUMP=" + dump);
  const RunResult r = testsupport::Run({node.doorProgram(), "wall"}, o);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(victim.Untouched());
  struct stat st {};
  if (!c.fifo) {
    ASSERT_EQ(lstat(dump.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was left in place";
    EXPECT_NE(ReadFile(dump).find("Tamrick Software"), std::string::npos) << ReadFile(dump);
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, PlantedAtTheScreenDump,
                         testing::Values(DumpCase{"LinkToARootOnlyFile", false}, DumpCase{"FifoWithoutAReader", true}),
                         [](const testing::TestParamInfo<DumpCase>& param) { return std::string(param.param.what); });

// ---- a line that is no line ----------------------------------------------------------------

struct FileLineCase {
  const char* what;
  std::string setting;  // FOSSIL_COM1; VICTIM stands for the root-only file's path
  std::string logged;
};

void PrintTo(const FileLineCase& c, std::ostream* out) { *out << c.what; }

class ALineThatIsNoLine : public testing::TestWithParam<FileLineCase> {};

// A line setting that names a regular file (or holds it open as the descriptor), a directory or
// a device that is no terminal ends the run with the unusable-line code before anything is read
// or written: run as root, the door would otherwise take the file for the caller's keys and
// write its screens into it.
TEST_P(ALineThatIsNoLine, IsRefusedBeforeAnythingIsWritten) {
  const FileLineCase& c = GetParam();
  Node node;
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--ansi"});
  const Victim victim;
  std::string setting = c.setting;
  if (const std::size_t at = setting.find("VICTIM"); at != std::string::npos) setting.replace(at, 6, victim.path());
  std::vector<std::string> argv{node.doorProgram(), "wall"};
  if (setting.starts_with("fd:")) argv = {"/bin/sh", "-c", "exec 7<>\"$0\" && exec \"$@\"", victim.path(),
                                          node.doorProgram(), "wall"};
  testsupport::RunOptions o;
  o.dir = node.path();
  o.env.push_back("FOSSIL_COM1=" + (setting.starts_with("fd:") ? std::string("fd:7") : setting));
  const RunResult r = testsupport::Run(argv, o);
  EXPECT_EQ(r.exitCode, 242) << r.output;
  EXPECT_TRUE(victim.Untouched());
  const std::string log = ReadFile(node / "RA.LOG");
  EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  EXPECT_EQ(log.find("VESKO: Tamrick Software ROLV was started"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, ALineThatIsNoLine,
    testing::Values(
        FileLineCase{"RegularFile", "VICTIM", "secret is a regular file, not a line: name a serial device, stdio or fd:N"},
        FileLineCase{"RegularFileWithFlags", "VICTIM+telnet", "secret is a regular file, not a line"},
        FileLineCase{"DeviceThatIsNoTerminal", "/dev/zero", "/dev/zero is a device that is no terminal, not a line"},
        FileLineCase{"Directory", "/tmp", "/tmp is a directory, not a line"},
        FileLineCase{"DescriptorOfARegularFile", "fd:VICTIM",
                     "descriptor 7 is a regular file, not the caller's socket or terminal"}),
    [](const testing::TestParamInfo<FileLineCase>& param) { return std::string(param.param.what); });

// ---- bulletins in a directory that everybody writes to ---------------------------------------

constexpr uid_t kDoorUser = 4242;  // the BBS's account: no root, no user of the machine's own

// Gives the node to the door's user, as a BBS's node belongs to its account.
void GiveToTheDoorsUser(const std::string& dir) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    lchown(entry.path().c_str(), kDoorUser, kDoorUser);
  }
  lchown(dir.c_str(), kDoorUser, kDoorUser);
}

// The bulletin in a sticky directory that everybody writes to (as /tmp), the door run as the
// BBS's own account.  nobody's link at WALL.ANS there can be neither followed nor replaced by
// the door: a save keeps the message on the wall and says that the bulletin was not written
// (no run-time error after the wall is written), and the next start names the link with the
// set-up code before the menu, rather than failing at every start after it.
TEST(HostileNeighbour, AnotherUsersLinkAtABulletinInAStickyDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the attacker and the door as other users";
  Node node{testsupport::ShortPaths{}};  // the log line names the path
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--ansi"});
  const std::string shared = node / "tmp";
  testsupport::MakeDirectory(shared);
  GiveToTheDoorsUser(node.path());
  chmod(node.path().c_str(), 0755);
  chown(shared.c_str(), 0, 0);
  chmod(shared.c_str(), 01777);
  const Victim victim;
  const std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + std::to_string(kDoorUser),
                                      "--regid=" + std::to_string(kDoorUser), "--clear-groups",
                                      node.doorProgram(), shared + "/wall"};
  const std::string link = shared + "/WALL.ANS";
  RunResult r;
  {
    testsupport::WallCaller caller(node.path(), argv);
    ASSERT_TRUE(caller.AtTheMenu()) << caller.Received();
    ASSERT_TRUE(AsNobody([&] { return symlink(victim.path().c_str(), link.c_str()) == 0; }));
    ASSERT_TRUE(caller.Save("kept on the wall")) << caller.Received();
    r = caller.End();
  }
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(victim.Untouched());
  EXPECT_NE(ReadFile(node / "door/Q-Rolv.dat").find("kept on the wall"), std::string::npos);
  EXPECT_NE(ReadFile(shared + "/WALL.ASC").find("kept on the wall"), std::string::npos);
  std::string log = ReadFile(node / "RA.LOG");
  const std::string why = "a link of user 65534 that a sticky directory keeps";
  EXPECT_NE(log.find("VESKO: The bulletin " + link + " is not written: " + why), std::string::npos) << log;
  EXPECT_EQ(log.find("Runtime error"), std::string::npos) << log;

  {
    testsupport::WallCaller caller(node.path(), argv);
    EXPECT_TRUE(caller.WaitFor("the message wall is not open right now")) << caller.Received();
    r = caller.Finish();
  }
  EXPECT_EQ(r.exitCode, 244) << r.output;
  log = ReadFile(node / "RA.LOG");
  EXPECT_NE(log.find("VESKO: Set-up: cannot write the bulletin " + link + " (" + why +
                     "): remove it, or use a directory of the door's own."),
            std::string::npos)
      << log;
  EXPECT_TRUE(victim.Untouched());
}

// ---- small ones -------------------------------------------------------------------------

// "--" ends the options, and the bulletin after it is the bulletin; an argument that begins with
// "-" before it is no option of the door's and ends the run as a usage error, writing nothing.
TEST(HostileArguments, DashDashEndsTheOptionsAndAnUnknownOptionIsAUsageError) {
  Node node;
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--ansi"});
  {
    testsupport::WallCaller caller(node.path(), {node.doorProgram(), "--", "-wall"});
    ASSERT_TRUE(caller.AtTheMenu() && caller.Save("after dashes")) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
  }
  EXPECT_NE(ReadFile(node / "-WALL.ANS").find("after dashes"), std::string::npos);
  EXPECT_FALSE(testsupport::FileExists(node / "--.ANS"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-x"}, {"wall", "-x"}, {"-x", "--", "wall"}}) {
    std::vector<std::string> argv{node.doorProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions o;
    o.dir = node.path();
    const RunResult r = testsupport::Run(argv, o);
    EXPECT_EQ(r.exitCode, 243) << r.output;
    EXPECT_NE(r.output.find("unknown option -x"), std::string::npos) << r.output;
    EXPECT_FALSE(testsupport::FileExists(node / "-X.ANS"));
  }
}

// A console socket that a killed door of another user left in a sticky directory, which nobody
// listens on and the door may not remove: the log says just that, not that someone listens.
TEST(HostileNeighbour, AStaleConsoleSocketIsNamedAsSuch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the attacker and the door as other users";
  std::string shortDir = "/tmp/psc.XXXXXX";  // a socket path must stay short, whatever TMPDIR is
  ASSERT_NE(mkdtemp(shortDir.data()), nullptr);
  chmod(shortDir.c_str(), 01777);
  const std::string path = shortDir + "/console";
  ASSERT_TRUE(AsNobody([&] {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);  // its program is gone; the socket file stays
    return bound;
  }));
  Node node;
  testsupport::MakeNode(node);
  GiveToTheDoorsUser(node.path());
  testsupport::RunOptions o = testsupport::AtTerminalTypingQ();
  o.dir = node.path();
  o.env.push_back("PARLOSIGN_CONSOLE=" + path);
  const RunResult r = testsupport::Run({"/usr/bin/setpriv", "--reuid=" + std::to_string(kDoorUser),
                                        "--regid=" + std::to_string(kDoorUser), "--clear-groups",
                                        node.doorProgram(), "wall"},
                                       o);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string log = ReadFile(node / "RA.LOG");
  EXPECT_NE(log.find("No console: cannot listen at " + path + ": a socket of user 65534 that nobody listens on "
                     "is in its place, and the door may not remove it (Operation not permitted)"),
            std::string::npos)
      << log;
  std::filesystem::remove_all(shortDir);
}

}  // namespace
