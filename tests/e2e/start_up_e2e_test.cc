// Runs that cannot start: each ends with its own exit code, a message for the sysop and a log
// line; and the drop file named on the command line (-D) in the forms BBSes give it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/documented_exit_codes.h"
#include "support/node.h"
#include "support/test_names.h"

namespace {

using namespace testsupport::names;

constexpr char kNoBbs[] = " \xFE No BBS system detected, halting !";

enum class Made { kRa, kRaRemote, kDoor32, kDoor32Remote, kNothing };

struct Failure {
  const char* what;
  Made made;
  std::vector<std::string> args;  // after the program; "NODE" stands for the node's path
  int exitCode;
  std::string screen;             // on the local screen; "" for none to look for
  std::string logged;             // in the log and on standard error; "NODE" as above
};

std::string WithNode(std::string text, const Node& node) {
  for (std::size_t at; (at = text.find("NODE")) != std::string::npos;) text.replace(at, 4, node.path());
  return text;
}

void Make(const Node& node, Made made) {
  switch (made) {
    case Made::kRa: testsupport::MakeNode(node); break;
    case Made::kRaRemote: testsupport::MakeNode(node, {"--speed", "38400", "--com", "1"}); break;
    case Made::kDoor32: testsupport::MakeNode(node, {"--door32"}); break;
    case Made::kDoor32Remote:
      testsupport::MakeNode(node, {"--door32", "--speed", "38400", "--comm-type", "2", "--comm-handle", "987"});
      break;
    case Made::kNothing:
      testsupport::MakeNode(node, {"--door32"});
      std::filesystem::remove(node / "DOOR32.SYS");
      break;
  }
}

TEST(StartUpFailure, EachEndsWithItsExitCodeAMessageAndALogLine) {
  namespace code = testsupport::documented_exit;
  const std::vector<Failure> cases = {
      {"NoBbsFiles", Made::kNothing, {"BULL"}, code::kNoBbsFiles, kNoBbs,
       "No BBS system detected: no CONFIG.RA in NODE, no BBSDEV.DRP, DOOR32.SYS, DOOR.SYS, CHAIN.TXT "
       "nor DORINFOn.DEF in NODE/, no BBSDEV_DRP"},
      {"DamagedDropFile", Made::kDoor32, {"BULL"}, code::kDamagedDropFile,
       " \xFE Damaged DOOR32.SYS: it has 3 lines, not 11",
       "damaged DOOR32.SYS: it has 3 lines, not 11 (NODE/DOOR32.SYS)"},
      {"HandleNotOpen", Made::kDoor32Remote, {"BULL"}, code::kLineUnusable,
       " \xFE DOOR32.SYS names handle 987, which the door was not given",
       "DOOR32.SYS names the caller's handle 987, which is not open in the door: let the BBS pass "
       "it on, or set FOSSIL_COM1=stdio when the caller is on standard input and output"},
      {"LineDoesNotOpen", Made::kRaRemote, {"BULL"}, code::kLineUnusable,
       "Unable to initialize fossil driver!!",
       "Unable to initialize fossil driver!! The caller's line cannot be used: FOSSIL_COM1 (NODE/nothing): "},
      {"DropFileOptionWithoutPath", Made::kDoor32, {"BULL", "-D"}, code::kUsage,
       " \xFE -D needs the path of the drop file", "-D needs the path of the drop file or of its directory"},
      {"DropFileOptionNamesNothing", Made::kDoor32, {"-D", "NODE/DOOR.SYS", "BULL"}, code::kNoBbsFiles,
       kNoBbs, "No BBS system detected: no drop file at NODE/DOOR.SYS (-D)"},
      {"DropFileOptionNamesAnEmptyDirectory", Made::kDoor32, {"-D", "NODE/door/XTRN.DAT", "BULL"},
       code::kNoBbsFiles, kNoBbs,
       "No BBS system detected: no drop file at NODE/door/XTRN.DAT (-D), no BBSDEV.DRP, DOOR32.SYS, "
       "DOOR.SYS, CHAIN.TXT nor DORINFOn.DEF in NODE/door/"},
      {"LocalSessionNobodySees", Made::kDoor32, {"BULL"}, code::kUnreachable, "",
       "A local session with no terminal to show it on: nobody can see or use the door."},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    Make(node, c.made);
    if (std::string(c.what) == "DamagedDropFile") WriteFile(node / "DOOR32.SYS", "0\r\n0\r\n0\r\n");
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(WithNode(arg, node));
    // Nobody watches: standard input and output are pipes, and no console listens.
    RunOptions o;
    o.unsetEnv = {"RA", "PARLOSIGN_CONSOLE", "FOSSIL_COM1"};
    if (c.made == Made::kRaRemote) o.env = {"FOSSIL_COM1=" + node / "nothing"};
    const auto run = RunNodeDoor(node, args, o);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    if (!c.screen.empty()) {
      EXPECT_TRUE(ScreenContains(run.screen, c.screen)) << run.screen;
    }
    const std::string logged = WithNode(c.logged, node);
    EXPECT_NE(run.output.find("parlosign: " + logged), std::string::npos) << run.output;
    const std::string log = ReadFile(c.made == Made::kRaRemote ? node / "RA.LOG" : node.doorDir() + "/KIVO.LOG");
    EXPECT_NE(log.find(" RA01 " + logged.substr(0, 255)), std::string::npos) << log;  // a log text's most
  }
}

// A terminal that terminfo does not know (a BBS's own TERM=pc3) shows nothing: a local session
// there is one nobody sees, and the sysop at that terminal is told so.
TEST(StartUpFailure, ALocalSessionOnATerminalWithoutTerminfoEntry) {
  Node node;
  testsupport::MakeNode(node, {"--door32"});
  RunOptions o = testsupport::AtTerminalTypingQ();
  o.env = {"TERM=pc3"};
  o.unsetEnv = {"RA", "FOSSIL_COM1", "PARLOSIGN_CONSOLE"};
  const auto run = RunNodeDoor(node, {"BULL"}, o);
  EXPECT_EQ(run.exitCode, testsupport::documented_exit::kUnreachable) << run.output;
  EXPECT_NE(run.output.find("parlosign: A local session with no terminal to show it on"), std::string::npos)
      << run.output;
}

// The log beside the program keeps its whole path, however long the door directory's is.
TEST(StartUpLog, ALongDoorDirectoryKeepsItsLog) {
  Node node;
  testsupport::MakeNode(node, {"--door32", "--name", "Jane Doe"});
  const std::string door = node / std::string(70, 'd');
  testsupport::MakeDirectory(door);
  ASSERT_EQ(symlink(testsupport::DoorBinary().c_str(), (door + "/parlosign").c_str()), 0);
  RunOptions o = testsupport::AtTerminalTypingQ();
  o.dir = node.path();
  o.unsetEnv = {"RA", "FOSSIL_COM1"};
  const auto run = testsupport::Run({door + "/parlosign", "BULL"}, o);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(ReadFile(door + "/KIVO.LOG").find("VESKO: Tamrick Software ROLV was started"), std::string::npos);
  std::vector<std::string> stray;
  for (const auto& entry : std::filesystem::directory_iterator(node.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "DOOR32.SYS" && name != "door" && name != std::string(70, 'd')) stray.push_back(name);
  }
  EXPECT_TRUE(stray.empty()) << stray.front();
}

// A BBS that cannot start the door in the node's directory names the drop file, or the
// directory that holds it, in whatever letter case.  The door then starts where the BBS
// started it: a bare bulletin name is written there.
TEST(StartUpDropFileOption, FindsTheDropFileInEveryForm) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // "NODE" stands for the node's path
    const char* fileName;           // what the node calls its drop file
  };
  const std::vector<Case> cases = {
      {"FilePath", {"-D", "NODE/DOOR32.SYS", "BULL"}, "DOOR32.SYS"},
      {"LowerCaseFile", {"-D", "NODE/door32.sys", "BULL"}, "door32.sys"},
      {"OtherCaseThanOnDisk", {"BULL", "-D", "NODE/DOOR32.SYS"}, "door32.sys"},
      {"Directory", {"-DNODE", "BULL"}, "door32.sys"},
      {"DirectoryWithSlash", {"BULL", "-D", "NODE/"}, "DOOR32.SYS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    testsupport::MakeNode(node, {"--door32", "--name", "Jane Doe", "--node", "4"});
    std::filesystem::rename(node / "DOOR32.SYS", node / c.fileName);
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(WithNode(arg, node));
    RunOptions o = testsupport::AtTerminalTypingQ();
    o.dir = node.doorDir();
    o.unsetEnv = {"RA", "FOSSIL_COM1"};
    const auto run = RunNodeDoor(node, args, o);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(ScreenContains(run.screen, kNoBbs)) << run.screen;
    EXPECT_NE(ReadFile(node.doorDir() + "/KIVO.LOG").find(" RA04 "), std::string::npos)
        << "the node number comes from the named file";
  }
}

// A drop file named with -D wins over an RA set-up in the start directory: the BBS said which
// file is the call's.  RA's EXITINFO.BBS is neither taken nor written back.
TEST(StartUpDropFileOption, WinsOverAConfigRaInTheStartDirectory) {
  Node ra;
  testsupport::MakeNode(ra, {"--name", "Ann Caller", "--node", "2"});
  Node door32;
  testsupport::MakeNode(door32, {"--door32", "--name", "Jane Doe", "--node", "4"});
  const std::string exitInfo = ReadFile(ra / "EXITINFO.BBS");
  RunOptions o = testsupport::AtTerminalTypingQ();
  o.unsetEnv = {"RA", "FOSSIL_COM1"};
  const auto run = RunNodeDoor(ra, {"-D", door32 / "DOOR32.SYS", "BULL"}, o);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(ReadFile(ra.doorDir() + "/KIVO.LOG").find(" RA04 "), std::string::npos)
      << "the node number comes from the named file";
  EXPECT_EQ(ReadFile(ra / "RA.LOG").find("Ann Caller"), std::string::npos);
  EXPECT_EQ(ReadFile(ra / "EXITINFO.BBS"), exitInfo);
}

}  // namespace
