// Attacks through the files the door writes and the names it is given: links at the screen
// dump and at the bulletins, a line setting that names a file, and hostile arguments.  The door
// runs as root, as on many BBSes; another local user is the unprivileged user nobody.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/hostile.h"
#include "support/node.h"
#include "support/terminal.h"
#include "support/wall_caller.h"

namespace {

using namespace testsupport::hostile;  // the attacker, the victim and the support names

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
    ASSERT_EQ(lchown(entry.path().c_str(), kDoorUser, kDoorUser), 0) << entry.path();
  }
  ASSERT_EQ(lchown(dir.c_str(), kDoorUser, kDoorUser), 0) << dir;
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
  ASSERT_NO_FATAL_FAILURE(GiveToTheDoorsUser(node.path()));
  chmod(node.path().c_str(), 0755);
  ASSERT_EQ(chown(shared.c_str(), 0, 0), 0);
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
  ASSERT_NO_FATAL_FAILURE(GiveToTheDoorsUser(node.path()));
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
