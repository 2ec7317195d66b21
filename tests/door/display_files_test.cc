// The door's own display files on an 80 x 25 ANSI terminal (libvterm): the ANSI and plain
// forms show the same lines, nothing wraps or scrolls, everything stays above the status line
// and no text is drawn in its own background colour.
#include <gtest/gtest.h>
#include <vterm.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/terminal/avatar_filter.h"
#include "kit/terminal/local_screen.h"
#include "kit/terminal/output_fixture.h"
#include "platform/cp437.h"
#include "platform/screen.h"
#include "support/node.h"

namespace {

constexpr int kRows = 25, kColumns = 80;
constexpr int kRowsAboveStatusLine = 23;

struct Terminal {
  std::unique_ptr<VTerm, void (*)(VTerm*)> vt{vterm_new(kRows, kColumns), vterm_free};
  VTermScreen* screen = nullptr;
  Terminal() {
    vterm_set_utf8(vt.get(), 1);
    screen = vterm_obtain_screen(vt.get());
    vterm_screen_reset(screen, 1);
  }
  void Feed(const std::string& cp437) {
    // The caller's terminal shows code page 437: its glyphs are given to libvterm as UTF-8.
    std::string utf8;
    for (const char c : cp437) {
      const auto b = static_cast<std::uint8_t>(c);
      if (b < 0x80) {
        utf8 += c;
      } else {
        platform::cp437::AppendUtf8(utf8, platform::cp437::ToUnicode(b));
      }
    }
    vterm_input_write(vt.get(), utf8.data(), utf8.size());
  }
  VTermScreenCell Cell(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
    return cell;
  }
  std::string Row(int row) const {  // UTF-8, trailing blanks removed
    std::string text;
    for (int c = 0; c < kColumns; ++c) {
      const std::uint32_t ch = Cell(row, c).chars[0];
      platform::cp437::AppendUtf8(text, ch == 0 ? U' ' : static_cast<char32_t>(ch));
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  VTermPos Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt.get()), &pos);
    return pos;
  }
};

std::string DisplayFile(const std::string& name) { return testsupport::ReadFile(std::string(DISPLAY_DIR) + "/" + name); }

std::size_t CountGlyphs(const std::string& utf8) {
  std::size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The plain form's lines as they stand on a screen.
std::vector<std::string> PlainLines(const std::string& asc) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= asc.size()) {
    std::size_t end = asc.find("\r\n", start);
    std::string line = asc.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(platform::cp437::ToUtf8(line));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return lines;
}

TEST(DoorDisplayFiles, AnsiAndPlainFormsLookAlikeOnAnAnsiTerminal) {
  struct Case { const char* name; std::vector<std::string> mustShow; };
  const Case cases[] = {
      {"ROLV_Mnu", {"[R]", "[W]", "[!]", "[Q]", "P A R L O S I G N"}},
      {"Goodbye", {"Thanks for calling!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string asc = DisplayFile(std::string(c.name) + ".ASC");
    const std::string ans = DisplayFile(std::string(c.name) + ".ANS");
    ASSERT_FALSE(asc.empty());
    ASSERT_FALSE(ans.empty());
    const std::vector<std::string> lines = PlainLines(asc);
    ASSERT_LE(lines.size(), static_cast<std::size_t>(kRowsAboveStatusLine));
    // A line of 80 would move a PC screen's cursor on to the next row before its line end.
    for (const std::string& line : PlainLines(asc)) EXPECT_LT(CountGlyphs(line), 80u) << line;

    Terminal ansi, plain;
    ansi.Feed(ans);
    plain.Feed(asc);
    std::string screen;
    for (int r = 0; r < kRows; ++r) {
      const std::string expected = r < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(r)] : "";
      EXPECT_EQ(ansi.Row(r), expected) << "row " << r + 1;
      EXPECT_EQ(plain.Row(r), expected) << "row " << r + 1;
      screen += ansi.Row(r) + "\n";
    }
    for (const std::string& text : c.mustShow) EXPECT_NE(screen.find(text), std::string::npos) << text;
    EXPECT_LT(ansi.Cursor().row, kRowsAboveStatusLine);
    EXPECT_EQ(ansi.Cursor().row, plain.Cursor().row);
    EXPECT_EQ(ansi.Cursor().col, plain.Cursor().col);

    for (int r = 0; r < kRows; ++r) {
      for (int col = 0; col < kColumns; ++col) {
        VTermScreenCell cell = ansi.Cell(r, col);
        if (cell.chars[0] == 0 || cell.chars[0] == ' ') continue;
        vterm_screen_convert_color_to_rgb(ansi.screen, &cell.fg);
        vterm_screen_convert_color_to_rgb(ansi.screen, &cell.bg);
        EXPECT_FALSE(vterm_color_is_equal(&cell.fg, &cell.bg)) << "row " << r + 1 << " column " << col + 1;
      }
    }
  }
}

// The AVATAR codes the files use (^V^A attribute, ^Y character count) with their parameter
// bytes taken out: those never reach the text device's code expander.
std::string WithoutAvatarCodes(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x16' && i + 2 < bytes.size() && bytes[i + 1] == '\x01') {
      i += 2;
    } else if (bytes[i] == '\x19' && i + 2 < bytes.size()) {
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

TEST(DoorDisplayFiles, TheMenuEndsInTheDefaultColourWithTheCursorAtTheQuestion) {
  Terminal ansi;
  ansi.Feed(DisplayFile("ROLV_Mnu.ANS"));
  const std::string question = ansi.Row(ansi.Cursor().row);
  EXPECT_EQ(question, "  Your choice:");
  EXPECT_EQ(ansi.Cursor().col, 15);
  const std::string ans = DisplayFile("ROLV_Mnu.ANS");
  EXPECT_TRUE(ans.ends_with("\x1b[0;40m"));  // light grey on black, named
  // A display file of the door must not carry the text device's own codes or a pause.
  for (const char* form : {"ROLV_Mnu.ANS", "ROLV_Mnu.AVT", "ROLV_Mnu.ASC", "Goodbye.ANS", "Goodbye.AVT", "Goodbye.ASC"}) {
    const std::string bytes = WithoutAvatarCodes(DisplayFile(form));
    for (const char code : {'`', '\x01', '\x06', '\x0B', '\x17', '\x18'}) {
      EXPECT_EQ(bytes.find(code), std::string::npos) << form << " holds code " << int(code);
    }
  }
}

// The local screen shows every form as the plain one reads, the AVATAR form included.
TEST(DoorDisplayFiles, EveryFormShowsTheSameOnTheLocalScreen) {
  for (const char* name : {"ROLV_Mnu", "Goodbye"}) {
    std::vector<std::string> lines;
    for (const std::string& line : PlainLines(DisplayFile(std::string(name) + ".ASC"))) {
      std::string bytes;  // back to code page 437, as the screen holds it
      for (std::size_t i = 0; i < line.size();) {
        char32_t ch = static_cast<unsigned char>(line[i]);
        std::size_t n = 1;
        if (ch >= 0xF0) { ch &= 0x07; n = 4; } else if (ch >= 0xE0) { ch &= 0x0F; n = 3; } else if (ch >= 0xC0) { ch &= 0x1F; n = 2; }
        for (std::size_t k = 1; k < n; ++k) ch = (ch << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
        bytes += static_cast<char>(platform::cp437::FromUnicode(ch).value_or('?'));
        i += n;
      }
      lines.push_back(bytes);
    }
    for (const char* form : {".ANS", ".AVT", ".ASC"}) {
      SCOPED_TRACE(std::string(name) + form);
      kit::testing_output::FreshOutputState();
      kit::session.AvatarEnabled = std::string(form) == ".AVT";
      for (const char b : DisplayFile(std::string(name) + form)) {
        for (const char c : kit::AvatarFilter(static_cast<std::uint8_t>(b))) kit::LocalWrite(static_cast<std::uint8_t>(c));
      }
      const auto& cells = platform::ScreenMemory();
      for (int r = 0; r < kRows; ++r) {
        std::string row;
        for (int c = 0; c < kColumns; ++c) row += static_cast<char>(cells[static_cast<std::size_t>(r * kColumns + c)].character);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        EXPECT_EQ(row, r < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(r)] : "") << "row " << r + 1;
      }
      kit::testing_output::FreshOutputState();
    }
  }
}

}  // namespace
