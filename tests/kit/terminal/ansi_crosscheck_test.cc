// An independent check of the local ANSI interpreter: the bytes an ANSI caller receives are
// fed to libvterm, whose screen must show the same characters and colours, cell for cell, as
// the door's screen memory.
//
// libvterm is a VT terminal, the caller's screen is ANSI.SYS; where they differ the feed makes
// libvterm behave as ANSI.SYS and says so:
// - ANSI.SYS moves to the next line as soon as column 80 is written; libvterm waits for the
//   next character (deferred wrap), so a CR LF is fed after every character in column 80;
// - ANSI.SYS homes the cursor on ESC "[2J"; libvterm does not, so ESC "[H" follows it in the
//   feed of other programs' files; what the door sends itself is fed as it is, since the
//   door's callers also sit at xterm-type terminals that do not home on a clear;
// - ANSI.SYS draws the C0 bytes other than BEL, BS, LF, CR and ESC as glyphs; libvterm acts on
//   or ignores them, so they are fed as the glyphs' characters;
// - ANSI.SYS saves and restores the cursor position with ESC "[s" and ESC "[u"; libvterm takes
//   ESC "[s" for setting margins, so the feed keeps the position and moves back to it itself;
// - ANSI.SYS has no character insertion or deletion (ESC "[@", ESC "[P") and shows nothing
//   for them; libvterm performs them, so the feed leaves them out.
// The colours of a blank cell's foreground cannot be seen and are not compared.
#include <vterm.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "door/bulletin.h"
#include "kit/util/text.h"
#include "platform/cp437.h"
#include "platform/screen_state.h"
#include "tests/kit/terminal/output_fixture.h"

namespace kit::testing_output {
namespace {

constexpr std::uint8_t kEsc = 27;

class CallerTerminal {
 public:
  // homesOnClear: ESC "[2J" also homes the cursor, as on ANSI.SYS.
  explicit CallerTerminal(bool homesOnClear) : vt_(vterm_new(platform::kScreenRows, platform::kScreenColumns)),
                                               homesOnClear_(homesOnClear) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~CallerTerminal() { vterm_free(vt_); }
  CallerTerminal(const CallerTerminal&) = delete;
  CallerTerminal& operator=(const CallerTerminal&) = delete;

  // The caller's bytes, as ANSI.SYS would show them.
  void Feed(const std::string& bytes) {
    for (char ch : bytes) {
      const auto b = static_cast<std::uint8_t>(ch);
      if (escape_.empty() && b != kEsc) {
        Glyph(b);
        continue;
      }
      escape_ += ch;
      const bool final = escape_.size() >= 2 && (escape_[1] != '[' || escape_.size() > 2) &&
                         b >= 0x40 && b <= 0x7E;
      if (!final) continue;
      if (escape_ == "\x1b[s") {
        saved_ = Cursor();
      } else if (escape_ == "\x1b[u") {
        Write("\x1b[" + std::to_string(saved_.second) + ";" + std::to_string(saved_.first) + "H");
      } else if (escape_.size() > 2 && escape_[1] == '[' && (b == '@' || b == 'P')) {
        // not a sequence of ANSI.SYS
      } else {
        Write(escape_);
      }
      if (homesOnClear_ && escape_ == "\x1b[2J") Write("\x1b[H");
      escape_.clear();
    }
  }

  struct Shown {
    char32_t character;
    int foreground, background;
    bool blink;
  };
  Shown At(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    const bool bold = cell.attrs.bold != 0;
    int fg = Colour(cell.fg, 7), bg = Colour(cell.bg, 0);
    if (fg < 8 && bold) fg += 8;
    if (cell.attrs.reverse != 0) std::swap(fg, bg);
    return {cell.chars[0] == 0 ? U' ' : cell.chars[0], fg, bg & 7, cell.attrs.blink != 0};
  }
  std::pair<int, int> Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.col + 1, pos.row + 1};
  }

 private:
  static int Colour(const VTermColor& c, int byDefault) {
    if ((VTERM_COLOR_IS_DEFAULT_FG(&c) && byDefault == 7) || (VTERM_COLOR_IS_DEFAULT_BG(&c) && byDefault == 0)) {
      return byDefault;
    }
    if (!VTERM_COLOR_IS_INDEXED(&c)) return -1;
    return AnsiColourMap[c.indexed.idx & 7] + (c.indexed.idx >= 8 ? 8 : 0);
  }
  void Write(std::string_view s) { vterm_input_write(vt_, s.data(), s.size()); }
  void Glyph(std::uint8_t b) {
    if (b == 7 || b == 8 || b == 10 || b == 13) {
      Write(std::string(1, static_cast<char>(b)));
      return;
    }
    std::string utf8;
    platform::cp437::AppendUtf8(utf8, platform::cp437::ToUnicode(b));
    const int column = Cursor().first;
    Write(utf8);
    if (column == platform::kScreenColumns) Write("\r\n");
  }

  VTerm* vt_;
  VTermScreen* screen_;
  bool homesOnClear_;
  std::string escape_;
  std::pair<int, int> saved_{1, 1};
};

class AnsiCrossCheck : public OutputTest {
 protected:
  // Every cell where the caller's terminal and the door's screen memory differ.
  std::string Differences(const CallerTerminal& caller) {
    std::ostringstream out;
    int count = 0;
    for (int row = 1; row <= platform::kScreenRows; ++row) {
      for (int column = 1; column <= platform::kScreenColumns; ++column) {
        const platform::Cell mine = CellAt(column, row);
        const CallerTerminal::Shown theirs = caller.At(column, row);
        const char32_t character = platform::cp437::ToUnicode(mine.character);
        const bool blank = mine.character == ' ';
        const bool same = character == theirs.character && ((mine.attribute >> 4) & 7) == theirs.background &&
                          (blank || ((mine.attribute & 0x0F) == theirs.foreground &&
                                     ((mine.attribute & 0x80) != 0) == theirs.blink));
        if (!same && ++count <= 8) {
          out << "(" << column << "," << row << ") door " << static_cast<int>(mine.character) << "/"
              << HexByte(mine.attribute) << " caller U+" << std::hex << static_cast<std::uint32_t>(theirs.character)
              << std::dec << " fg " << theirs.foreground << " bg " << theirs.background
              << (theirs.blink ? " blink" : "") << "\n";
        }
      }
    }
    if (Cursor() != caller.Cursor()) {
      out << "cursor: door " << Cursor().first << "," << Cursor().second << " caller "
          << caller.Cursor().first << "," << caller.Cursor().second << "\n";
    }
    if (count > 8) out << "... " << count << " cells in all\n";
    return out.str();
  }

  void ExpectSameScreens(const std::string& name, bool homesOnClear = false) {
    SCOPED_TRACE(name);
    CallerTerminal caller(homesOnClear);
    caller.Feed(Received());
    EXPECT_EQ(Differences(caller), "");
  }

  // An ANSI file written through the door, in pieces as a display file would be.
  void Show(const std::string& file) {
    for (std::size_t at = 0; at < file.size(); at += 200) StandardWrite(std::string_view(file).substr(at, 200));
  }
};

std::string Csi(const std::string& s) { return "\x1b[" + s; }

TEST_F(AnsiCrossCheck, TheDoorsOwnOperations) {
  StandardWrite("\r\n\r\n   the cursor is away from home when the screen is cleared");
  ClearScreen();
  StandardWrite("`C:`F14:`B1:Welcome to the wall\r\n");
  SetForeground(11);
  SetBackground(0);
  RepeatCharacter('\xC4', 80);  // fills row 2 and wraps
  MoveCursor(5, 5);
  StandardWrite("`F12:Red`F2: green `H:bright`L: dim `F20:blink`F7:");
  MoveCursor(3, 7);
  StandardWrite("`A30:on blue");
  ClearToEndOfLine();
  StandardWrite("`G10,9:\xDA\xC4\xC4\xBF");
  StandardWrite("`G10,10:\xB3`X+2:\xB3`Y+1:`X-4:\xC0\xC4\xC4\xD9");
  MoveCursor(1, 12);
  StandardWrite("`F15:\x03\x04\x05\x0f glyphs of the PC\r\n");
  StandardWrite("`D219,20:");
  ExpectSameScreens("kit operations");
  // What the sysop sees, as the screen dump at the end of a run holds it.
  std::ifstream golden(FIXTURES_DIR "/screens/kit_operations.dump", std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
  EXPECT_EQ(platform::ScreenDumpText(), expected);
}

TEST_F(AnsiCrossCheck, TheBulletinPage) {
  door::MessageBoard board;
  const std::int16_t colours[] = {14, 3, 9, 12};
  for (int s = 1; s <= door::kScreens; ++s) {
    board.Set(door::MessageBoard::Header(s), "Caller " + std::to_string(s) + " of Somewhere said:");
    board.Set(door::MessageBoard::Colour(s), colours[s - 1]);
    for (int l = 1; l <= door::kLinesPerScreen; ++l) {
      board.Set(door::MessageBoard::Line(s, l), "Line " + std::to_string(l) + " of screen " + std::to_string(s));
    }
  }
  const std::string bulletin = door::AnsiBulletin(board, false);
  // Shown after the menu, whose question leaves the cursor low on the screen.
  MoveCursor(3, 20);
  StandardWrite("Your choice: ");
  // The first page, up to the wait for Enter, which the BBS performs.
  Show(bulletin.substr(0, bulletin.find('\x01')));
  ExpectSameScreens("bulletin");
}

TEST_F(AnsiCrossCheck, AnsiFilesWrittenForTheTest) {
  struct File {
    std::string name;
    std::string bytes;
  };
  std::string colours = Csi("2J");
  for (int bg = 40; bg <= 47; ++bg) {
    for (int fg = 30; fg <= 37; ++fg) {
      colours += Csi(std::to_string(fg) + ";" + std::to_string(bg) + "m") + "ab" + Csi("1m") + "cd" +
                 Csi("5m") + "e" + Csi("0m") + " ";
    }
    colours += "\r\n";
  }
  colours += Csi("1;31m") + "bright" + Csi("22m") + "dim" + Csi("0m") + Csi("7m") + "reverse" + Csi("27m") + "back" +
             Csi("m") + "\r\n" + Csi("5;1;33;44m") + "all" + Csi("25m") + "steady" + Csi("0m");
  const File files[] = {
      {"colours", colours},
      {"cursor moves and saves",
       Csi("2J") + Csi("10;20H") + "here" + Csi("s") + Csi("3A") + "up" + Csi("5B") + "down" + Csi("4D") +
           "left" + Csi("6C") + "right" + Csi("u") + "back" + Csi("H") + "home" + Csi(";40H") + "top" +
           Csi("20H") + "row 20" + Csi("15;70f") + "f form" + Csi("A") + "one up"},
      {"clears to the end of the line",
       std::string(300, '#') + Csi("2;10H") + Csi("K") + Csi("44m") + Csi("4;5H") + Csi("0K") + "x" +
           Csi("0m") + Csi("6;1H") + "y"},
      {"clear screen", std::string(300, '#') + Csi("33;41m") + Csi("2J") + "after"},
      {"line insertion and deletion",
       [] {
         std::string s = Csi("2J");
         for (int r = 1; r <= 25; ++r) s += Csi(std::to_string(r) + ";1H") + "row " + std::to_string(r);
         return s + Csi("5;1H") + Csi("2L") + "new" + Csi("10;3H") + Csi("M") + Csi("20;1H") + Csi("3M") +
                Csi("1;1H") + Csi("L") + Csi("42m") + Csi("25;1H") + Csi("L");
       }()},
      {"character insertion and deletion",
       Csi("2J") + Csi("3;1H") + "abcdefgh" + Csi("3;3H") + Csi("2@") + "XY" + Csi("5P") + "z"},
      {"wrap and scroll",
       Csi("2J") + Csi("24;1H") + std::string(80, 'a') + std::string(80, 'b') + "c\r\n" + Csi("1;80H") + "z" +
           "next"},
  };
  for (const File& f : files) {
    platform::ResetScreen();
    screenOutput = ScreenOutputState{};
    localScreen = LocalScreenState{};
    Show(f.bytes);
    ExpectSameScreens(f.name, /*homesOnClear=*/true);
  }
}

}  // namespace
}  // namespace kit::testing_output
