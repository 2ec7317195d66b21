// The field editor, display files and stop keys in-process: keys are queued as the local
// keyboard's codes, and what the door shows is read from the local screen.
#include "kit/terminal/line_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/session/bbs_files.h"
#include "kit/session/language.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/output_fixture.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/text_device.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/screen_state.h"
#include "support/node.h"

namespace kit {
namespace {

// An extended key travels in the key queue as a NUL followed by its scan code, so Ext(71) is the
// two bytes 0 and 71. The braces build the string from a list of characters; a string made from a
// plain "\0" literal would stop at the NUL and lose the key.
std::string Ext(std::uint8_t scan) { return std::string{'\0', static_cast<char>(scan)}; }
const std::string kHome = Ext(71), kEnd = Ext(79), kLeft = Ext(75), kRight = Ext(77),
                  kUp = Ext(72), kDown = Ext(80), kShiftTab = Ext(15), kIns = Ext(82),
                  kDel = Ext(83), kCtrlLeft = Ext(115), kCtrlRight = Ext(116), kF1 = Ext(59);

// The screen row (1-based) from column `from` (1-based), trailing blanks removed.
std::string ScreenRow(int row, int from = 1) {
  // Cells lie row after row, so with 80 columns ScreenRow(6, 10) starts at index 5 * 80 + 9 = 409.
  // A row of nothing but blanks comes back as "", which the tests compare with "nothing shown";
  // blanks at the end of a text can therefore not be checked this way.
  std::string text;
  const auto& cells = platform::ScreenMemory();
  for (int c = from - 1; c < platform::kScreenColumns; ++c) {
    text += static_cast<char>(cells[static_cast<std::size_t>((row - 1) * platform::kScreenColumns + c)].character);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string ScreenText() {
  std::string all;
  for (int row = 1; row <= platform::kScreenRows; ++row) all += ScreenRow(row) + "\n";
  return all;
}

// A local session with the kit started; keys come from the local key queue only.
class LineInputKeys : public ::testing::Test {
 protected:
  // The shared state is reset before the session values are set, so nothing from an earlier test
  // remains under them. The screen length of 24 is what makes a paged display ask after 23 lines,
  // unless a test sets another.
  void SetUp() override {
    testing_output::FreshOutputState();
    session.KitStarted = true;
    session.LocalMode = true;
    session.AnsiEnabled = true;
    session.exitInfo.Set(ExitInfoRecord::screenLength, 24);
  }
  // The channels are restored here for every test, also for one that bound them and left early at
  // a failed assertion.
  void TearDown() override {
    RestoreStandardChannels();
    testing_output::FreshOutputState();
  }
  // The queue is replaced, not added to, so keys that one case left over cannot reach the next.
  static void Keys(const std::string& codes) { keyboard.LocalKeyBuffer = codes; }
};

// ---- EditField ----

const CharSet kTypeable = CharRange(32, 255);
// Up and Down come out of the editor as 1 and 2, Enter as 13 and Esc as 27. The rows for Up and
// Down need no exits of their own because 1 and 2 are already in this set.
const CharSet kEditorExits = CharsOf("\x01\x02\r\x1b");

// Runs the editor once per row on a 60-column field and compares its result code, the text, the
// keys left over and, where given, the cursor. The set of exits decides whether a key at the edge
// of the field ends the edit or is absorbed.
TEST_F(LineInputKeys, EditFieldKeys) {
  struct Case {
    const char* what;
    std::string text;
    std::string keys;
    std::string exits;  // "" for the message editor's exits
    std::string want;
    std::uint8_t result;
    // 0 is the field's first column and 60 the place just after its last one. A row without a
    // value skips the check of the screen as well.
    std::optional<int> cursor;  // the cursor's column relative to the field, when checked
  };
  const std::string sixty(60, 'a');
  // Eight steps right from Home put the cursor on the "r" of "hello world". Ctrl-Left goes back to
  // offset 6, the "w", so typing 1 gives "hello 1world" with the cursor at 7; a second Ctrl-Left
  // goes to offset 0.
  std::string kRights8;
  for (int i = 0; i < 8; ++i) kRights8 += kRight;
  // The cursor starts behind the text in insert mode: with "word", Left moves it from 4 to 3 and x
  // goes in before the "d", giving "worxd" and cursor 4. In the Ctrl-Right row the stops are
  // offset 4, then 10 (the 1 has moved the third word by one), then the end at 16, where the 3
  // leaves the cursor at 17.
  const std::vector<Case> cases = {
      {"a first letter replaces the text", "word", "x\r", "", "x", 13, 1},
      {"a cursor key first keeps it; insert mode", "word", kLeft + "x\r", "", "worxd", 13, 4},
      {"Home and End", "abc", kHome + "X" + kEnd + "Y\r", "", "XabcY", 13, 5},
      {"a full field in insert mode beeps", sixty, kEnd + "y\r", "", sixty, 13, 60},
      {"overwrite mode at the end grows the text", "ab", kIns + "c\r", "", "abc", 13, 3},
      {"overwrite mode replaces", "abcd", kHome + kIns + "XY\r", "", "XYcd", 13, 2},
      {"Ctrl-V toggles insert too", "abcd", kHome + "\x16X\r", "", "Xbcd", 13, 1},
      {"Backspace", "abcd", kLeft + "\b\r", "", "abd", 13, 2},
      {"Backspace at the start", "abcd", kHome + "\b\r", "", "abcd", 13, 0},
      {"Delete", "abcd", kHome + kDel + "\r", "", "bcd", 13, 0},
      {"Delete at the end", "abcd", kDel + "\r", "", "abcd", 13, 4},
      {"Ctrl-Y", "abcd", "\x19\r", "", "", 13, 0},
      {"Ctrl-Left from inside the second word", "hello world", kHome + kRights8 + kCtrlLeft + "1\r", "",
       "hello 1world", 13, 7},
      {"Ctrl-Left twice", "hello world", kHome + kRights8 + kCtrlLeft + kCtrlLeft + "2\r", "",
       "2hello world", 13, 1},
      {"Ctrl-Right to the next word, then the end", "one two  three",
       kHome + kCtrlRight + "1" + kCtrlRight + "2" + kCtrlRight + "3\r", "", "one 1two  2three3", 13, 17},
      {"the 60th letter gives 6 when it is an exit", std::string(59, 'a'), kEnd + "z", "\x06",
       std::string(59, 'a') + "z", 6, 60},
      {"the 60th letter goes on otherwise", std::string(59, 'a'), kEnd + "z\r", "", std::string(59, 'a') + "z", 13, 60},
      {"Left at the start gives 4 when it is an exit", "ab", kHome + kLeft, "\x04", "ab", 4, 0},
      {"Left at the start does nothing otherwise", "ab", kHome + kLeft + "x\r", "", "xab", 13, 1},
      {"Right at the end gives 5", "ab", kRight, "\x05", "ab", 5, 2},
      {"Up, Down and Shift-Tab", "ab", kUp, "", "ab", 1, std::nullopt},
      {"Down", "ab", kDown, "", "ab", 2, std::nullopt},
      {"Shift-Tab", "ab", kShiftTab, "\x03", "ab", 3, std::nullopt},
      {"another extended key is 0", "ab", kF1, std::string(1, '\0'), "ab", 0, std::nullopt},
      // A caller's NUL and a byte 1 to 5 must not pass for Up, Down and the like.
      {"a scan code of 2 is another extended key", "ab", Ext(2), std::string("\0\x02", 2), "ab", 0, std::nullopt},
      {"a text longer than the field is cut", std::string(70, 'b'), "\r", "", std::string(60, 'b'), 13, 60},
      {"Esc", "ab", "\x1b", "", "ab", 27, std::nullopt},
      {"a control key outside the set is refused", "ab", "\x05\r", "", "ab", 13, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A clean screen keeps a longer text of the row before from showing behind a shorter one.
    platform::ResetScreen();
    MoveCursor(10, 6);
    Keys(c.keys);
    std::string text = c.text;
    // A row's exits are added to the editor's own, so Enter and Esc still end the edit. The row
    // for the NUL exit works because a string of one NUL is not empty.
    const CharSet exits = c.exits.empty() ? kEditorExits : (kEditorExits | CharsOf(c.exits));
    EXPECT_EQ(EditField(text, 60, kTypeable, exits, ' '), c.result);
    EXPECT_EQ(text, c.want);
    // The edit has to end on exactly the last queued key. In the row where the 60th letter gives
    // 6, no Enter follows, so the result must come from the "z" itself.
    EXPECT_TRUE(keyboard.LocalKeyBuffer.empty()) << "keys left: " << keyboard.LocalKeyBuffer.size();
    if (c.cursor) {
      EXPECT_EQ(CursorColumn(), 10 + *c.cursor);
      EXPECT_EQ(CursorRow(), 6);
      EXPECT_EQ(ScreenRow(6, 10), c.want) << "the field shows the text";
    }
  }
}

// End comes first so that the next character adds to "ab" and does not replace it. The backquote
// lies within 32 to 255 and so is in the typeable set, yet it must not enter the text: the "x"
// after it lands directly behind "ab".
TEST_F(LineInputKeys, EditFieldShowsTheTextOverTheFieldAndKeepsTheCodeCharacterOut) {
  BindDoorChannels();
  MoveCursor(5, 3);
  Keys(kEnd + "`x\r");
  std::string text = "ab";
  EXPECT_EQ(EditField(text, 10, kTypeable, kEditorExits, ' '), 13);
  EXPECT_EQ(text, "abx");
  EXPECT_EQ(ScreenRow(3, 5), "abx");
}

// ---- Stop keys ----

TEST_F(LineInputKeys, StopKeyPressed) {
  // One call looks at no more than one key, so `left` shows whether that key was kept or dropped.
  struct Case {
    const char* what;
    std::string armed;
    std::string queued;
    bool pressed;
    std::string left;  // what stays queued
  };
  // With "sS" armed, "ax" loses only its "a". F1 followed by "s" gives false although "s" is a
  // stop key: the call used up both bytes of F1, and the "s" waits for the next call. A NUL at the
  // front of the armed set means the stop has already happened, so the answer is true with no key
  // queued.
  const Case cases[] = {
      {"no set: a waiting key counts and stays", "", "a", true, "a"},
      {"no set, no key", "", "", false, ""},
      {"a stop key stays at the front", "sS", "Sx", true, "Sx"},
      {"another key is dropped", "sS", "ax", false, "x"},
      {"an extended key is dropped whole", "sS", kF1 + "s", false, "s"},
      {"the stopped mark", std::string("\0sS", 3), "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The field is assigned directly because one row needs the leading NUL of the stopped state,
    // which is not a key to arm.
    lineInput.StopKeys = c.armed;
    Keys(c.queued);
    EXPECT_EQ(StopKeyPressed(), c.pressed);
    EXPECT_EQ(keyboard.LocalKeyBuffer, c.left);
  }
}

// Unlike StopKeyPressed, which leaves a stop key at the front of the queue, the wait takes it: "a"
// and "b" are dropped, "S" is returned, and both the queue and the armed set end up empty.
TEST_F(LineInputKeys, WaitStopKeyPassesOtherKeysAndDisarms) {
  SetStopKeys("sS");
  Keys("abS");
  EXPECT_EQ(WaitStopKey(), 'S');
  EXPECT_TRUE(lineInput.StopKeys.empty());
  EXPECT_TRUE(keyboard.LocalKeyBuffer.empty());
}

// ---- DisplayFile ----

class DisplayFiles : public LineInputKeys {
 protected:
  void SetUp() override {
    LineInputKeys::SetUp();
    for (const char* d : {"text", "prog", "cur", "conf", "cur/sub"}) testsupport::MakeDirectory(dir_ / d);
    language.record.Set(LanguageRecord::textPath, dir_ / "text");  // no backslash: one is added
    session.ProgramDir = dir_ / "prog/";
    session.config.Set(ConfigRecord::textDir, dir_ / "conf");
    // The current directory belongs to the whole process, so it is saved before the change and put
    // back in TearDown, before the temporary directory goes away with the fixture.
    previous_ = platform::CurrentDirectory();
    ASSERT_TRUE(platform::ChangeDirectory(dir_ / "cur"));
  }
  void TearDown() override {
    platform::ChangeDirectory(previous_);
    LineInputKeys::TearDown();
  }
  // Each file holds its own place, so the screen tells which one was sent.
  void Put(const std::string& relative) { testsupport::WriteFile(dir_ / relative, "<" + relative + ">"); }
  // Reads the top row only, so a test has to reset the screen before each display whose result it
  // checks here.
  std::string Shown() const { return ScreenRow(1); }

  testsupport::TempDir dir_{testsupport::ShortPaths{}};  // the text path is a 60-character field
  std::string previous_;
};

// The places are tried in the order text path, program directory, current directory, configured
// text directory, and last the bare name. The place outranks the form: an .ASC in the text path
// wins over an .ANS in the program directory. A name that has a dot or a path skips this search
// and is opened as given.
TEST_F(DisplayFiles, SearchFindsTheBestFormInOrder) {
  enum Emulation { kPlain, kAnsi, kAvatar, kRip };
  struct Case {
    const char* what;
    Emulation emulation;
    std::vector<std::string> files;
    std::string name;
    std::string shown;  // "" when nothing is found
  };
  // An .RDU can be given up again. A plain caller needs an .ASC beside it, and a RIP caller with
  // an .RDU but no .RIP in the text path goes on to the program directory's .ANS.
  const Case cases[] = {
      {"only the program directory's .ANS", kAnsi, {"prog/MENU.ANS"}, "MENU", "<prog/MENU.ANS>"},
      {"the text path comes first", kAnsi, {"text/MENU.ANS", "prog/MENU.ANS"}, "MENU", "<text/MENU.ANS>"},
      {"a plain caller gives up a .RDU without its .ASC", kPlain, {"text/MENU.RDU", "prog/MENU.ASC"}, "MENU",
       "<prog/MENU.ASC>"},
      {"a plain caller takes the .ASC beside it", kPlain, {"text/MENU.RDU", "text/MENU.ASC"}, "MENU",
       "<text/MENU.ASC>"},
      {"an ANSI caller keeps the .RDU", kAnsi, {"text/MENU.RDU", "text/MENU.ASC"}, "MENU", "<text/MENU.RDU>"},
      {"AVATAR before ANSI", kAvatar, {"text/MENU.ANS", "text/MENU.AVT"}, "MENU", "<text/MENU.AVT>"},
      {"a plain caller never gets .ANS", kPlain, {"prog/MENU.ANS", "conf/MENU.ASC"}, "MENU", "<conf/MENU.ASC>"},
      {"the text path's .ASC before the program's .ANS", kAnsi, {"text/MENU.ASC", "prog/MENU.ANS"}, "MENU",
       "<text/MENU.ASC>"},
      {"RIP", kRip, {"text/MENU.RIP", "text/MENU.ANS"}, "MENU", "<text/MENU.RIP>"},
      {"a failed .RIP drops the .RDU", kRip, {"text/MENU.RDU", "prog/MENU.ANS"}, "MENU", "<prog/MENU.ANS>"},
      {"the current directory", kAnsi, {"cur/MENU.ASC"}, "MENU", "<cur/MENU.ASC>"},
      {"the configured text directory", kAvatar, {"conf/MENU.AVT"}, "MENU", "<conf/MENU.AVT>"},
      {"the bare name last", kAnsi, {"cur/MENU"}, "MENU", "<cur/MENU>"},
      {"letter case does not matter", kAnsi, {"prog/menu.ans"}, "MENU", "<prog/menu.ans>"},
      {"the name as spelled before another letter case", kAnsi, {"prog/menu.ans", "prog/MENU.ANS"}, "MENU",
       "<prog/MENU.ANS>"},
      {"a directory of the name is no display file", kAnsi, {"text/MENU.ANS/", "prog/MENU.ANS"}, "MENU",
       "<prog/MENU.ANS>"},
      {"a name with a dot is opened as it is", kAnsi, {"cur/MENU.TXT", "cur/MENU.TXT.ANS"}, "MENU.TXT",
       "<cur/MENU.TXT>"},
      {"a name with a path is opened as it is", kAnsi, {"cur/sub/MENU", "cur/sub/MENU.ANS"}, "sub/MENU",
       "<cur/sub/MENU>"},
      {"a name with a dot gets no extension", kAnsi, {"cur/MENU.TXT.ANS"}, "MENU.TXT", ""},
      {"nothing", kAnsi, {"prog/OTHER.ANS"}, "MENU", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_ / "text");
    std::filesystem::remove_all(dir_ / "prog");
    std::filesystem::remove_all(dir_ / "conf");
    std::filesystem::remove_all(dir_ / "cur");
    for (const char* d : {"text", "prog", "conf", "cur/sub"}) testsupport::MakeDirectory(dir_ / d);
    // The directory the process stood in has just been removed, and the new one of the same name
    // is a different directory, so it has to be entered again before a relative name can find
    // anything. It came back as the parent of "cur/sub".
    ASSERT_TRUE(platform::ChangeDirectory(dir_ / "cur"));
    // A name ending in "/" becomes a directory, so a row can put one where a display file would be
    // looked for.
    for (const std::string& f : c.files) f.ends_with('/') ? testsupport::MakeDirectory(dir_ / f) : Put(f);
    // A RIP caller also has ANSI on, which lets it fall back to an .ANS; the AVATAR rows run with
    // ANSI off.
    session.AnsiEnabled = c.emulation == kAnsi || c.emulation == kRip;
    session.AvatarEnabled = c.emulation == kAvatar;
    session.exitInfo.Set(ExitInfoRecord::ripMode, c.emulation == kRip);
    platform::ResetScreen();
    lineInput.DisplayActive = false;
    const std::uint8_t result = DisplayFile(c.name, "", false);
    EXPECT_EQ(result, c.shown.empty() ? kDisplayNotFound : kDisplayShown);
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_FALSE(lineInput.DisplayActive);
  }
}

// 60 numbered lines.
std::string NumberedLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

// A page is one line less than the screen length: 24 gives 23 lines, and one Y brings the total to
// 46. A length of 10 gives 9. A length of 1 would make pages of no lines, and like 0 it turns
// paging off.
TEST_F(DisplayFiles, PagedDisplayAsksAfterAScreenfulOfLines) {
  struct Case {
    const char* what;
    int screenLength;
    std::string keys;
    std::uint8_t result;
    int lastShown;  // the last line of the file on the screen
  };
  const Case cases[] = {
      {"N after the first page", 24, "N", kDisplayStopped, 23},
      {"Y shows one more page", 24, "yN", kDisplayStopped, 46},
      {"Enter is Y", 24, "\rN", kDisplayStopped, 46},
      {"other keys and extended keys ask again", 24, "x" + kF1 + "N", kDisplayStopped, 23},
      {"= shows the rest without stopping", 24, "=", kDisplayShown, 60},
      {"a shorter screen", 10, "N", kDisplayStopped, 9},
      {"a screen length of 0 is not paged", 0, "", kDisplayShown, 60},
      {"nor is 1", 1, "", kDisplayShown, 60},
  };
  Put("prog/LONG.ASC");
  testsupport::WriteFile(dir_ / "prog/LONG.ASC", NumberedLines(60));
  BindDoorChannels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ResetScreen();
    session.exitInfo.Set(ExitInfoRecord::screenLength, static_cast<std::uint16_t>(c.screenLength));
    Keys(c.keys);
    EXPECT_EQ(DisplayFile("LONG", "", true), c.result);
    // Earlier lines may have scrolled away, so only the end is checked: the last expected line is
    // on the screen and the one after it is not.
    const std::string screen = ScreenText();
    EXPECT_NE(screen.find("line " + std::to_string(c.lastShown) + "\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("line " + std::to_string(c.lastShown + 1) + "\n"), std::string::npos) << screen;
    EXPECT_TRUE(keyboard.LocalKeyBuffer.empty());
    EXPECT_FALSE(lineInput.DisplayActive);
    EXPECT_TRUE(lineInput.StopKeys.empty());
  }
}

TEST_F(DisplayFiles, ALongFileArrivesWholeAcrossItsReadBlocks) {
  // The file's read blocks end a few lines before its end: those lines are on the screen.
  std::string text;
  // At about 11 bytes a line, the 150 bytes past 65536 are some 14 lines. That puts the place
  // where a 64 KB block ends inside the last 24 lines, the ones that can still be read from the
  // screen.
  int lines = 0;
  while (text.size() < 65536 + 150) text += "line " + std::to_string(++lines) + "\r\n";
  testsupport::WriteFile(dir_ / "prog/LONG.ASC", text);
  for (const bool paged : {false, true}) {
    SCOPED_TRACE(paged ? "paged, non-stop" : "unpaged");
    platform::ResetScreen();
    Keys(paged ? "=" : "");
    EXPECT_EQ(DisplayFile("LONG", "", paged), kDisplayShown);
    // The last line ends in CR LF, which leaves the cursor on row 25 and the final 24 lines on
    // rows 1 to 24: row 24 holds line number `lines`, row 1 holds `lines` - 23.
    for (int row = 1; row <= 24; ++row) {
      EXPECT_EQ(ScreenRow(row), "line " + std::to_string(lines - 24 + row)) << row;
    }
  }
}

TEST_F(DisplayFiles, KeysThatEndADisplay) {
  testsupport::WriteFile(dir_ / "prog/SHORT.ASC", "short file\r\n");
  struct Case {
    const char* what;
    std::string stopKeys;
    std::string typed;
    bool nested;
    std::uint8_t result;
    std::string left;  // keys still queued afterwards
  };
  // Without stop keys the first key is the result and the rest are thrown away: "xyz" gives 'x'
  // and an empty queue. With "sS" armed, the "a" of "as" is dropped and 's' is the result. A
  // nested display touches none of the keys.
  const Case cases[] = {
      {"no key", "", "", false, kDisplayShown, ""},
      {"a key typed during a display without stop keys is its result", "", "xyz", false, 'x', ""},
      {"a stop key ends it", "sS", "as", false, 's', ""},
      {"keys outside the set are dropped", "sS", "ab", false, kDisplayShown, ""},
      {"a nested display leaves the keys to the outer one", "", "xyz", true, kDisplayShown, "xyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lineInput = LineInputState{};
    // Setting the flag beforehand stands for an outer display in progress. The call must leave it
    // as it found it, or the outer display would lose its own state.
    lineInput.DisplayActive = c.nested;
    Keys(c.typed);
    EXPECT_EQ(DisplayFile("SHORT", c.stopKeys, false), c.result);
    EXPECT_EQ(keyboard.LocalKeyBuffer, c.left);
    EXPECT_EQ(lineInput.DisplayActive, c.nested);
    EXPECT_TRUE(lineInput.StopKeys.empty());
  }
}

// The file prints one x and then calls itself by name, so the number of x's is the number of
// displays that ran: eight, after which the next is refused. The outermost call still reports the
// file as shown, and the depth has to be back at 0 for later displays.
TEST_F(DisplayFiles, AFileThatShowsItselfStopsAtALimitedDepth) {
  testsupport::WriteFile(dir_ / "prog/LOOP.ASC", "x\x0b!LOOP|");
  BindDoorChannels();  // the file code works only through the door's device
  EXPECT_EQ(DisplayFile("LOOP", "", false), kDisplayShown);
  RestoreStandardChannels();
  EXPECT_EQ(ScreenRow(1), "xxxxxxxx");
  EXPECT_FALSE(lineInput.DisplayActive);
  EXPECT_EQ(lineInput.displayDepth, 0);
}

// A display file shown again is kept from its first showing only while it stays as it was:
// a file rewritten in its place, one put in its place, and a link at its name all show what
// they hold now.
TEST_F(DisplayFiles, AFileShownAgainShowsWhatItHoldsNow) {
  // All four contents are five bytes long, so a comparison of sizes alone could not notice any of
  // the changes.
  testsupport::WriteFile(dir_ / "prog/MENU.ANS", "<one>");
  testsupport::WriteFile(dir_ / "other.ANS", "<lnk>");
  // Only a file settled for two seconds is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string shown;
  };
  // The steps build on each other and must run in this order. The second one shows the file again
  // unchanged, and each later one replaces what the step before it left under the same name.
  const Step steps[] = {
      {"first", [] {}, "<one>"},
      {"unchanged", [] {}, "<one>"},
      {"rewritten in place", [this] { testsupport::WriteFile(dir_ / "prog/MENU.ANS", "<two>"); }, "<two>"},
      {"another file put in its place",
       [this] {
         testsupport::WriteFile(dir_ / "prog/new", "<tri>");
         std::filesystem::rename(dir_ / "prog/new", dir_ / "prog/MENU.ANS");
       },
       "<tri>"},
      {"a link at its name",
       [this] {
         // The old name has to go first, since a symbolic link cannot be created where a file
         // already exists.
         std::filesystem::remove(dir_ / "prog/MENU.ANS");
         std::filesystem::create_symlink(dir_ / "other.ANS", dir_ / "prog/MENU.ANS");
       },
       "<lnk>"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    platform::ResetScreen();
    EXPECT_EQ(DisplayFile("MENU", "", false), kDisplayShown);
    EXPECT_EQ(Shown(), step.shown);
  }
}

// A file shown from what was kept may show another inside it, which keeps a file of its own
// and so may push the outer one out: the outer display goes on with its own bytes.
TEST_F(DisplayFiles, AKeptFileShowsAllOfItselfWhenAFileInsideItIsKeptInItsPlace) {
  testsupport::WriteFile(dir_ / "prog/OUTER.ANS", "<out>\x0b!INNER|<end>");
  testsupport::WriteFile(dir_ / "prog/INNER.ANS", "<in>");
  // Seven fillers and OUTER together take all the places there are for kept files, which makes
  // OUTER the oldest and the next to be pushed out.
  for (int i = 1; i <= 7; ++i) testsupport::WriteFile(dir_ / ("prog/F" + std::to_string(i) + ".ANS"), "f");
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // only settled files are kept
  BindDoorChannels();  // the file code works only through the door's device
  // Kept, oldest first, they come to OUTER, F1 ... F7: INNER, kept first, is pushed out by F7.
  for (const std::string name : {"INNER", "OUTER", "F1", "F2", "F3", "F4", "F5", "F6", "F7"}) {
    EXPECT_EQ(DisplayFile(name, "", false), kDisplayShown) << name;
  }
  platform::ResetScreen();
  // OUTER now runs from its kept bytes. INNER is no longer kept, so showing it takes a place and
  // pushes OUTER out in the middle of its own display; the "<end>" behind it must still appear.
  EXPECT_EQ(DisplayFile("OUTER", "", false), kDisplayShown);
  RestoreStandardChannels();
  EXPECT_EQ(ScreenRow(1), "<out><in><end>");
}

// The call passes stop keys and paging that differ from the state set before it. If any of that
// were stored before the file is found, or a key were read, the "q" or the "k" would be gone.
TEST_F(DisplayFiles, NotFoundLeavesTheStateAsItWas) {
  for (const bool active : {false, true}) {
    lineInput.DisplayActive = active;
    lineInput.StopKeys = "q";
    Keys("k");
    EXPECT_EQ(DisplayFile("NOWHERE", "sS", true), kDisplayNotFound);
    EXPECT_EQ(lineInput.DisplayActive, active);
    EXPECT_EQ(lineInput.StopKeys, "q");
    EXPECT_EQ(keyboard.LocalKeyBuffer, "k");
  }
}

}  // namespace
}  // namespace kit
