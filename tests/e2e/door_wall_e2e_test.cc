// The wall through the real binary: two callers saving at once, a FIFO as the bulletin, and
// bulletins behind the wall.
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

#include "support/door_call.h"

namespace {

using namespace testsupport::door_call;

TEST(DoorWall, TwoCallersOnTwoNodesSavingAtOnceBothKeepTheirMessages) {
  // Both nodes run the one door directory of the first, so they share its wall.
  Node first, second;
  MakeCallerNode(first, {"--ansi", "--name", "Ann Able", "--node", "1"});
  MakeCallerNode(second, {"--ansi", "--name", "Bob Baker", "--node", "2"});
  Caller ann(first, {first / "WALL"});
  Caller bob(second, {first / "WALL"}, first.doorProgram());
  for (Caller* c : {&ann, &bob}) {
    ASSERT_TRUE(c->WaitFor(kMenuEnd)) << c->Received();
    ASSERT_TRUE(c->Press("W", "Which Color do you want to use for your message? "));
    c->Send("4\r");
    ASSERT_TRUE(c->WaitFor("Press Escape to stop editing."));
  }
  ann.Send("from Ann\x1b");
  bob.Send("from Bob\x1b");
  ASSERT_TRUE(ann.WaitFor("Save This Message? (Y/n)"));
  ASSERT_TRUE(bob.WaitFor("Save This Message? (Y/n)"));
  ann.Send("Y");
  bob.Send("Y");
  for (Caller* c : {&ann, &bob}) {
    ASSERT_TRUE(c->WaitFor(kMenuEnd)) << c->Received();
    ASSERT_TRUE(c->Press("Q", kExitScreenRule));
    EXPECT_EQ(c->End().exitCode, 0);
  }
  const std::string board = ReadFile(first / "door/Q-Rolv.dat");
  const std::string authors = BoardAuthor(board, 1) + "+" + BoardAuthor(board, 2);
  EXPECT_TRUE(authors == "Ann Able+Bob Baker" || authors == "Bob Baker+Ann Able") << authors;
  const std::string asc = ReadFile(first / "WALL.ASC");
  EXPECT_NE(asc.find("from Ann"), std::string::npos);
  EXPECT_NE(asc.find("from Bob"), std::string::npos);
}

// A FIFO put in a bulletin's place after start-up: the save is refused before the wall is
// locked, the message is kept for the sysop, and another node's save into the same wall
// goes through.
TEST(DoorWall, AFifoAsTheBulletinRefusesTheSaveAndKeepsTheWallFree) {
  // Short paths: the log line of the refused save holds the path twice and is cut at 255.
  Node first{testsupport::ShortPaths{}}, second;
  MakeCallerNode(first, {"--ansi", "--name", "Ann Able", "--node", "1"});
  MakeCallerNode(second, {"--ansi", "--name", "Bob Baker", "--node", "2"});
  Caller ann(first, {first / "PIPED"});
  ASSERT_TRUE(ann.WaitFor(kMenuEnd)) << ann.Received();
  ASSERT_EQ(mkfifo((first / "PIPED.ANS").c_str(), 0666), 0);
  ASSERT_TRUE(ann.Press("W", "Which Color do you want to use for your message? "));
  ann.Send("4\r");
  ASSERT_TRUE(ann.WaitFor("Press Escape to stop editing."));
  ann.Send("from Ann\x1bY");
  ASSERT_TRUE(ann.WaitFor("Sorry, your message could not be put on the wall: it was kept for the sysop.")) << ann.Received();
  ASSERT_TRUE(ann.WaitFor("Press (Enter) to continue")) << ann.Received();
  ASSERT_TRUE(ann.Press("\r", kMenuEnd)) << ann.Received();
  // R does not wait on the FIFO either.
  ASSERT_TRUE(ann.Press("R", kEmptyWall)) << ann.Received();
  ASSERT_TRUE(ann.Press("\r", kMenuEnd)) << ann.Received();

  Caller bob(second, {first / "WALL"}, first.doorProgram());
  ASSERT_TRUE(bob.WaitFor(kMenuEnd)) << bob.Received();
  WriteMessage(bob, "4", "from Bob");
  for (Caller* c : {&ann, &bob}) {
    ASSERT_TRUE(c->Press("Q", kExitScreenRule));
    EXPECT_EQ(c->End().exitCode, 0);
  }
  const std::string board = ReadFile(first / "door/Q-Rolv.dat");
  EXPECT_EQ(BoardAuthor(board, 1), "Bob Baker");
  EXPECT_EQ(board.find("from Ann"), std::string::npos);
  EXPECT_NE(ReadFile(first / "WALL.ASC").find("from Bob"), std::string::npos);
  const std::string log = ReadFile(first / "RA.LOG");
  EXPECT_NE(log.find("VESKO: Not saved: the bulletin " + first.path() + "/PIPED.ANS cannot be written (it is not a "
                     "regular file); Ann Able's message is kept in " + first.path() + "/UNSAVED.TXT\r\n"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("Ann Able left a note!"), std::string::npos) << log;
  EXPECT_NE(log.find("Display file " + first.path() + "/PIPED.ANS is not a regular file; not shown\r\n"),
            std::string::npos) << log;
  EXPECT_NE(ReadFile(first / "UNSAVED.TXT").find("Ann Able of Testville said:\r\nfrom Ann\r\n"), std::string::npos);
}

// A door killed between the wall's replacement and the bulletins' leaves them behind the
// wall; the next start writes them again from the wall, and leaves bulletins in step alone.
// A node without bulletins yet (a new node on a shared wall) gets its first ones.
TEST(DoorWall, BulletinsBehindTheWallAreWrittenAtTheNextStart) {
  struct Case { const char* what; bool present; bool older; bool rewritten; const char* logged; };
  const Case cases[] = {
      {"missing", false, false, true, "VESKO: The bulletin is written for the first time, from the wall as it stands"},
      {"older than the wall", true, true, true,
       "VESKO: The bulletin was behind the wall (a save was cut short) and is written again"},
      {"in step", true, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    MakeCallerNode(node);
    const auto made = testsupport::RunRanode({"board", "make", node / "door/Q-Rolv.dat", "--screen", "1",
                                             "--author", "Wall Writer", "--colour", "11", "--line", "on the wall"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    for (const char* name : {"BULL.ANS", "BULL.ASC"}) {
      if (!c.present) continue;
      WriteFile(node / name, "the save before\r\n");
      const auto wallTime = std::filesystem::last_write_time(node / "door/Q-Rolv.dat");
      std::filesystem::last_write_time(node / name, wallTime + std::chrono::seconds(c.older ? -60 : 60));
    }
    Caller caller(node, {"BULL"});
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    ASSERT_TRUE(caller.Press("Q", kExitScreenRule)) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
    const std::string ans = ReadFile(node / "BULL.ANS");
    const std::string asc = ReadFile(node / "BULL.ASC");
    EXPECT_EQ(ans.find("\x1b[1;36;40m\x1b[3;15HWall Writer of Testville said:\r\n\x1b[5;10Hon the wall\r\n") !=
                  std::string::npos, c.rewritten) << ans;
    EXPECT_EQ(asc.find("          Wall Writer of Testville said:\r\n\r\n          on the wall\r\n") != std::string::npos,
              c.rewritten) << asc;
    EXPECT_EQ(ans == "the save before\r\n", !c.rewritten);
    const std::string log = ReadFile(node / "RA.LOG");
    EXPECT_EQ(log.find("VESKO: The bulletin "), std::string(c.logged).empty() ? std::string::npos : log.find(c.logged))
        << log;
  }
}

}  // namespace
