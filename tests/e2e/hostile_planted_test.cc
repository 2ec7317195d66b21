// Attacks through the real binary by other local users: links and FIFOs planted where the
// door makes its files, another user's links where it reads and writes.  The door runs as
// root, as on many BBSes; the attacker runs as the unprivileged user nobody.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "door/wall_commit.h"
#include "support/node.h"
#include "support/wall_caller.h"
#include "support/wall_files.h"

#include "support/hostile.h"

namespace {

using namespace testsupport::hostile;

// ---- files in directories that others can write ---------------------------------------------

// What nobody plants before the call, relative to the node; the victim is a root-only file
// outside it, and a dangling link leads to a name beside the victim.
enum class Plant { kLinkToVictim, kDanglingLink, kCapitalDirectories };
struct PlantCase {
  const char* what;
  Plant plant;
  std::string name;         // below the node directory
  std::string bulletin;     // the door's parameter, below the node directory
  std::string logFile;      // "" for ranode's RA.LOG in the node directory
  bool saveRefused;         // the save ends with run-time error 5
  std::string logged;       // a text the log must hold, "" for none
  std::string said;         // a text the door's standard error must hold, "" for none
};

void PrintTo(const PlantCase& c, std::ostream* out) { *out << c.what; }

class PlantedFiles : public testing::TestWithParam<PlantCase> {};

TEST_P(PlantedFiles, TheTargetIsUntouchedAndNothingIsMadeOutside) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the attacker as another user";
  const PlantCase& c = GetParam();
  Node node;
  std::vector<std::string> options{"--speed", "38400", "--com", "1", "--ansi", "--multi-line"};
  if (!c.logFile.empty()) options.insert(options.end(), {"--log-file", node / c.logFile});
  testsupport::MakeNode(node, options);
  testsupport::TempDir outside;
  chmod(outside.path().c_str(), 0755);
  const std::string victim = outside / "secret";
  WriteFile(victim, "root's own\n");
  chmod(victim.c_str(), 0600);
  // The node and its door directory are open to everybody, as a careless BBS set-up has them.
  for (const std::string& dir : {node.path(), node.doorDir(), node / "shared", node / "shared/bbs",
                                  node / "shared/bbs/text", node / "shared/logs"}) {
    testsupport::MakeDirectory(dir);
    chmod(dir.c_str(), 0777);
  }

  const std::string planted = node / c.name;
  ASSERT_TRUE(AsNobody([&] {
    switch (c.plant) {
      case Plant::kLinkToVictim: return symlink(victim.c_str(), planted.c_str()) == 0;
      case Plant::kDanglingLink: return symlink((outside / "made-by-door").c_str(), planted.c_str()) == 0;
      case Plant::kCapitalDirectories:
        return mkdir(planted.c_str(), 0777) == 0 && mkdir((planted + "/TEXT").c_str(), 0777) == 0;
    }
    return false;
  }));

  RunResult r;
  {
    WallCaller caller(node.path(), DoorArgv(node, {node / c.bulletin}));
    ASSERT_TRUE(caller.AtTheMenu() && caller.UpToTheSaveQuestion("planted")) << caller.Received();
    caller.Send("Y");
    if (!c.saveRefused) {
      EXPECT_TRUE(caller.AtTheMenu()) << caller.Received();
      r = caller.End();
    } else {
      r = caller.Finish();
    }
  }
  SCOPED_TRACE(r.output);
  struct stat st {};
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(ReadFile(victim), "root's own\n");
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Names(outside.path()), std::set<std::string>{"secret"});
  if (c.plant == Plant::kCapitalDirectories) {
    EXPECT_EQ(Names(planted), std::set<std::string>{"TEXT"}) << "another user's directory got the door's file";
    EXPECT_TRUE(Names(planted + "/TEXT").empty()) << "another user's directory got the door's file";
  }
  if (!c.said.empty()) {
    EXPECT_NE(r.output.find(c.said), std::string::npos);
  }

  // The log's file name is upper-cased, its directories are not.
  const std::string log = ReadFile(c.logFile.empty() ? node / "RA.LOG" : node / "shared/logs/RA.LOG");
  if (!c.logged.empty()) {
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
  if (c.saveRefused) {
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(log.find("Runtime error 5 at "), std::string::npos) << log;
    return;
  }
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(BoardLine1(ReadFile(node / "door/Q-Rolv.dat")), "planted");
  const std::string bulletin = node / c.bulletin;
  const std::string written = bulletin.substr(0, bulletin.size() - 4) + "WALL";
  EXPECT_NE(ReadFile(written + ".ASC").find("planted"), std::string::npos) << written;
  EXPECT_NE(ReadFile(written + ".ANS").find("planted"), std::string::npos) << written;
  for (const char* web : {".html", ".atom", ".json"}) {
    EXPECT_NE(ReadFile(written + web).find("planted"), std::string::npos) << written << web;
  }
  EXPECT_EQ(ReadFile(node / "EXITINFO.BBS").size(), kExitInfoSize);
  for (const std::string& dir : {node.path(), node.doorDir()}) {
    for (const std::string& name : Temporaries(dir)) EXPECT_EQ(node / c.name, dir + "/" + name) << "left over";
  }
}

const std::string kLinkRefused = ": a symbolic link stands in its place";

INSTANTIATE_TEST_SUITE_P(
    Hostile, PlantedFiles,
    testing::Values(
        PlantCase{"wall's temporary", Plant::kLinkToVictim, "door/Q-Rolv.dat.tmp", "wall", "", false, "", ""},
        PlantCase{"ANSI bulletin's temporary", Plant::kLinkToVictim, "WALL.ANS.tmp", "wall", "", false, "", ""},
        PlantCase{"ASCII bulletin's temporary", Plant::kLinkToVictim, "WALL.ASC.tmp", "wall", "", false, "", ""},
        PlantCase{"EXITINFO.BBS's temporary", Plant::kLinkToVictim, "EXITINFO.BBS.tmp", "wall", "", false, "", ""},
        PlantCase{"another user's link as the bulletin", Plant::kLinkToVictim, "WALL.ANS", "wall", "", false,
                  "WALL.ANS of user 65534 not followed: another user made it", ""},
        PlantCase{"another user's link as the web page", Plant::kLinkToVictim, "WALL.html", "wall", "", false,
                  "WALL.html of user 65534 not followed: another user made it", ""},
        PlantCase{"another user's dangling link as the JSON", Plant::kDanglingLink, "WALL.json", "wall", "", false,
                  "", ""},
        PlantCase{"web feed's temporary", Plant::kLinkToVictim, "WALL.atom.tmp", "wall", "", false, "", ""},
        PlantCase{"activity note", Plant::kLinkToVictim, "UserDoes.1", "wall", "", false,
                  "UserDoes.1 not written: another user's symbolic link stands in its place", ""},
        PlantCase{"log", Plant::kLinkToVictim, "shared/logs/RA.LOG", "wall", "shared/logs/ra.log", false, "",
                  "RA.LOG is another user's symbolic link; no line is written through it"},
        PlantCase{"wall's lock, dangling", Plant::kDanglingLink, "door/Q-Rolv.dat.lck", "wall", "", true,
                  "Q-Rolv.dat.lck refused" + kLinkRefused, ""},
        PlantCase{"bulletin directories in capitals", Plant::kCapitalDirectories, "shared/BBS",
                  "shared/bbs/text/wall", "", false, "", ""},
        PlantCase{"log directory in capitals", Plant::kCapitalDirectories, "shared/LOGS", "wall",
                  "shared/logs/ra.log", false, "VESKO: Test Caller left a note!", ""}),
    [](const testing::TestParamInfo<PlantCase>& param) {
      std::string name;
      for (const char* p = param.param.what; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

// Another user's links at the bulletin's and the wall's names are not read through: R does
// not show what the bulletin's link leads to, and the wall's link is no wall to load and
// rewrite; the log says why.
TEST(HostileNeighbour, AnotherUsersLinksAreNotReadThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the attacker as another user";
  Node node;
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--ansi"});
  testsupport::TempDir outside;
  chmod(outside.path().c_str(), 0755);
  std::string board(9224, '\0');
  const std::string secret = "ROOT ONLY MARKER";
  board[7176] = static_cast<char>(secret.size());
  board.replace(7177, secret.size(), secret);
  WriteFile(outside / "secret", secret + "\r\n" + board);
  chmod((outside / "secret").c_str(), 0600);
  for (const std::string& dir : {node.path(), node.doorDir()}) chmod(dir.c_str(), 0777);
  ASSERT_TRUE(AsNobody([&] {
    return symlink((outside / "secret").c_str(), (node / "WALL.ANS").c_str()) == 0 &&
           symlink((outside / "secret").c_str(), (node / "door/Q-Rolv.dat").c_str()) == 0;
  }));
  std::string read;
  RunResult r;
  {
    WallCaller caller(node.path(), DoorArgv(node, {"WALL.ANS"}));
    ASSERT_TRUE(caller.AtTheMenu()) << caller.Received();
    const std::size_t before = caller.Mark();
    ASSERT_TRUE(caller.Press("R", "Press (Enter) to continue")) << caller.Received();
    read = caller.Received().substr(before);
    caller.Send("\r");
    ASSERT_TRUE(caller.AtTheMenu() && caller.UpToTheSaveQuestion("mine")) << caller.Received();
    caller.Send("Y");
    r = caller.Finish();
  }
  EXPECT_EQ(read.find(secret), std::string::npos) << read;
  EXPECT_NE(r.exitCode, 0) << "the save went on without its wall";
  EXPECT_EQ(ReadFile(outside / "secret"), secret + "\r\n" + board);
  const std::string log = ReadFile(node / "RA.LOG");
  EXPECT_NE(log.find("WALL.ANS of user 65534 not followed: another user made it"), std::string::npos) << log;
  EXPECT_NE(log.find("Q-Rolv.dat of user 65534 not followed: another user made it"), std::string::npos) << log;
  EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

// Other nodes leave this node's messages in the semaphore directory, so others write there.
// What nobody puts at the message's name instead: a link to a root-only file is not read
// through to the caller, and a FIFO without a writer does not hold the door in its open.
// Neither is a message: the log says why, and it is removed.
struct NodeMessageCase {
  const char* what;
  bool fifo;  // else a link to the root-only file
  std::string logged;
};

void PrintTo(const NodeMessageCase& c, std::ostream* out) { *out << c.what; }

class PlantedNodeMessage : public testing::TestWithParam<NodeMessageCase> {};

TEST_P(PlantedNodeMessage, IsNotShownNorWaitedForAndGoes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the attacker as another user";
  const NodeMessageCase& c = GetParam();
  Node node{testsupport::ShortPaths{}};  // the semaphore directory is a 60-character field
  const std::string semaphores = node / "sem";
  testsupport::MakeDirectory(semaphores);
  chmod(node.path().c_str(), 0755);
  chmod(semaphores.c_str(), 01777);
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--ansi", "--multi-line", "--semaphore-dir",
                               semaphores});
  testsupport::TempDir outside;
  chmod(outside.path().c_str(), 0755);
  const std::string secret = "ROOT ONLY MARKER";
  WriteFile(outside / "secret", secret + "\r\n");
  chmod((outside / "secret").c_str(), 0600);
  const std::string planted = semaphores + "/NODE1.RA";
  ASSERT_TRUE(AsNobody([&] {
    return c.fifo ? mkfifo(planted.c_str(), 0666) == 0 : symlink((outside / "secret").c_str(), planted.c_str()) == 0;
  }));

  std::string shown;
  {
    WallCaller caller(node.path(), DoorArgv(node, {"wall"}));
    ASSERT_TRUE(caller.AtTheMenu()) << "the door waits at the node message: " << caller.Received();
    shown = caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
  }
  EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
  EXPECT_EQ(ReadFile(outside / "secret"), secret + "\r\n");
  struct stat st {};
  EXPECT_NE(lstat(planted.c_str(), &st), 0) << "left in place";
  const std::string log = ReadFile(node / "RA.LOG");
  EXPECT_NE(log.find("NODE1.RA not shown: " + c.logged + "; removed\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, PlantedNodeMessage,
    testing::Values(NodeMessageCase{"LinkToARootOnlyFile", false, "it is a symbolic link that is not followed"},
                    NodeMessageCase{"FifoWithoutAWriter", true, "it is not a regular file"}),
    [](const testing::TestParamInfo<NodeMessageCase>& param) { return std::string(param.param.what); });

// A FIFO that nobody reads where the door appends: the log in a log directory that others
// write ends the door at its set-up check, as any log it cannot write does; at the wall's
// archive the save still ends, the wall's lock is let go and the log says what was lost.
// Neither holds the door in an open.
struct AppendFifoCase {
  const char* what;
  std::string name;  // below the node directory
  bool opens;        // the wall opens; else the door ends at its set-up check
  std::string said;  // in the log when the wall opens, else on the door's standard error
};

void PrintTo(const AppendFifoCase& c, std::ostream* out) { *out << c.what; }

class FifoWhereTheDoorAppends : public testing::TestWithParam<AppendFifoCase> {};

TEST_P(FifoWhereTheDoorAppends, HoldsNeitherTheDoorNorTheWall) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the attacker as another user";
  const AppendFifoCase& c = GetParam();
  Node node;
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--ansi", "--log-file", node / "logs/ra.log"});
  for (const std::string& dir : {node.path(), node.doorDir(), node / "logs"}) {
    testsupport::MakeDirectory(dir);
    chmod(dir.c_str(), 0777);
  }
  ASSERT_TRUE(AsNobody([&] { return mkfifo((node / c.name).c_str(), 0666) == 0; }));

  if (!c.opens) {
    WallCaller caller(node.path(), DoorArgv(node, {"wall"}));
    EXPECT_TRUE(caller.WaitFor("the message wall is not open right now")) << caller.Received();
    const RunResult r = caller.Finish();
    EXPECT_EQ(r.exitCode, 244) << r.output;
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    return;
  }
  for (const char* text : {"first", "second"}) {  // the second save finds the lock free
    WallCaller caller(node.path(), DoorArgv(node, {"wall"}));
    ASSERT_TRUE(caller.AtTheMenu() && caller.Save(text)) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
    EXPECT_EQ(BoardLine1(ReadFile(node / "door/Q-Rolv.dat")), text);
  }
  EXPECT_NE(ReadFile(node / "logs/RA.LOG").find(c.said), std::string::npos) << ReadFile(node / "logs/RA.LOG");
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, FifoWhereTheDoorAppends,
    testing::Values(AppendFifoCase{"Log", "logs/RA.LOG", false, "RA.LOG (it is not a regular file)"},
                    AppendFifoCase{"Archive", "door/Q-Rolv.log", true, "Q-Rolv.log could not take it (DOS error 5)"}),
    [](const testing::TestParamInfo<AppendFifoCase>& param) { return std::string(param.param.what); });

// Another user's link at EXITINFO.BBS, to a root-only file longer than any BBS's record and
// what it keeps after it: the write-back does not write the record into that file.
TEST(HostileNeighbour, AnotherUsersLinkAtExitInfoIsNotWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the attacker as another user";
  Node node;
  testsupport::MakeNode(node);
  testsupport::TempDir outside;
  chmod(outside.path().c_str(), 0755);
  const std::string victim = outside / "secret";
  const std::string content = ReadFile(node / "EXITINFO.BBS") + std::string(100 * 1024, 'V');
  WriteFile(victim, content);
  chmod(victim.c_str(), 0600);
  chmod(node.path().c_str(), 0777);
  std::filesystem::remove(node / "EXITINFO.BBS");
  ASSERT_TRUE(AsNobody([&] { return symlink(victim.c_str(), (node / "EXITINFO.BBS").c_str()) == 0; }));

  const testsupport::DoorRun run = testsupport::RunNodeDoor(node, {"wall"});
  EXPECT_TRUE(ReadFile(victim) == content) << "the record was written into the link's target";
  const std::string log = ReadFile(node / "RA.LOG");
  EXPECT_NE(log.find("EXITINFO.BBS of user 65534 not followed: another user made it"), std::string::npos)
      << log << run.output;
}

// Another user's spool beside the wall, holding a message of that user's that names a file
// of root's as its bulletin: the door hands nothing over through it and applies nothing from
// it, and the caller's save reaches the wall on its own.
TEST(HostileNeighbour, AnotherUsersSpoolIsNoWayToTheWall) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the attacker as another user";
  Node node;
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--ansi"});
  testsupport::TempDir outside;
  WriteFile(outside / "victim", "root's own\n");
  chmod((outside / "victim").c_str(), 0600);
  for (const std::string& dir : {node.path(), node.doorDir()}) chmod(dir.c_str(), 0777);
  door::SaveRequest forged;
  forged.message.author = "Forger";
  forged.message.lines[0] = "forged";
  forged.bulletins = {door::PlainBulletin(outside / "victim", true, false)};
  const std::string spool = node.doorDir() + "/Q-Rolv.dat.spool";
  ASSERT_TRUE(AsNobody([&] {
    if (mkdir(spool.c_str(), 0777) != 0) return false;
    WriteFile(spool + "/00000000000000000001-0000000001.msg", door::EncodeRequest(forged));
    return true;
  }));
  {
    WallCaller caller(node.path(), DoorArgv(node, {"WALL"}));
    ASSERT_TRUE(caller.AtTheMenu() && caller.Save("mine")) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
  }
  EXPECT_EQ(ReadFile(outside / "victim"), "root's own\n");
  const door::MessageBoard wall = testsupport::ReadWall(node.doorDir() + "/Q-Rolv.dat");
  EXPECT_EQ(wall.Get(door::MessageBoard::Line(1, 1)).Str(), "mine");
  for (int s = 1; s <= door::kScreens; ++s) EXPECT_NE(wall.Get(door::MessageBoard::Author(s)).Str(), "Forger");
  const std::string log = ReadFile(node / "RA.LOG");
  EXPECT_NE(log.find("Q-Rolv.dat.spool refused: another user made it"), std::string::npos) << log;
}

}  // namespace
