// Display files through the real binary: each terminal's form of the menu, and the bulletin
// shown under a path.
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

// The menu in the form that suits each caller's terminal, from the node's own forms.
TEST(DoorDisplay, EachTerminalGetsItsFormOfTheMenu) {
  struct Case { const char* what; std::vector<std::string> options; bool rip; const char* form; };
  const Case cases[] = {
      {"ANSI", {"--ansi"}, false, "ANS"},
      {"AVATAR", {"--avatar"}, false, "AVT"},
      {"AVATAR and ANSI", {"--avatar", "--ansi"}, false, "AVT"},
      {"plain", {}, false, "ASC"},
      {"RIP", {"--ansi"}, true, "RIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    MakeCallerNode(node, c.options);
    for (const char* form : {"ANS", "AVT", "ASC"}) {
      WriteFile(node / (std::string("door/ROLV_Mnu.") + form), std::string("menu form ") + form + "\r\nPick: ");
    }
    // RIP forms are looked for only in the language's text path: the node's directory here.
    WriteFile(node / "ROLV_Mnu.RIP", "menu form RIP\r\nPick: ");
    if (c.rip) {
      std::string info = ReadFile(node / "EXITINFO.BBS");
      info[2276] = 1;
      WriteFile(node / "EXITINFO.BBS", info);
    }
    Caller caller(node, {"BULL"});
    ASSERT_TRUE(caller.WaitFor("Pick: ")) << caller.Received();
    EXPECT_NE(caller.Received().find(std::string("menu form ") + c.form), std::string::npos) << caller.Received();
    ASSERT_TRUE(caller.Press("Q", kExitScreenRule));
    EXPECT_EQ(caller.End().exitCode, 0);
  }
}

// R shows the bulletin that a save wrote under a path without extension, in the form that
// suits the caller; before the first save it says that the wall is empty.
TEST(DoorDisplay, RShowsTheBulletinWrittenUnderAPath) {
  struct Case { const char* what; std::vector<std::string> options; std::string form; };
  const Case cases[] = {
      {"ANSI", {"--ansi"}, "\x1b[1;32;40m\x1b[3;15HTest Caller of Testville said:"},
      {"plain", {}, "          Test Caller of Testville said:\r\n\r\n          on the wall\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    MakeCallerNode(node, c.options);
    testsupport::MakeDirectory(node / "text");
    Caller caller(node, {node / "text/wall"});
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    ASSERT_TRUE(caller.Press("R", kEmptyWall)) << caller.Received();
    ASSERT_TRUE(caller.WaitFor("Press (Enter) to continue")) << caller.Received();
    ASSERT_TRUE(caller.Press("\r", kMenuEnd)) << caller.Received();
    WriteMessage(caller, "10", "on the wall");
    ASSERT_TRUE(caller.Press("R", "Test Caller of Testville said:")) << caller.Received();
    ASSERT_TRUE(caller.WaitFor("Press (Enter) to continue")) << caller.Received();
    EXPECT_NE(caller.Received().find(c.form), std::string::npos) << caller.Received();
    ASSERT_TRUE(caller.Press("\r", kMenuEnd)) << caller.Received();
    ASSERT_TRUE(caller.Press("Q", kExitScreenRule)) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
    EXPECT_TRUE(testsupport::FileExists(node / "text/WALL.ANS"));
    EXPECT_EQ(caller.Received().find(kEmptyWall), caller.Received().rfind(kEmptyWall)) << "once, before the save";
  }
}

}  // namespace
