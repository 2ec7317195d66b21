// The sysop's console through the real binaries: a headless door on the kit with its caller
// on a socket, and parlosign-console attached to its console socket from a terminal (a pty).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/caller_screen.h"
#include "support/console_client.h"
#include "support/node.h"
#include "support/terminal.h"
#include "support/test_names.h"

namespace {

using namespace testsupport::names;
using testsupport::ConsoleClient;
using testsupport::CallerScreen;
using testsupport::ConsoleOnANode;
using testsupport::WaitFor;

// Plays both people at one door, the caller on the line and the sysop through console clients.
// Except where the door's own menu is wanted, the door runs a program that notes each key code it
// gets as "key NN" in hex; waiting for a note shows that the key arrived. Captured console output
// is turned into screen rows and compared with the caller's screen, or searched for messages. The
// caller's q or the sysop's Alt-L ends the door, and EXITINFO.BBS is read after that.
constexpr char kDetach[] = "\x1d";  // Ctrl-]

TEST_F(ConsoleOnANode, TheSysopAttachesTypesDetachesAndAttachesAgain) {
  StartDoor();
  struct stat info {};
  // lstat does not follow links, so a symbolic link at this path would not pass as the socket.
  ASSERT_EQ(lstat(Socket().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "no other user of the machine may connect";

  auto first = Console("first.txt");
  ASSERT_TRUE(first->Attached()) << first->Output();
  // F3 shows a status page and reaches no one; Up, a, Alt-X and a lone Esc reach the door.
  first->Type("\x1bOR" "\x1bOA" "a" "\x1bx" "\x1b");
  // Esc was typed last, so its note means the keys before it have been noted too.
  ASSERT_TRUE(Noted("key 1B")) << ReadFile(Notes());
  // Up gives 00 and 48, a gives 61, Alt-X gives 00 and 2D, and Esc gives 1B. The run must be
  // unbroken from "started", so a code from F3 would show.
  EXPECT_NE(ReadFile(Notes()).find("started\nkey 00\nkey 48\nkey 61\nkey 00\nkey 2D\nkey 1B\n"),
            std::string::npos)
      << ReadFile(Notes());
  CallerTypes("b");  // the caller's session goes on
  ASSERT_TRUE(Noted("key 62"));
  first->Type(kDetach);
  EXPECT_EQ(first->Exit(), 0);
  EXPECT_NE(first->Output().find("detached; the door goes on"), std::string::npos) << first->Output();

  auto second = Console("second.txt");
  ASSERT_TRUE(second->Attached()) << second->Output();
  second->Type(kDetach);
  EXPECT_EQ(second->Exit(), 0);
  // The second console typed nothing for the door, so these rows are the screen it was sent on
  // attaching, with keys from before it came.
  const auto rows = testsupport::ScreenRows(ReadFile(node_ / "second.txt"));
  // Must hold before the range of 7 rows is formed.
  ASSERT_GE(rows.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 7),
            (std::vector<std::string>{"key 00", "key 48", "key 61", "key 00", "key 2D", "key 1B",
                                      "key 62"}));

  CallerTypes("q");
  EXPECT_EQ(DoorExit(), 0);
  EXPECT_FALSE(testsupport::FileExists(Socket())) << "removed at the end";
}

// Reads a 16-bit value with the low byte first: bytes 0C 00 give 12.
std::uint16_t WordAt(const std::string& bytes, std::size_t at) {
  // Too few bytes give 0xFFFF, which equals none of the expected values, so a short or empty file
  // fails the test and does not pass as 0.
  if (bytes.size() < at + 2) return 0xFFFF;
  // The step through uint8_t matters where char is signed: a byte of 80 or more in hex would
  // otherwise extend its sign over the high byte.
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

TEST_F(ConsoleOnANode, TheConsoleShowsWhatTheCallerSeesAndTheStatusLine) {
  StartDoor({"PROBE_ECHO=1"});
  CallerTypes("ab\x1b[A");
  // 48 is the second code of Up, so the whole escape sequence has been taken before the console
  // attaches.
  ASSERT_TRUE(Noted("key 48"));
  auto first = Console("first.txt");
  ASSERT_TRUE(first->Attached()) << first->Output();
  first->Type("c" "\x1bOQ");  // and F2: status page 2
  ASSERT_TRUE(Noted("key 63"));
  // The note only shows that the door has the key; its output may still be on the way to the
  // caller.
  ASSERT_TRUE(WaitFor([&] { return CallerReceived().find("key 63") != std::string::npos; }));
  first->Type(kDetach);
  EXPECT_EQ(first->Exit(), 0);
  auto second = Console("second.txt");  // sent the screen as it stands
  ASSERT_TRUE(second->Attached()) << second->Output();
  second->Type(kDetach);
  EXPECT_EQ(second->Exit(), 0);
  const auto shown = testsupport::ScreenRows(ReadFile(node_ / "second.txt"));
  const auto caller = CallerScreen(CallerReceived());
  ASSERT_EQ(shown.size(), 25u);
  ASSERT_EQ(caller.size(), 25u);
  // The 23 text rows must agree; the last two rows are left out because the console has its status
  // line there.
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 23),
            std::vector<std::string>(caller.begin(), caller.begin() + 23));
  // a, b and the two codes of Up fill rows 0 to 3, so the c typed at the console is on row 4.
  EXPECT_EQ(shown[4], "key 63");
  // The first console chose this page with F2 and the second pressed no such key, so the choice
  // outlives the console that made it. rfind with position 0 tests for a prefix.
  EXPECT_EQ(shown[23].rfind("Voice#: ", 0), 0u) << shown[23];
  EXPECT_EQ(shown[24].rfind("Data #: ", 0), 0u) << shown[24];
  EXPECT_EQ(caller[23], "") << "the status line never reaches the caller";
  CallerTypes("q");
  EXPECT_EQ(DoorExit(), 0);
}

TEST_F(ConsoleOnANode, TheDoorsMenuOnTheConsoleAndAltLThere) {
  StartTheDoor();
  // Attaching before the menu is complete could give the console and the caller different screens
  // to compare.
  ASSERT_TRUE(WaitFor([&] { return CallerReceived().find("Your choice: ") != std::string::npos; }))
      << CallerReceived();
  auto first = Console("menu.txt");
  ASSERT_TRUE(first->Attached()) << first->Output();
  first->Type(kDetach);
  EXPECT_EQ(first->Exit(), 0);
  const auto shown = testsupport::ScreenRows(ReadFile(node_ / "menu.txt"));
  const auto caller = CallerScreen(CallerReceived());
  ASSERT_EQ(shown.size(), 25u);
  ASSERT_EQ(caller.size(), 25u);
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 23),
            std::vector<std::string>(caller.begin(), caller.begin() + 23));
  // No function key was pressed here, so this is the page shown at the start.
  EXPECT_EQ(shown[23].rfind("Test Caller of ", 0), 0u) << shown[23];
  EXPECT_EQ(shown[24].rfind("Security: ", 0), 0u) << shown[24];

  auto second = Console("second.txt");
  ASSERT_TRUE(second->Attached()) << second->Output();
  second->Type("\x1bl");  // Alt-L
  // The caller sends nothing, so the door's end comes from Alt-L alone.
  EXPECT_EQ(DoorExit(), 0);
  EXPECT_EQ(second->Exit(), 0);
  const std::string exitInfo = ReadFile(node_ / "EXITINFO.BBS");
  EXPECT_EQ(WordAt(exitInfo, 691), 0) << "security level";
  EXPECT_EQ(WordAt(exitInfo, 1293), 0) << "minutes left";
}

TEST_F(ConsoleOnANode, ASecondConsoleIsRefusedAndTheFirstSeesTheEnd) {
  StartDoor();
  auto first = Console("first.txt");
  ASSERT_TRUE(first->Attached()) << first->Output();
  auto second = Console("second.txt");
  // Exit status 1 tells a refusal from the 0 of a detach or of a door that ended.
  EXPECT_EQ(second->Exit(), 1);
  EXPECT_NE(second->Output().find("Another console is attached to this node."), std::string::npos)
      << second->Output();
  // The refused console must not have disturbed the first one, whose keys still arrive.
  first->Type("z");
  ASSERT_TRUE(Noted("key 7A"));
  CallerTypes("q");
  EXPECT_EQ(DoorExit(), 0);
  EXPECT_EQ(first->Exit(), 0);
  EXPECT_NE(first->Output().find("the door has ended"), std::string::npos) << first->Output();
  // 71 is the caller's q, the last key of all, so its row had to be sent before the door closed
  // the console.
  EXPECT_TRUE(testsupport::ScreenContains(ReadFile(node_ / "first.txt"), "key 71"))
      << "the last screen reached the console";
}

TEST_F(ConsoleOnANode, AConsoleKilledMidFrameLeavesTheDoorServingItsCaller) {
  StartDoor();
  auto first = Console("first.txt");
  ASSERT_TRUE(first->Attached()) << first->Output();
  // At one row for each key, 300 keys run far past the 25 rows of the screen.
  CallerTypes(std::string(300, 'x'));  // the screen scrolls while the console goes
  // Nothing is awaited between the keys and the kill, so the console can go while updates are
  // still being sent.
  first->Kill();
  CallerTypes("y");
  // The x keys are noted as 78, so 79 can only be the key sent after the kill.
  ASSERT_TRUE(Noted("key 79")) << "the caller is still served";
  auto second = Console("second.txt");
  // Attaching works only if the door has given up the dead console's place, since it takes one at
  // a time.
  ASSERT_TRUE(second->Attached()) << second->Output();
  second->Type(kDetach);
  EXPECT_EQ(second->Exit(), 0);
  EXPECT_TRUE(testsupport::ScreenContains(ReadFile(node_ / "second.txt"), "key 79"));
  CallerTypes("q");
  EXPECT_EQ(DoorExit(), 0);
}

TEST_F(ConsoleOnANode, TheShellIsRefusedAndAltLLocksTheCallerOut) {
  StartDoor();
  auto console = Console("screen.txt");
  ASSERT_TRUE(console->Attached()) << console->Output();
  console->Type("\x1bj");  // Alt-J
  EXPECT_TRUE(console->Shows("no DOS shell over the console")) << console->Output();
  console->Type("\x1bl");  // Alt-L
  EXPECT_EQ(DoorExit(), 0);
  EXPECT_EQ(console->Exit(), 0);
  EXPECT_NE(console->Output().find("the door has ended"), std::string::npos) << console->Output();
  const std::string notes = ReadFile(Notes());
  // 24 and 26 are the second codes of Alt-J and Alt-L, as 2D is for Alt-X. Their absence shows
  // that both keys were handled without reaching the program.
  EXPECT_EQ(notes.find("key 24"), std::string::npos) << notes;
  EXPECT_EQ(notes.find("key 26"), std::string::npos) << notes;
  const std::string exitInfo = ReadFile(node_ / "EXITINFO.BBS");
  EXPECT_EQ(WordAt(exitInfo, 691), 0) << "security level";
  EXPECT_EQ(WordAt(exitInfo, 1293), 0) << "minutes left";
}

TEST_F(ConsoleOnANode, TheSecurityPromptTakesTheConsolesKeys) {
  StartDoor();
  auto console = Console("screen.txt");
  ASSERT_TRUE(console->Attached()) << console->Output();
  console->Type("\x1bs");  // Alt-S
  ASSERT_TRUE(console->Shows("Enter new security: ")) << console->Output();
  console->Type("1");
  console->Type("2");
  console->Type("\r");
  CallerTypes("q");
  EXPECT_EQ(DoorExit(), 0);
  console->Exit();
  // Keys 1 and 2 became the number 12, stored as a word and not as text.
  EXPECT_EQ(WordAt(ReadFile(node_ / "EXITINFO.BBS"), 691), 12) << "security level";
}

}  // namespace
