// Starting the door through the real binary: the twit list, a missing parameter, help and
// version, a set-up that cannot keep a message, and the ending messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/documented_exit_codes.h"
#include "support/door_call.h"

namespace {

using namespace testsupport::door_call;

// The first list holds the caller's whole name on its second line in other letter case and refuses
// him. In the second, a space after the name is enough to stop the match, so names are compared
// untrimmed. An empty list refuses nobody.
TEST(DoorStart, TheTwitListRefusesNamesInAnyLetterCase) {
  struct Case { const char* list; bool refused; };
  for (const Case& c : {Case{"Someone Else\r\ntest CALLER\r\n", true}, Case{"Test Caller \r\n", false},
                        Case{"", false}}) {
    SCOPED_TRACE(testing::PrintToString(c.list));
    Node node;
    MakeCallerNode(node);
    WriteFile(node / "door/TWIT.CTL", c.list);
    Caller caller(node, {"BULL"});
    if (c.refused) {
      ASSERT_TRUE(caller.WaitFor("Runtime error 217 at 0000:0033.\r\n")) << caller.Received();
    } else {
      ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
      ASSERT_TRUE(caller.Press("Q", kExitScreenRule));
    }
    const RunResult r = caller.End();
    // A refused caller reads run-time error 217, yet the process still ends with 0: the error is
    // only text on his line, and the BBS sees an ordinary end.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string log = ReadFile(node / "RA.LOG");
    // Comparing the result of the search with c.refused checks both directions: the log line must
    // be there for a refusal and must be absent otherwise. The two checks below do the same for
    // the exit screen and the menu.
    EXPECT_EQ(log.find("VESKO: User is in the twit.ctl file, gave a fake runtime error!\r\n") != std::string::npos,
              c.refused) << log;
    EXPECT_EQ(caller.Received().find(kExitScreenRule) == std::string::npos, c.refused);
    EXPECT_EQ(caller.Received().find(kMenuEnd) == std::string::npos, c.refused);
  }
}

// The set-ups that once ended in silence or in riddles, each with its exit code and the words
// on standard error as the README gives them.  NODE stands for the node's path, PROGRAM for the
// program's directory.
TEST(DoorStart, EachWrongSetUpIsNamedWithItsExitCode) {
  // kCallerOnSocket runs the door through Caller, with somebody at the other end of the line. The
  // other two run it with standard input and output on /dev/null, and the last also takes away the
  // right to write in the program's directory.
  enum class How { kCallerOnSocket, kNobodyWatches, kAsAnotherUserOnDevNull };
  struct Case {
    const char* what;
    std::vector<std::string> nodeOptions;
    std::vector<std::string> args;
    How how;
    int exitCode;
    // Each piece is sought from the place where the one before it was found, so text that varies
    // between two pieces, such as a system's own error words, can be left out.
    std::vector<std::string> words;  // on standard error, in order
    std::string callerReads;         // on the caller's line, when one is there
  };
  // Base options for cases that need a caller on port 1. The helper below takes its list by value,
  // so adding options for one case leaves this list as it is for the next.
  const std::vector<std::string> caller{"--speed", "38400", "--com", "1", "--name", "Test Caller", "--ansi"};
  auto with = [](std::vector<std::string> options, std::vector<std::string> more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
  };
  // A damaged or a too new CONFIG.RA alone is reported and the door still runs, hence exit code 0;
  // both faults together end it with 241. Version 768 is the first value past the known range,
  // since 512 to 767 share the high byte 2 and 768 is 3 * 256.
  const std::vector<Case> cases = {
      {"a CONFIG.RA cut to 1000 of its 6331 bytes", caller, {"BULL"}, How::kCallerOnSocket, 0,
       {"parlosign: CONFIG.RA NODE/CONFIG.RA is damaged: 1000 bytes, where its record has 6331; the fields after "
        "its end are read as empty."}, ""},
      {"a CONFIG.RA of a newer version", with(caller, {"--version", "768"}), {"BULL"}, How::kCallerOnSocket, 0,
       {"parlosign: CONFIG.RA NODE/CONFIG.RA is of version 768, newer than the door knows (512 to 767); its fields "
        "are read as those of 2.x"}, ""},
      {"a CONFIG.RA of a newer version, cut short", with(caller, {"--version", "768"}), {"BULL"},
       How::kCallerOnSocket, 241,
       {"parlosign: CONFIG.RA NODE/CONFIG.RA is damaged: 1000 bytes, where its record has 6331, and of version 768, "
        "newer than the door knows (512 to 767): let the BBS's configuration program write it again"}, ""},
      {"no BBS files, started by hand", {"--door32"}, {"BULL"}, How::kNobodyWatches, 240,
       {"parlosign: No BBS system detected: no CONFIG.RA in NODE",
        ". To try the door, make a node with \"ranode make DIR\" (or \"ranode make DIR --door32\") and start the "
        "door in DIR"}, ""},
      {"no sysop's name in DOOR32.SYS and no bulletin", {"--door32", "--speed", "38400", "--name", "Jane Doe"}, {},
       How::kCallerOnSocket, 243, {"parlosign: We need a Parameter (Path+name of the output ansi/ascii file!)"},
       "\xFE Your SysOp did not install this door correctly....\r\n"},
      {"a program directory without door files that the door may not write", {"--door32"}, {"BULL"},
       How::kAsAnotherUserOnDevNull, 244,
       {"parlosign: Set-up: PROGRAM is not a door directory (it holds no door files, and the user USER may not "
        "write there), so the door writes nothing there: make one with \"ranode door DIR\" and start the door as "
        "DIR/parlosign"}, ""},
      {"standard input from /dev/null in a door directory the door may not write",
       {"--door32", "--speed", "38400", "--name", "Jane Doe", "--comm-handle", "-1"}, {"BULL"},
       How::kAsAnotherUserOnDevNull, 244,
       {"parlosign: cannot write the log PROGRAM/KIVO.LOG (access denied): let the user USER write to PROGRAM; "
        "the line: ",
        "parlosign: The door's log could not be written, so the run ends with exit code 244; the last line it lost: "
        "Carrier lost."}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node{testsupport::ShortPaths{}};
    testsupport::MakeNode(node, c.nodeOptions);
    const std::string what = c.what;
    // The set-up of a case is chosen by the wording of its name here and in the tests below, so
    // renaming a case can drop its preparation or its extra checks. The 1000 bytes kept must agree
    // with the count in the expected message.
    if (what.find("cut") != std::string::npos) {
      WriteFile(node / "CONFIG.RA", ReadFile(node / "CONFIG.RA").substr(0, 1000));
    }
    if (what.starts_with("no BBS files")) std::filesystem::remove(node / "DOOR32.SYS");
    std::string program = node.doorProgram();
    if (what.starts_with("a program directory")) {
      // A directory of the door's link alone, as someone might make by hand.
      testsupport::MakeDirectory(node / "bare");
      program = node / "bare/parlosign";
      ASSERT_EQ(symlink(testsupport::DoorBinary().c_str(), program.c_str()), 0);
    }
    // parent_path works on the text of the path and does not follow links, so for the case with
    // the bare directory PROGRAM becomes that directory and not the one where the linked binary
    // lies.
    const std::string programDir = std::filesystem::path(program).parent_path().string();
    RunResult r;
    if (c.how == How::kCallerOnSocket) {
      Caller line(node, c.args);
      // Exit code 0 stands for the cases where the door merely warns, so only these are taken
      // through the menu and quit with Q. In the others the door ends without a menu.
      if (c.exitCode == 0) {
        EXPECT_TRUE(line.WaitFor(kMenuEnd)) << line.Received();
        EXPECT_TRUE(line.Press("Q", kExitScreenRule)) << line.Received();
      }
      if (!c.callerReads.empty()) {
        EXPECT_TRUE(line.WaitFor(c.callerReads)) << line.Received();
        line.Send("\r");
      }
      r = line.End();
    } else {
      // The word after the script becomes $0, and everything appended to argv later becomes "$@".
      // exec puts the door in the shell's place, so the exit code is the door's own, and standard
      // error is not redirected, so its messages still reach r.output.
      std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" </dev/null >/dev/null", "sh"};
      if (c.how == How::kAsAnotherUserOnDevNull) {
        // The node is the BBS's to write; the program's directory is not.
        std::filesystem::permissions(node.path(), std::filesystem::perms::all);
        // Root may write whatever the permission bits say, so a run as root has to switch to
        // another user. An ordinary user loses his own write permission instead, keeping read and
        // search so that the program can still be started and the directory listed afterwards.
        if (geteuid() == 0) {
          if (access("/usr/bin/setpriv", X_OK) != 0 || getpwnam("nobody") == nullptr) {
            GTEST_SKIP() << "no setpriv or nobody";
          }
          argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        } else {
          namespace fs = std::filesystem;
          fs::permissions(programDir, fs::perms::owner_read | fs::perms::owner_exec);
        }
      }
      argv.push_back(program);
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      RunOptions o;
      o.dir = node.path();
      o.env = {"PARLOSIGN_SCREEN_DUMP=" + node / "screen.txt"};
      o.unsetEnv = {"RA", "FOSSIL_COM1", "PARLOSIGN_CONSOLE"};
      r = testsupport::Run(argv, o);
    }
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    std::size_t at = 0;
    // Taken by value because the placeholders are replaced in place. For example "no CONFIG.RA in
    // NODE" becomes "no CONFIG.RA in " followed by the path of this case's node.
    for (std::string words : c.words) {
      const std::string user = geteuid() == 0 ? "nobody" : getpwuid(geteuid())->pw_name;
      for (const auto& [name, path] :
           {std::pair{"NODE", node.path()}, std::pair{"PROGRAM", programDir}, std::pair{"USER", user}}) {
        // The search starts again from the beginning after each replacement and ends when the
        // placeholder is gone, so a path or user name put in must not itself contain that
        // placeholder.
        for (std::size_t i; (i = words.find(name)) != std::string::npos;) {
          words.replace(i, std::string(name).size(), path);
        }
      }
      at = r.output.find(words, at);
      EXPECT_NE(at, std::string::npos) << words << "\n" << r.output;
      if (at == std::string::npos) break;
    }
    if (what.starts_with("no BBS files")) {
      // The sysop who started it by hand reads the same on the screen.
      const std::string screen = ReadFile(node / "screen.txt");
      for (const char* line : {" \xFE No BBS system detected, halting !", " \xFE Looked for: no CONFIG.RA in ",
                               " \xFE To try the door, make a node with \"ranode make DIR\""}) {
        EXPECT_TRUE(testsupport::ScreenContains(screen, line)) << line << "\n" << screen;
      }
    }
    if (what.starts_with("a program directory")) {
      // The one entry allowed is the link made above; a log or any other file created there by the
      // door would raise the count.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(programDir), {}), 1) << "written beside the program";
      EXPECT_NE(ReadFile(node / "KIVO.LOG").find(" is not a door directory "), std::string::npos);
    }
  }
}

TEST(DoorStart, WithoutAParameterTheSysopIsToldAndTheDoorEnds) {
  Node node;
  // With a sysop's name in the node, the text shows it in brackets. The table above has a case
  // without a name, where the same sentence appears without them.
  MakeCallerNode(node, {"--ansi", "--sysop", "Jane Sysop"});
  Caller caller(node, {});
  ASSERT_TRUE(caller.WaitFor("\xFE Your SysOp (Jane Sysop) did not install this door correctly....\r\n"
                             "\xFE Please notify him about this so he can solve this little problem...\r\n"
                             "\r\nPress (Enter) to continue\r\n"))
      << caller.Received();
  // The prompt names Enter, but another key is sent on purpose: it too must lead on to the exit
  // screen.
  caller.Send("x");
  ASSERT_TRUE(caller.WaitFor(kExitScreenRule)) << caller.Received();
  const RunResult r = caller.End();
  EXPECT_EQ(r.exitCode, testsupport::documented_exit::kUsage);
  const std::string log = ReadFile(node / "RA.LOG");
  EXPECT_NE(log.find("VESKO: We need a Parameter (Path+name of the output ansi/ascii file!)\r\n"), std::string::npos);
  EXPECT_EQ(caller.Received().find(kMenuEnd), std::string::npos);
}

// The node is complete, so a normal start would be possible here. All three runs share it, and the
// checks after the loop therefore cover them together: EXITINFO.BBS keeps its bytes and no log
// appears.
TEST(DoorStart, HelpAndVersionTouchNoFile) {
  Node node;
  MakeCallerNode(node);
  const std::string before = ReadFile(node / "EXITINFO.BBS");
  for (const char* arg : {"--help", "-h", "--version"}) {
    RunOptions o;
    o.dir = node.path();
    const RunResult r = testsupport::Run({node.doorProgram(), arg}, o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("parlosign"), std::string::npos) << r.output;
  }
  EXPECT_EQ(ReadFile(node / "EXITINFO.BBS"), before);
  EXPECT_FALSE(testsupport::FileExists(node / "RA.LOG"));
}

// The files a save writes must be writable before the caller types: a fault ends the door
// before its menu, named with its path and remedy in the log and on standard error (nobody
// watches this door), with the set-up exit code.
TEST(DoorStart, ASetUpThatCannotKeepAMessageEndsBeforeTheMenu) {
  struct Case {
    const char* what;
    // Given without an extension, as on the door's command line; the expected lines show the door
    // naming WALL.ANS or WALL.ASC itself.
    std::string bulletin;  // below the node
    bool asNobody;         // the BBS's user does not own the door directory
    std::vector<std::string> fault;  // pieces of the line, in order
  };
  const Case cases[] = {
      {"the wall's directory belongs to another user", "WALL", true,
       {"Set-up: cannot write the wall ", "/door/Q-Rolv.dat (Permission denied): let the user nobody write to ",
        "/door."}},
      {"the bulletin's directory does not exist", "text/WALL", false,
       {"Set-up: cannot write the bulletin ", "/text/WALL.ANS (the directory ", "/text does not exist): create it"}},
      {"the bulletin is a FIFO", "WALL", false,
       {"Set-up: cannot write the bulletin ", "/WALL.ASC (it is not a regular file): remove it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node{testsupport::ShortPaths{}};  // the log line, which holds the path twice, is cut at 255
    MakeCallerNode(node);
    std::string program;
    std::vector<std::string> args;
    if (c.asNobody) {
      if (access("/usr/bin/setpriv", X_OK) != 0 || getpwnam("nobody") == nullptr) GTEST_SKIP() << "no setpriv or nobody";
      // The node is the BBS's, the door directory root's, as a package installs it.
      std::filesystem::permissions(node.path(), std::filesystem::perms::all);
      // The files made for the node belong to the user running the test, so nobody needs rights on
      // each of them. Subdirectories are neither entered nor changed, which leaves the door
      // directory closed to that user.
      for (const auto& entry : std::filesystem::directory_iterator(node.path())) {
        if (entry.is_regular_file()) std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
      }
      // Here setpriv is the program started, and the door is the last of its own arguments; the
      // bulletin added below then becomes the door's parameter.
      program = "/usr/bin/setpriv";
      args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", node.doorProgram()};
    }
    if (std::string(c.what) == "the bulletin is a FIFO") {
      ASSERT_EQ(mkfifo((node / "WALL.ASC").c_str(), 0666), 0);
    }
    args.push_back(node / c.bulletin);
    Caller caller(node, args, program);
    ASSERT_TRUE(caller.WaitFor(kNotOpen)) << caller.Received();
    const RunResult r = caller.End();
    EXPECT_EQ(r.exitCode, testsupport::documented_exit::kSetUp) << r.output;
    EXPECT_EQ(caller.Received().find(kMenuEnd), std::string::npos);
    const std::string log = ReadFile(node / "RA.LOG");
    // The prefix ties the search to the start of the right line: "parlosign: " has 11 characters,
    // so a line found at position p has its first piece at p + 11. Once a piece is missing, the
    // position stays npos and the checks after the loop fail.
    std::size_t inOutput = r.output.find("parlosign: " + c.fault[0]);
    std::size_t inLog = log.find("VESKO: " + c.fault[0]);
    for (const std::string& piece : c.fault) {
      inOutput = inOutput == std::string::npos ? inOutput : r.output.find(piece, inOutput);
      inLog = inLog == std::string::npos ? inLog : log.find(piece, inLog);
    }
    EXPECT_NE(inOutput, std::string::npos) << r.output;
    EXPECT_NE(inLog, std::string::npos) << log;
    // Not even an empty wall may be left behind by a start that ended at this check.
    EXPECT_FALSE(testsupport::FileExists(node / "door/Q-Rolv.dat"));
  }
}

// A door that nobody watches (no terminal, standard error a pipe) says on standard error why
// it ended.
TEST(DoorStart, EndingMessagesAlsoReachStandardError) {
  struct Case { const char* what; std::vector<std::string> options; const char* setup; std::string line; };
  const Case cases[] = {
      {"no BBS", {}, "no config", "parlosign: No BBS system detected: no CONFIG.RA in "},
      {"the line does not open", {"--speed", "38400", "--com", "2"}, "",
       "parlosign: Unable to initialize fossil driver!! The caller's line cannot be used: FOSSIL_COM2 ("},
      {"a run-time error", {}, "unreadable useron", "parlosign: Runtime error 100 at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    testsupport::MakeNode(node, c.options);
    // Each case breaks one thing in an otherwise usable node. The case of the line needs nothing
    // here, because its options name port 2 and FOSSIL_COM2 below points to a path this test does
    // not create.
    if (std::string(c.setup) == "no config") {
      std::filesystem::remove(node / "CONFIG.RA");
      std::filesystem::remove(node / "DORINFO1.DEF");  // which would be a drop file of its own
    }
    if (std::string(c.setup) == "unreadable useron") {
      std::filesystem::remove(node / "USERON.BBS");
      // /proc/self/mem can be opened by the door, but reading at its start fails because nothing
      // is mapped at address 0. This gives a read error even when the tests run as root, whom
      // removed permissions would not stop.
      ASSERT_EQ(symlink("/proc/self/mem", (node / "USERON.BBS").c_str()), 0);
    }
    RunOptions o;
    o.dir = node.path();
    o.env = {"FOSSIL_COM2=" + node / "nothing"};
    o.unsetEnv = {"RA"};
    const RunResult r = testsupport::Run({node.doorProgram(), "BULL"}, o);
    EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
  }
}

}  // namespace
