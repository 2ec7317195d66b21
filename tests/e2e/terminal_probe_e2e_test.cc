// The door asks the caller's terminal what it is, through the real binary with the caller on a
// socket: libvterm is the caller's terminal and gives its own answers, as a UTF-8 terminal or
// as a code-page-437 one (which shows each byte as its glyph), or it answers nothing.
#include <gtest/gtest.h>
#include <vterm.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp437.h"
#include "support/caller_line.h"
#include "support/node.h"
#include "support/terminal.h"

namespace {

using testsupport::Node;
using testsupport::ReadFile;

constexpr char kMenuEnd[] = "Your choice: ";
const std::string kExitScreenRule =
    "\xC8\xCD\xCD" + std::string(21, '\xC4') + std::string(5, '\xCD') + "Tamrick Software";

enum class Charset { kUtf8, kCp437 };

struct Terminal {
  Charset charset = Charset::kUtf8;
  bool answers = true;
  bool cterm = false;  // answers the attributes as SyncTERM's CTerm does
  int rows = 25;
  int columns = 80;
  std::string telnetWindow = {};  // on a +telnet line: the window the client reports, "" for none
};

using platform::cp437::AppendUtf8;

// A caller at a terminal in front of the door of a node.
class TerminalCaller : public testsupport::ProgramOnLine {
 public:
  TerminalCaller(const Node& node, const Terminal& terminal)
      : ProgramOnLine({node.doorProgram(), "BULL"}, Options(node, terminal), 30, 10, 2,
                      terminal.telnetWindow.empty() ? "" : "+telnet"),
        terminal_(terminal),
        vt_(vterm_new(terminal.rows, terminal.columns), vterm_free) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_reset(screen_, 1);
    vterm_output_set_callback(vt_.get(), Answer, this);
    if (!terminal.telnetWindow.empty()) Send("\xff\xfb\x1f\xff\xfa\x1f" + terminal.telnetWindow + "\xff\xf0");
  }
  ~TerminalCaller() override = default;

  // The terminal's screen, its rows with trailing blanks removed.
  std::string Screen() const {
    std::string all;
    for (int row = 0; row < terminal_.rows; ++row) {
      std::string text;
      for (int column = 0; column < terminal_.columns; ++column) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
        AppendUtf8(text, cell.chars[0] == 0 ? ' ' : cell.chars[0]);
      }
      while (!text.empty() && text.back() == ' ') text.pop_back();
      all += text + "\n";
    }
    return all;
  }

  // From the menu: a message typed as given, saved, and back at the menu.
  void Save(const std::string& typed) {
    ASSERT_TRUE(Press("W", "Which Color do you want to use for your message? ")) << Received();
    Send("14\r");
    ASSERT_TRUE(WaitFor("Press Escape to stop editing.")) << Received();
    Send(typed + "\x1b");
    ASSERT_TRUE(WaitFor("Save This Message? (Y/n)")) << Received();
    Send("Y");
    ASSERT_TRUE(WaitFor(kMenuEnd)) << Received();
  }
  int Quit() {
    EXPECT_TRUE(Press("Q", terminal_.charset == Charset::kCp437 ? kExitScreenRule : "Tamrick Software"));
    return Finish().exitCode;
  }

 protected:
  void Arrived(std::string_view bytes) override {
    std::string shown;
    if (terminal_.charset == Charset::kCp437) {
      for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        AppendUtf8(shown, b < 0x80 ? b : platform::cp437::ToUnicode(b));
      }
    } else {
      shown = bytes;
    }
    vterm_input_write(vt_.get(), shown.data(), shown.size());
    // libvterm answers the attributes as a VT100 does; CTerm says who it is.
    if (const std::size_t at = answers_.find("\x1b[?"); terminal_.cterm && at != std::string::npos) {
      const std::size_t end = answers_.find('c', at);
      if (end != std::string::npos) answers_.replace(at, end + 1 - at, "\x1b[=67;84;101;114;109;1.316c");
    }
    if (terminal_.answers && !answers_.empty()) Send(answers_);
    answers_.clear();
  }

 private:
  // A terminal that answers is given the longest wait, so that a busy machine that is slow to
  // answer never passes for a silent one; a silent one waits the usual 500 ms.
  static testsupport::RunOptions Options(const Node& node, const Terminal& terminal) {
    testsupport::RunOptions o;
    o.dir = node.path();
    o.timeoutSeconds = 90;
    if (terminal.answers) o.env.push_back("PARLOSIGN_PROBE_MS=10000");
    return o;
  }
  static void Answer(const char* bytes, std::size_t length, void* user) {
    static_cast<TerminalCaller*>(user)->answers_.append(bytes, length);
  }

  Terminal terminal_;
  std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
  VTermScreen* screen_ = nullptr;
  std::string answers_;
};

void MakeCallerNode(const Node& node) {
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--name", "Test Caller", "--ansi"});
}

std::string BoardLine1(const Node& node) {
  const std::string board = ReadFile(node / "door/Q-Rolv.dat");
  return board.empty() ? "<no board>" : board.substr(1, static_cast<unsigned char>(board[0]));
}

// A UTF-8 terminal gets the menu's frame in UTF-8, a code-page-437 one and one that never
// answers get code page 437; what the terminal shows holds nothing of the questions, and
// the answers are no keys: the message saved is the one typed.
TEST(TerminalProbe, TheAnswersChooseTheCharacterSetAndStayOutOfTheKeys) {
  struct Case {
    const char* name;
    Terminal terminal;
    const char* frame;  // the menu's top left corner as it arrives
    const char* logged;
  };
  const Case cases[] = {
      {"UTF-8", {Charset::kUtf8}, "\xE2\x95\x94\xE2\x95\x90", "The caller's terminal: UTF-8; 127 is Backspace; window 80 x 25"},
      {"code page 437", {Charset::kCp437}, "\xC9\xCD", "The caller's terminal: code page 437; 127 is Backspace; window 80 x 25"},
      {"silent", {Charset::kUtf8, false}, "\xC9\xCD",
       "The caller's terminal gave no answer within 500 ms: code page 437; 127 is Backspace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node;
    MakeCallerNode(node);
    TerminalCaller caller(node, c.terminal);
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    const std::string menu = caller.Received();
    EXPECT_NE(menu.find(c.frame), std::string::npos) << testing::PrintToString(menu);
    if (c.terminal.charset == Charset::kUtf8 && c.terminal.answers) {
      EXPECT_EQ(menu.find("\xC9\xCD"), std::string::npos);
      EXPECT_NE(caller.Screen().find("╔═══"), std::string::npos) << caller.Screen();
    }
    const std::string screen = caller.Screen();
    for (const char* residue : {"£", "┬", "6n", "999", "[c"}) EXPECT_EQ(screen.find(residue), std::string::npos) << residue;
    caller.Save("typed after the questions");
    EXPECT_EQ(caller.Quit(), 0);
    EXPECT_EQ(BoardLine1(node), "typed after the questions");
    EXPECT_NE(ReadFile(node / "RA.LOG").find(std::string(c.logged) + "\r\n"), std::string::npos)
        << ReadFile(node / "RA.LOG");
  }
}

// SyncTERM's CTerm sends 127 for Delete and 8 for Backspace; an xterm-type terminal's 127 is
// its Backspace.  Typed "abcd", two to the left, then 127.
TEST(TerminalProbe, OnlyACtermTerminalDeletesForwardWith127) {
  struct Case {
    const char* name;
    Terminal terminal;
    const char* line;
    const char* logged;
  };
  const Case cases[] = {
      {"SyncTERM", {Charset::kCp437, true, true}, "abd", "; CTerm-type, 127 is Delete"},
      {"xterm", {Charset::kUtf8}, "acd", "; 127 is Backspace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node;
    MakeCallerNode(node);
    TerminalCaller caller(node, c.terminal);
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    caller.Save("abcd\x1b[D\x1b[D\x7f");
    EXPECT_EQ(caller.Quit(), 0);
    EXPECT_EQ(BoardLine1(node), c.line);
    EXPECT_NE(ReadFile(node / "RA.LOG").find(c.logged), std::string::npos) << ReadFile(node / "RA.LOG");
  }
}

// A window smaller than 80 x 24 is told so once below the menu's question; one of that size
// or larger is not.  The far corner gives the size, unless a telnet client reports its window.
TEST(TerminalProbe, ASmallWindowGetsOneLineAtTheMenu) {
  struct Case {
    int rows;
    int columns;
    bool told;
    std::string telnetWindow;
  };
  const Case cases[] = {
      {20, 60, true, ""},
      {24, 100, false, ""},
      {30, 79, true, ""},
      {20, 60, true, std::string("\x00\x3c\x00\x14", 4)},  // a telnet client on a terminal of 80 x 25
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows) + (c.telnetWindow.empty() ? "" : ", NAWS"));
    Node node;
    MakeCallerNode(node);
    const bool naws = !c.telnetWindow.empty();
    TerminalCaller caller(node, {Charset::kUtf8, true, false, naws ? 25 : c.rows, naws ? 80 : c.columns, c.telnetWindow});
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    const std::string notice = "Your window is " + std::to_string(c.columns) + " x " + std::to_string(c.rows) +
                               ": this door draws 80 x 24. Please make your window larger.";
    caller.Save("still at home");  // the notice, if any, came before the next menu
    EXPECT_EQ(caller.Received().find(notice) != std::string::npos, c.told) << caller.Received();
    EXPECT_EQ(caller.Quit(), 0);
    EXPECT_EQ(BoardLine1(node), "still at home");
  }
}

}  // namespace
