// The door's menu through the real binary: quitting, keys typed while it is sent, logging
// off, and the built-in menu.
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

TEST(DoorMenu, QuitKeysEndThroughTheExitScreen) {
  for (const char* key : {"Q", "q", "\x1b"}) {
    SCOPED_TRACE(testing::PrintToString(key));
    Node node;
    MakeCallerNode(node);
    Caller caller(node, {"BULL"});
    ASSERT_TRUE(caller.WaitFor(kMenuEnd));
    ASSERT_TRUE(caller.Press(key, kExitScreenRule)) << caller.Received();
    const std::size_t at = caller.Mark();
    const RunResult r = caller.End();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string rest = caller.Since(at);
    EXPECT_NE(rest.find("\xBB\r\n" + std::string(67, ' ') + std::string(5, '\xC4') + "\xCD\xCD\xBC\r\n"),
              std::string::npos);
    const std::string log = ReadFile(node / "RA.LOG");
    EXPECT_NE(log.find("VESKO: Tamrick Software ROLV was started\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("VESKO: Thank you for using Tamrick Software ROLV v1.10\xE2\r\n"), std::string::npos) << log;
  }
}

TEST(DoorMenu, AKeyTypedWhileTheMenuIsSentChoosesNothing) {
  Node node;
  MakeCallerNode(node);
  Caller caller(node, {"BULL"});
  caller.Send("W");  // before the door has even started: it waits for the menu's end
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
  ASSERT_TRUE(caller.Press("Q", kExitScreenRule)) << caller.Received();
  EXPECT_EQ(caller.End().exitCode, 0);
  EXPECT_EQ(caller.Received().find("Which Color"), std::string::npos);
}

TEST(DoorMenu, LogOffSaysGoodbyeAndHangsUp) {
  Node node;
  MakeCallerNode(node);
  Caller caller(node, {"BULL"});
  ASSERT_TRUE(caller.WaitFor(kMenuEnd));
  ASSERT_TRUE(caller.Press("!", "Thanks for calling!")) << caller.Received();
  // The door hangs up: the caller's line reaches its end.  The next key wait notices the
  // carrier gone; failing that, the BBS ends the door as it does after every hang-up.
  EXPECT_TRUE(caller.HungUp()) << caller.Received();
  caller.TerminateUnlessEndedWithin(10);
  const RunResult r = caller.End();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string log = ReadFile(node / "RA.LOG");
  const std::size_t off = log.find("VESKO: Normal User LogOff by using the LogOff option of VESKO\r\n");
  ASSERT_NE(off, std::string::npos) << log;
  EXPECT_NE(log.find("VESKO: Thank you for using Tamrick Software ROLV v1.10\xE2\r\n", off), std::string::npos);
  EXPECT_EQ(caller.Received().find(kExitScreenRule), std::string::npos);
}

// Without its menu file the door shows a plain menu of the same keys, and logs once where it
// looked for the file.
TEST(DoorMenu, AMissingMenuFileGivesTheBuiltInMenu) {
  Node node;
  MakeCallerNode(node);
  for (const char* form : {"ANS", "AVT", "ASC"}) std::filesystem::remove(node / (std::string("door/ROLV_Mnu.") + form));
  Caller caller(node, {"BULL"});
  ASSERT_TRUE(caller.WaitFor("[R]  Read the messages on the wall")) << caller.Received();
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
  ASSERT_TRUE(caller.Press("W", "Which Color do you want to use for your message? ")) << caller.Received();
  caller.Send("9\r");
  ASSERT_TRUE(caller.WaitFor("Press Escape to stop editing.")) << caller.Received();
  caller.Send("\x1bn");
  ASSERT_TRUE(caller.WaitFor("[Q]  Quit back to the BBS")) << caller.Received();
  ASSERT_TRUE(caller.Press("Q", kExitScreenRule)) << caller.Received();
  EXPECT_EQ(caller.End().exitCode, 0);
  const std::string log = ReadFile(node / "RA.LOG");
  const std::string line = "VESKO: No menu file ROLV_Mnu was found, so the built-in menu is shown; looked for:\r\n";
  const std::size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged once";
  EXPECT_NE(log.find("VESKO:   " + node.doorDir() + "/ROLV_Mnu.ANS\r\n", at), std::string::npos) << log;
  EXPECT_NE(log.find("VESKO:   " + node.doorDir() + "/ROLV_Mnu.ASC\r\n", at), std::string::npos) << log;
}

}  // namespace
