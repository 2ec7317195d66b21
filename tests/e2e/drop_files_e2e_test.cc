// The real binary in nodes that hold only one of the drop files of today's BBSes (DOOR.SYS,
// CHAIN.TXT, DORINFOn.DEF, BBSDEV.DRP): the sysop at the console, and a caller on the door's
// standard input and output as ENiGMA½, Synchronet, WWIV and Magicka put them there.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kit/session/exit_codes.h"
#include "support/caller_line.h"
#include "support/node.h"

namespace {

using testsupport::Node;
using testsupport::ReadFile;
using testsupport::RunNodeDoor;
using testsupport::RunOptions;
using testsupport::ScreenContains;
using testsupport::WriteFile;

constexpr char kMenuEnd[] = "Your choice: ";

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The sysop at the console: the door reaches its menu with the caller's name and time on the
// status line, and leaves the drop file as it was.
TEST(DropFileStart, TheSysopReachesTheMenuWithTheCallerAndTheTime) {
  struct Case {
    const char* what;
    std::vector<std::string> make;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"DOOR.SYS", {"--door-sys"}, "DOOR.SYS"},
      {"CHAIN.TXT", {"--chain-txt"}, "CHAIN.TXT"},
      {"DORINFO3.DEF", {"--dorinfo-only", "--node", "3"}, "DORINFO3.DEF"},
      {"BBSDEV.DRP", {"--bbsdev"}, "BBSDEV.DRP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    std::vector<std::string> make = c.make;
    make.insert(make.end(), {"--name", "Jane Doe", "--minutes-left", "42", "--ansi"});
    testsupport::MakeNode(node, make);
    const std::string drop = ReadFile(node / c.file);
    RunOptions o = testsupport::AtTerminalTypingQ();
    o.unsetEnv = {"RA", "FOSSIL_COM1", "BBSDEV_DRP"};
    const auto run = RunNodeDoor(node, {node / "BULL"}, o);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // What the sysop's terminal was shown: the menu and the status line.
    EXPECT_NE(run.output.find("Your choice:"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Jane Doe"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("42 mins"), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile(node / c.file), drop);
    EXPECT_EQ(Listing(node.path()), (std::set<std::string>{c.file, "door", "screen.txt"}))
        << "nothing written back";
    const std::string log = ReadFile(node.doorDir() + "/KIVO.LOG");
    EXPECT_NE(log.find("The drop file is " + node / c.file + " ("), std::string::npos) << log;
  }
}

// The door on the caller's socket as standard input and output, started by a BBS-like wrapper
// from the node's drop file alone (FOSSIL_COM1 names the socket only for the wrapper).
class CallerOnStdio : public testsupport::ProgramOnLine {
 public:
  CallerOnStdio(const Node& node, const std::vector<std::string>& env, const std::vector<std::string>& args)
      : ProgramOnLine(Argv(node, args), Options(node, env), 60, 15, 3) {}

 private:
  static std::vector<std::string> Argv(const Node& node, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        "/bin/sh", "-c",
        "n=${FOSSIL_COM1#fd:}; unset FOSSIL_COM1; eval \"exec \\\"\\$0\\\" \\\"\\$@\\\" <&$n >&$n $n>&-\"",
        node.doorProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("BULL");
    return argv;
  }
  static RunOptions Options(const Node& node, const std::vector<std::string>& env) {
    RunOptions o;
    o.dir = node.path();
    o.env = env;
    o.unsetEnv = {"RA", "SBBSNODE", "BBSDEV_DRP", "PARLOSIGN_CONSOLE"};
    o.timeoutSeconds = 120;
    return o;
  }
};

TEST(DropFileCall, ARemoteCallerOnStandardInputAndOutputReachesTheMenu) {
  struct Case {
    const char* what;
    std::vector<std::string> make;  // ranode make's options, or a fixture's file
    std::vector<std::string> env;   // "NODE" stands for the node's path
    std::vector<std::string> args;  // the door's before the bulletin
  };
  const std::vector<Case> cases = {
      {"DOOR.SYS COM1:", {"--door-sys", "--speed", "38400"}, {}, {}},
      {"DOOR.SYS COM0:STDIO", {"--door-sys", "--speed", "38400", "--port", "COM0:STDIO"}, {}, {}},
      {"CHAIN.TXT remote", {"--chain-txt", "--speed", "38400"}, {}, {}},
      {"BBSDEV.DRP stdio, where BBSDEV_DRP says", {"--bbsdev", "--speed", "38400"}, {"BBSDEV_DRP=NODE/BBSDEV.DRP"}, {}},
      // WWIV starts the door in its root directory and names the instance's chain.txt.
      {"WWIV's chain.txt, named", {"wwiv-5.9/chain.txt", "temp/chain.txt"}, {}, {"-D", "NODE/temp/chain.txt"}},
      // Synchronet names XTRN.DAT, which is not there, for its 31-line DOOR.SYS.
      {"Synchronet's 31-line DOOR.SYS beside XTRN.DAT", {"synchronet-3.22a/DOOR.SYS.31-line", "node1/DOOR.SYS"},
       {}, {"-D", "NODE/node1/XTRN.DAT"}},
  };
  const auto withNode = [](std::string text, const Node& node) {
    const std::size_t at = text.find("NODE");
    if (at != std::string::npos) text.replace(at, 4, node.path());
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    if (c.make[0].starts_with("--")) {
      std::vector<std::string> make = c.make;
      make.insert(make.end(), {"--name", "Jane Doe", "--minutes-left", "42", "--ansi"});
      testsupport::MakeNode(node, make);
    } else {
      testsupport::MakeNode(node, {"--door-sys"});
      std::filesystem::remove(node / "DOOR.SYS");
      std::filesystem::create_directories(std::filesystem::path(node / c.make[1]).parent_path());
      WriteFile(node / c.make[1], ReadFile(testsupport::Fixture(c.make[0])));
    }
    std::vector<std::string> env, args;
    for (const std::string& e : c.env) env.push_back(withNode(e, node));
    for (const std::string& a : c.args) args.push_back(withNode(a, node));
    CallerOnStdio caller(node, env, args);
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    EXPECT_NE(caller.Received().find("\x1b["), std::string::npos) << "in ANSI";
    ASSERT_TRUE(caller.Press("Q", "Tamrick Software")) << caller.Received();
    const auto run = caller.Finish();
    EXPECT_EQ(run.exitCode, 0) << run.output;
  }
}

TEST(DropFileStart, ADamagedDoorSysEndsTheRunNamingItsLine) {
  Node node;
  testsupport::MakeNode(node, {"--door-sys", "--no-display-files"});
  std::string file = ReadFile(node / "DOOR.SYS");
  file.replace(file.find("\r\nNG\r\n"), 6, "\r\nXX\r\n");
  WriteFile(node / "DOOR.SYS", file);
  RunOptions o;
  o.unsetEnv = {"RA", "BBSDEV_DRP"};
  const auto run = RunNodeDoor(node, {node / "BULL"}, o);
  const std::string why = "line 20 (graphics mode) is not GR, NG or 7E";
  EXPECT_EQ(run.exitCode, kit::exit_code::kDamagedDropFile) << run.output;
  EXPECT_TRUE(ScreenContains(run.screen, " \xFE Damaged DOOR.SYS: " + why)) << run.screen;
  EXPECT_NE(run.output.find("parlosign: damaged DOOR.SYS: " + why + " (" + node / "DOOR.SYS)"), std::string::npos)
      << run.output;
  EXPECT_NE(ReadFile(node.doorDir() + "/KIVO.LOG").find(" RA01 damaged DOOR.SYS: " + why), std::string::npos);
  EXPECT_EQ(ReadFile(node / "DOOR.SYS"), file);
}

}  // namespace
