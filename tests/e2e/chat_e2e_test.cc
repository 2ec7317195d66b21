// The sysop's chat through the real door: started with Alt-C at the sysop's terminal (a pty)
// and at an attached console, with the caller on a socket.  The caller's screen is what the
// kit's interpreter makes of the bytes the caller received.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/caller_screen.h"
#include "support/console_client.h"
#include "support/node.h"
#include "support/sysop_terminal.h"
#include "support/terminal.h"
#include "support/test_names.h"

namespace {

using namespace testsupport::names;
using testsupport::CallerCells;
using testsupport::CallerScreen;
using testsupport::ConsoleOnANode;
using testsupport::SysopTerminal;
using testsupport::WaitFor;

// Drives a live door from both ends, as its caller and as its sysop, and judges it by the bytes
// the caller received and the files left behind. A step is sent once the text that shows the door
// is ready for it has arrived. Replaying all received bytes gives the screen as it stands, so a
// snapshot from before the chat can be compared with one from after it. Log, wall and bulletins
// are read last. The literal below is split because "\x1bc" would be read as one hex escape.
constexpr char kAltC[] = "\x1b" "c";
constexpr char kDetach[] = "\x1d";  // Ctrl-] leaves the console
constexpr char kChatStart[] = "Sysop breaking in for a chat:";
constexpr char kChatEnd[] = "Sysop chat mode ended";
// Its arrival is taken as the sign that the menu is drawn, so the menu snapshots are made right
// after it.
constexpr char kMenuPrompt[] = "Your choice: ";

// The caller types it as one line; it is wider than the screen.
constexpr char kLongLine[] =
    "Words that run past the right edge of the screen wrap at the last space; the word that was "
    "cut goes down whole";
// The first row has 76 characters; a space and "word" would make 81, so on 80 columns the whole
// word moves down and the space at the break is dropped.
const std::vector<std::string> kLongLineRows = {
    "Words that run past the right edge of the screen wrap at the last space; the",
    "word that was cut goes down whole"};

// Takes rows 0 to 22, so what stands below them plays no part in a comparison. The rows passed in
// must number at least 23.
std::vector<std::string> TextWindow(const std::vector<std::string>& rows) {
  return {rows.begin(), rows.begin() + 23};
}

// The rows of a caller's screen from the row that holds `first`, as many as `count`.
std::vector<std::string> RowsFrom(const std::vector<std::string>& rows, const std::string& first,
                                  std::size_t count) {
  // The row must equal the text completely, and the first such row wins.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // The end is clamped to the screen: asking for 5 rows from row 22 of 25 gives 3.
    if (rows[r] == first) return {rows.begin() + r, rows.begin() + std::min(rows.size(), r + count)};
  }
  // No match gives an empty list, which makes the caller's comparison fail with a readable
  // message.
  return {};
}

// The colour of the first cell of the caller's screen row that starts with text.
int ColourOfRow(const std::string& received, const std::string& text) {
  const testsupport::CallerView view = CallerCells(received);
  // Cells lie in one flat array, row after row, so column c of row r is at r * kScreenColumns + c.
  // Only as many columns as the text has are compared, and the rest of the row may hold anything.
  for (int r = 0; r < platform::kScreenRows; ++r) {
    std::string row;
    for (std::size_t c = 0; c < text.size(); ++c) {
      row += static_cast<char>(view.cells[static_cast<std::size_t>(r * platform::kScreenColumns) + c].character);
    }
    if (row == text) return view.cells[static_cast<std::size_t>(r * platform::kScreenColumns)].attribute;
  }
  // Matches neither colour the test expects, so a row that is not there fails the check.
  return -1;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The door's log has the chat's start before its end, and the wall kept nothing of it.
void ExpectLoggedAndNotOnTheWall(const testsupport::Node& node) {
  const std::string log = ReadFile(node / "RA.LOG");
  const std::size_t started = log.find("Sysop chat started.\r\n");
  const std::size_t ended = log.find("Sysop chat ended.\r\n");
  EXPECT_NE(started, std::string::npos) << log;
  // A missing end is npos, the largest value there is, and would pass the order check that
  // follows, so presence is checked on its own.
  EXPECT_NE(ended, std::string::npos) << log;
  EXPECT_LT(started, ended);
  // "Hello" opens a line the caller typed in the chats of both tests that come here, so it stands
  // for the whole chat.
  EXPECT_EQ(ReadFile(node.doorDir() + "/Q-Rolv.dat").find("Hello"), std::string::npos);
  for (const char* bulletin : {"BULL.ANS", "BULL.ASC"}) {
    EXPECT_EQ(ReadFile(node / bulletin).find("Hello"), std::string::npos) << bulletin;
  }
}

TEST(SysopChat, AtTheSysopsTerminalBothSidesTypeAndEscBringsTheMenuBack) {
  SysopTerminal door;
  testsupport::MakeNode(door.node_, {"--speed", "38400", "--com", "1", "--ansi"});
  door.Launch(true, {}, true);
  ASSERT_TRUE(door.CallerGot(kMenuPrompt));
  const auto menu = TextWindow(CallerScreen(door.CallerReceived()));
  door.Type(kAltC);
  ASSERT_TRUE(door.CallerGot(kChatStart)) << testing::PrintToString(door.CallerReceived());
  const std::string hello = "Hello sysop\r";
  ASSERT_EQ(write(door.caller_, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  // Each side's line is awaited before the other side types, which fixes the order of the rows
  // checked later.
  ASSERT_TRUE(door.CallerGot("Hello sysop"));
  door.Type("Hi there\r");
  ASSERT_TRUE(door.CallerGot("Hi there"));
  const std::string longLine = kLongLine;
  // No return is sent, so the wrap comes from the width alone.
  ASSERT_EQ(write(door.caller_, longLine.data(), longLine.size()), static_cast<ssize_t>(longLine.size()));
  // This text lies wholly on the second row, so the wrap cannot split it in the received bytes.
  ASSERT_TRUE(door.CallerGot("cut goes down whole"));

  // One copy serves both the rows and the colours, so they describe the same moment.
  const std::string chat = door.CallerReceived();
  const auto rows = CallerScreen(chat);
  EXPECT_EQ(RowsFrom(rows, kChatStart, 5),
            (std::vector<std::string>{kChatStart, "", "Hello sysop", "Hi there", kLongLineRows[0]}))
      << testing::PrintToString(rows);
  EXPECT_EQ(RowsFrom(rows, kLongLineRows[0], 2), kLongLineRows) << testing::PrintToString(rows);
  EXPECT_EQ(ColourOfRow(chat, "Hello sysop"), 11) << "the caller's colour";
  EXPECT_EQ(ColourOfRow(chat, "Hi there"), 14) << "the sysop's colour";

  door.Type("\x1b");
  ASSERT_TRUE(door.CallerGot(kChatEnd));
  // The end message may arrive before the restored screen is complete, so the comparison is
  // repeated until it holds or the wait runs out.
  EXPECT_TRUE(WaitFor([&] { return TextWindow(CallerScreen(door.CallerReceived())) == menu; }))
      << testing::PrintToString(CallerScreen(door.CallerReceived()));
  // The menu takes its keys again.
  bool left = false;
  // A Q that meets the menu still being drawn is used up by it, so it is sent again, up to 20
  // times. The loop stops at the farewell, before a write could meet a closed line.
  for (int i = 0; i < 20 && !left; ++i) {
    ASSERT_EQ(write(door.caller_, "Q", 1), 1);
    left = door.CallerGot("Tamrick Software", 80);
  }
  EXPECT_TRUE(left);
  EXPECT_EQ(door.AwaitExit(), 0);
  // Comes after the door's exit, when it can write no more to these files.
  ExpectLoggedAndNotOnTheWall(door.node_);
}

// The caller is half through a line of a message when the sysop breaks in; after the chat the
// editor's screen is back and the line goes on where the cursor was, in the editor's colour.
TEST(SysopChat, TheEditorComesBackIntactAndTheMessageGoesOn) {
  SysopTerminal door;
  testsupport::MakeNode(door.node_, {"--speed", "38400", "--com", "1", "--ansi"});
  door.Launch(true, {}, true);
  ASSERT_TRUE(door.CallerGot(kMenuPrompt));
  bool editing = false;
  for (int i = 0; i < 20 && !editing; ++i) {  // a key that ends the menu's display chooses nothing
    ASSERT_EQ(write(door.caller_, "W", 1), 1);
    editing = door.CallerGot("Which Color do you want to use for your message? ", 80);
  }
  ASSERT_TRUE(editing);
  ASSERT_EQ(write(door.caller_, "12\r", 3), 3);
  ASSERT_TRUE(door.CallerGot("Press Escape to stop editing."));
  // No return here: the line stays open and the cursor stands after the r.
  ASSERT_EQ(write(door.caller_, "Hello wor", 9), 9);
  ASSERT_TRUE(door.CallerGot("wor"));
  const auto editor = TextWindow(CallerScreen(door.CallerReceived()));
  door.Type(kAltC);
  ASSERT_TRUE(door.CallerGot(kChatStart));
  // This word is not in the message, so the last check can tell the chat from the saved text,
  // which itself holds "Hello".
  ASSERT_EQ(write(door.caller_, "Chatting\r", 9), 9);
  ASSERT_TRUE(door.CallerGot("Chatting"));
  door.Type("\x1b");
  ASSERT_TRUE(door.CallerGot(kChatEnd));
  EXPECT_TRUE(WaitFor([&] { return TextWindow(CallerScreen(door.CallerReceived())) == editor; }))
      << testing::PrintToString(CallerScreen(door.CallerReceived()));
  // A d has already arrived, in "ended" for one, so the search for the new one starts at the bytes
  // received from here on.
  const std::size_t back = door.CallerReceived().size();
  ASSERT_EQ(write(door.caller_, "ld", 2), 2);
  ASSERT_TRUE(WaitFor([&] { return door.CallerReceived().find('d', back) != std::string::npos; }));
  const std::string typed = door.CallerReceived();
  const auto rows = CallerScreen(typed);
  std::size_t row = 0;
  while (row < rows.size() && rows[row].find("Hello wor") == std::string::npos) ++row;
  // Guards the indexing below: without a match, row equals rows.size().
  ASSERT_LT(row, rows.size());
  EXPECT_NE(rows[row].find("Hello world"), std::string::npos) << rows[row];
  const testsupport::CallerView view = CallerCells(typed);
  // Flat index of the H. The d is 10 cells on, typed after the chat, while the H was typed before
  // it.
  const std::size_t at = row * platform::kScreenColumns + rows[row].find("Hello world");
  EXPECT_EQ(view.cells[at + 10].attribute, view.cells[at].attribute) << "the d in the editor's colour";
  ASSERT_EQ(write(door.caller_, "\x1b", 1), 1);
  ASSERT_TRUE(door.CallerGot("Save This Message? (Y/n)"));
  ASSERT_EQ(write(door.caller_, "Y", 1), 1);
  // The save is awaited before quitting, and it also means the bulletin has content when the chat
  // is looked for in it.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(door.node_ / "BULL.ASC").find("Hello world") != std::string::npos; }));
  bool left = false;
  for (int i = 0; i < 20 && !left; ++i) {
    ASSERT_EQ(write(door.caller_, "Q", 1), 1);
    left = door.CallerGot("Back to the BBS now", 80);
  }
  EXPECT_EQ(door.AwaitExit(), 0);
  EXPECT_EQ(ReadFile(door.node_ / "BULL.ASC").find("Chatting"), std::string::npos) << "the chat is not on the wall";
}

// Alt-C inside the chat ends it and starts no second one.
TEST_F(ConsoleOnANode, AChatFromTheConsoleEndsWithEscAltCOrWhenTheConsoleLeaves) {
  StartTheDoor();
  ASSERT_TRUE(WaitFor([&] { return CallerReceived().find(kMenuPrompt) != std::string::npos; }));
  const auto menu = TextWindow(CallerScreen(CallerReceived()));
  struct Case {
    const char* what;
    const char* ending;  // typed at the console
  };
  // All three endings run against one door, so each later round also shows that a chat can start
  // again after the ending before it.
  for (const Case& c : {Case{"Esc", "\x1b"}, Case{"Alt-C again", kAltC}, Case{"the console detaches", kDetach}}) {
    SCOPED_TRACE(c.what);
    // Earlier rounds left the same texts in the received bytes, so this round's searches start
    // here.
    const std::size_t before = CallerReceived().size();
    auto console = Console("chat.txt");
    ASSERT_TRUE(console->Attached()) << console->Output();
    console->Type(kAltC);
    ASSERT_TRUE(WaitFor([&] { return CallerReceived().find(kChatStart, before) != std::string::npos; }));
    EXPECT_TRUE(console->Shows(kChatStart)) << console->Output();
    CallerTypes("Hello sysop\r");
    EXPECT_TRUE(console->Shows("Hello sysop")) << console->Output();
    console->Type("Hi there\r");
    ASSERT_TRUE(WaitFor([&] { return CallerReceived().find("Hi there", before) != std::string::npos; }));
    // Only this round's bytes are replayed, so rows of an earlier chat cannot match.
    const std::string chat = CallerReceived().substr(before);
    EXPECT_EQ(RowsFrom(CallerScreen(chat), kChatStart, 4),
              (std::vector<std::string>{kChatStart, "", "Hello sysop", "Hi there"}));
    console->Type(c.ending);
    ASSERT_TRUE(WaitFor([&] { return CallerReceived().find(kChatEnd, before) != std::string::npos; }));
    // Here everything received is replayed, and each round must return to the one menu taken
    // before the first chat.
    EXPECT_TRUE(WaitFor([&] { return TextWindow(CallerScreen(CallerReceived())) == menu; }))
        << testing::PrintToString(CallerScreen(CallerReceived()));
    // In the third case the ending has already detached the console. Making a string compares the
    // characters, not the pointers.
    if (std::string(c.ending) != kDetach) console->Type(kDetach);
    // The console must be gone before the next round attaches its own.
    EXPECT_EQ(console->Exit(), 0);
  }
  CallerTypes("Q");
  EXPECT_EQ(DoorExit(), 0);
  ExpectLoggedAndNotOnTheWall(node_);
  const std::string log = ReadFile(node_ / "RA.LOG");
  // One start for each case: had the second Alt-C opened another chat, there would be 4.
  EXPECT_EQ(Count(log, "Sysop chat started."), 3) << log;
  EXPECT_EQ(Count(log, "Sysop chat ended."), 3) << log;
}

}  // namespace
