// The byte parsers touch the screen only through the run's sink, and the AVATAR filter the line
// only through its peer: with recording ones in their place, a caller's ANSI and AVATAR codes
// become these operations and the local screen stays as it was.
#include "kit/terminal/screen_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/session/run.h"
#include "kit/terminal/avatar_filter.h"
#include "tests/kit/terminal/output_fixture.h"

namespace kit::testing_output {
namespace {

// Writes down each operation as a line of text instead of drawing. The position is fixed at column
// 5, row 3 whatever moves come in, so relative moves are always worked out from there: two rows up
// is "move 5,1". The attribute is really kept, because a colour code builds on the one before it.
class RecordingSink final : public ScreenSink {
 public:
  std::vector<std::string> ops;
  int Column() override { return 5; }
  int Row() override { return 3; }
  void MoveTo(int column, int row) override { Note("move " + std::to_string(column) + "," + std::to_string(row)); }
  std::uint8_t Attribute() override { return attribute_; }
  void SetAttribute(std::uint8_t a) override {
    attribute_ = a;
    Note("attribute " + std::to_string(a));
  }
  void Put(std::string_view text) override { Note("put " + std::string(text)); }
  void ClearWindow() override { Note("clear"); }
  void ClearToEndOfLine() override { Note("clear line"); }
  void InsertLine() override { Note("insert line"); }
  void DeleteLine() override { Note("delete line"); }
  // Noted as left,top-right,bottom, whereas AVATAR sends rows first: the bytes 1 2 3 4 5 are the
  // line count, top, left, bottom and right, and read "1 3,2-5,4".
  void ScrollArea(bool up, int lines, int left, int top, int right, int bottom) override {
    Note(std::string(up ? "scroll up " : "scroll down ") + std::to_string(lines) + " " + std::to_string(left) + "," +
         std::to_string(top) + "-" + std::to_string(right) + "," + std::to_string(bottom));
  }
  // The character is noted as itself, so a fill with spaces shows as three blanks in a row before
  // the attribute.
  void Fill(int column, int row, int columns, int rows, std::uint8_t c, std::uint8_t a) override {
    Note("fill " + std::to_string(column) + "," + std::to_string(row) + " " + std::to_string(columns) + "x" +
         std::to_string(rows) + " " + std::string(1, static_cast<char>(c)) + " " + std::to_string(a));
  }
  void ShiftRight() override { Note("shift right"); }
  void ShiftLeft(std::uint8_t a) override { Note("shift left " + std::to_string(a)); }
  int AbsoluteColumn() override { return 5; }
  int AbsoluteRow() override { return 3; }

 private:
  void Note(std::string op) { ops.push_back(std::move(op)); }
  std::uint8_t attribute_ = 7;
};

TEST(ScreenSinkOperations, CodesBecomeOperationsOnTheSink) {
  struct Case {
    const char* what;
    bool avatar;
    std::string bytes;
    std::vector<std::string> ops;
  };
  // ANSI names the row first, so 10;20 becomes "move 20,10", and a count of 2 for inserted lines
  // becomes two operations. The AVATAR fill gives attribute 0x1F, 2 rows and 3 columns: it sets
  // the attribute and fills 3x2 from 5,3, the sink's fixed position, not from the 4,2 just moved
  // to.
  const Case cases[] = {
      {"ANSI moves and clears", false, "\x1b[10;20H\x1b[2A\x1b[K\x1b[2J",
       {"move 20,10", "move 5,1", "clear line", "clear"}},
      {"ANSI colours and lines", false, "\x1b[1;31m\x1b[2L\x1b[M", {"attribute 12", "insert line", "insert line", "delete line"}},
      {"text between codes in one piece", false, "ab\x1b[Ccd", {"put ab", "move 6,3", "put cd"}},
      {"AVATAR colour, move and fill", true, "\x16\x01\x1e\x16\x08\x02\x04\x16\x0c\x1f\x02\x03",
       {"attribute 30", "move 4,2", "attribute 31", "fill 5,3 3x2   31"}},
      {"AVATAR scroll and delete", true, "\x16\x0a\x01\x02\x03\x04\x05\x16\x0e",
       {"scroll up 1 3,2-5,4", "shift left 7"}},
      {"AVATAR insert mode shifts before each character", true, "\x16\x09x", {"shift right", "put x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh run for each case keeps a mode such as AVATAR insert from carrying over into the
    // next one. The session settings have to follow it.
    FreshOutputState();
    session.KitStarted = true;
    session.AvatarEnabled = c.avatar;
    session.exitInfo.Set(ExitInfoRecord::statusPage, 10);
    BindDoorChannels();
    const std::string before = platform::ScreenDumpText();
    RecordingSink sink;
    theRun.screenSink = &sink;
    StandardWrite(c.bytes);
    // The run holds only a pointer to a sink that lives in this loop body, so it is taken back
    // before the sink goes out of scope.
    theRun.screenSink = nullptr;
    EXPECT_EQ(sink.ops, c.ops);
    EXPECT_EQ(platform::ScreenDumpText(), before) << "the local screen was written around the sink";
  }
}

// What the AVATAR filter hands on besides the screen: each code whole for the caller (a clear
// with the colour it sets first), and a pattern's repetitions back through the text device.
class RecordingPeer final : public AvatarPeer {
 public:
  std::vector<std::string> ops;
  void ToCaller(std::string_view code) override { ops.push_back("caller " + std::string(code)); }
  // The repetition is only noted and does not return to the text device, so the test counts the
  // calls themselves.
  void WriteAgain(std::string_view pattern) override { ops.push_back("again " + std::string(pattern)); }
};

TEST(ScreenSinkOperations, AvatarCodesGoOnWholeAndPatternsAgain) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> ops;
  };
  // A clear reaches the peer as two codes, colour 3 and then the clear. The pattern code gives a
  // length of 2, the text and a count of 3, hence three calls. Its literal is split after \x02
  // because a hex escape would otherwise swallow the letters a and b. The unknown command gives
  // the peer nothing.
  const Case cases[] = {
      {"a colour", "\x16\x01\x1e", {"caller \x16\x01\x1e"}},
      {"a clear", "\x0c", {"caller \x16\x01\x03", "caller \x0c"}},
      {"a character repeated", "\x19-\x03", {"caller \x19-\x03"}},
      {"a pattern repeated", "\x16\x19\x02" "ab\x03", {"again ab", "again ab", "again ab"}},
      {"an unknown command as text", "\x16\x30", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshOutputState();
    session.KitStarted = true;
    session.AvatarEnabled = true;
    session.exitInfo.Set(ExitInfoRecord::statusPage, 10);
    BindDoorChannels();
    // Takes the screen operations so that they are not drawn; only the peer's list is compared
    // here.
    RecordingSink sink;
    RecordingPeer peer;
    theRun.screenSink = &sink;
    theRun.avatarPeer = &peer;
    StandardWrite(c.bytes);
    theRun.screenSink = nullptr;
    theRun.avatarPeer = nullptr;
    EXPECT_EQ(peer.ops, c.ops);
  }
}

}  // namespace
}  // namespace kit::testing_output
