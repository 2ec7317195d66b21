// The sysop's view and keyboard on a real terminal: a child process runs them on a
// pseudo-terminal while the test plays the terminal on the master side, typing keys and reading
// what was drawn.  The child reports each BIOS code it reads through a pipe.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/screen_state.h"
#include "platform/terminal_view.h"

namespace platform {
namespace {

constexpr std::uint8_t kReady = 0xA5;  // the child's first report: the view is up
constexpr char kChange = 5;            // Ctrl-E: the child writes to the screen
constexpr char kEnd = 4;               // Ctrl-D: the child ends the view; no scan code is 4 or 5
constexpr auto kPatience = std::chrono::seconds(10);

// The child: square on blue at the top left, smiley on red beside it, then keys until kEnd.
// On kChange it writes a Z at column 40, row 10.
[[noreturn]] void RunChild(int report, const char* term) {
  setenv("TERM", term, 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  unsetenv("PARLOSIGN_SCREEN_DUMP");
  ResetView();
  keyboard::Reset();
  ResetScreen();
  ScreenMemory()[0] = Cell{0xFE, 0x1E};
  ScreenMemory()[1] = Cell{0x01, 0x4F};
  ScreenChanged();
  StartView();
  RefreshViewNow();
  std::uint8_t code = kReady;
  for (;;) {
    if (write(report, &code, 1) != 1 || code == kEnd) break;
    code = keyboard::ReadKey();
    if (code == kChange) {
      console::GotoXY(40, 10);
      console::Write("Z");
    }
  }
  EndViewAtProgramEnd();
  _exit(0);
}

class PseudoTerminal {
 public:
  explicit PseudoTerminal(const char* term) {
    int fds[2];
    if (pipe(fds) != 0) return;
    winsize size{25, 80, 0, 0};
    std::fflush(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      close(fds[0]);
      RunChild(fds[1], term);
    }
    close(fds[1]);
    report_ = fds[0];
  }

  ~PseudoTerminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (report_ >= 0) close(report_);
  }

  bool Started() const { return pid_ > 0 && report_ >= 0; }

  void Type(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The next `count` codes the child read; fewer if it stops reporting.
  std::vector<int> Codes(std::size_t count) {
    std::vector<int> codes;
    Pump([&] { return codes.size() >= count; }, &codes);
    return codes;
  }

  // Waits until the terminal output from `from` on holds `text`.
  bool OutputHolds(std::string_view text, std::size_t from = 0) {
    Pump([&] { return output_.find(text, from) != std::string::npos; }, nullptr);
    return output_.find(text, from) != std::string::npos;
  }

  // Reads the output until the child closes the terminal, and reaps it.
  int Finish() {
    Pump([] { return false; }, nullptr);
    int status = -1;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  const std::string& Output() const { return output_; }

 private:
  template <typename Done>
  void Pump(Done done, std::vector<int>* codes) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      pollfd fds[2] = {{master_, POLLIN, 0}, {report_, POLLIN, 0}};
      if (poll(fds, 2, 100) <= 0) continue;
      char buffer[4096];
      if (fds[0].revents != 0) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return;  // the child closed the terminal
        output_.append(buffer, static_cast<std::size_t>(n));
      }
      if (fds[1].revents != 0) {
        ssize_t n = read(report_, buffer, codes != nullptr ? 1 : 0);
        if (n <= 0 && codes != nullptr) return;
        if (n == 1 && codes != nullptr) codes->push_back(static_cast<std::uint8_t>(buffer[0]));
      }
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int report_ = -1;
  std::string output_;
};

struct KeyCase {
  const char* what;
  std::string typed;
  std::vector<int> codes;
};

const KeyCase kKeys[] = {
    {"F1", "\033OP", {0, 0x3B}},
    {"F10", "\033[21~", {0, 0x44}},
    {"Alt-F1", "\033[1;3P", {0, 0x68}},
    {"Alt-F10", "\033[21;3~", {0, 0x71}},
    {"Alt-X", "\033x", {0, 0x2D}},
    {"Alt-H", "\033H", {0, 0x23}},
    {"Ctrl-PgUp", "\033[5;5~", {0, 0x84}},
    {"Ctrl-PgDn", "\033[6;5~", {0, 0x76}},
    {"Ctrl-Left", "\033[1;5D", {0, 0x73}},
    {"Ctrl-Right", "\033[1;5C", {0, 0x74}},
    {"Up", "\033OA", {0, 0x48}},
    {"Down", "\033[B", {0, 0x50}},
    {"Home", "\033[1~", {0, 0x47}},
    {"End", "\033[4~", {0, 0x4F}},
    {"PgDn", "\033[6~", {0, 0x51}},
    {"Del", "\033[3~", {0, 0x53}},
    {"Shift-Tab", "\033[Z", {0, 0x0F}},
    {"Backspace", "\177", {8}},
    {"Enter", "\r", {13}},
    {"Esc", "\033", {27}},
    {"letter", "a", {'a'}},
    {"e acute", "\xC3\xA9", {0x82}},
    {"Ctrl-A", "\001", {1}},
};

class KeyboardTerminalTest : public testing::TestWithParam<const char*> {};

TEST_P(KeyboardTerminalTest, KeysArriveAsBiosCodes) {
  PseudoTerminal terminal(GetParam());
  ASSERT_TRUE(terminal.Started());
  ASSERT_EQ(terminal.Codes(1), std::vector<int>{kReady});
  for (const KeyCase& key : kKeys) {
    terminal.Type(key.typed);
    EXPECT_EQ(terminal.Codes(key.codes.size()), key.codes) << key.what;
  }
  terminal.Type(std::string(1, kEnd));
  EXPECT_EQ(terminal.Codes(1), std::vector<int>{kEnd});
  EXPECT_EQ(terminal.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Keyboard, KeyboardTerminalTest,
                         testing::Values("xterm", "tmux-256color"),
                         [](const testing::TestParamInfo<const char*>& param) {
                           std::string name = param.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// How a terminal shows the child's two cells: square (yellow on blue), smiley (white on red).
struct ViewCase {
  const char* term;
  const char* yellow;  // foreground sequence of bright yellow
  const char* blue;    // background sequence of blue
  const char* red;     // background sequence of red
};

class ScreenViewTest : public testing::TestWithParam<ViewCase> {};

TEST_P(ScreenViewTest, DrawsGlyphsAndChangesAndLeavesTheLastScreen) {
  PseudoTerminal terminal(GetParam().term);
  ASSERT_TRUE(terminal.Started());
  ASSERT_EQ(terminal.Codes(1), std::vector<int>{kReady});
  EXPECT_TRUE(terminal.OutputHolds("\xE2\x96\xA0")) << "square as UTF-8";
  EXPECT_TRUE(terminal.OutputHolds("\xE2\x98\xBA")) << "smiley as UTF-8";

  std::size_t beforeChange = terminal.Output().size();
  terminal.Type(std::string(1, kChange));
  ASSERT_EQ(terminal.Codes(1), std::vector<int>{kChange});
  EXPECT_TRUE(terminal.OutputHolds("Z", beforeChange)) << "the change is drawn at the next wait";

  terminal.Type(std::string(1, kEnd));
  ASSERT_EQ(terminal.Codes(1), std::vector<int>{kEnd});
  EXPECT_EQ(terminal.Finish(), 0);

  // After leaving the alternate screen, the last screen is printed on the normal one.
  const std::string& out = terminal.Output();
  std::size_t left = out.rfind("\033[?1049l");
  ASSERT_NE(left, std::string::npos);
  std::string last = out.substr(left);
  EXPECT_NE(last.find("\xE2\x96\xA0"), std::string::npos);
  EXPECT_NE(last.find("\xE2\x98\xBA"), std::string::npos);
  EXPECT_NE(last.find("Z"), std::string::npos);
  EXPECT_NE(last.find(GetParam().yellow), std::string::npos);
  EXPECT_NE(last.find(GetParam().blue), std::string::npos);
  EXPECT_NE(last.find(GetParam().red), std::string::npos);
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 10) << "rows down to the Z";
}

INSTANTIATE_TEST_SUITE_P(
    Screen, ScreenViewTest,
    testing::Values(ViewCase{"xterm", "\033[33m", "\033[44m", "\033[41m"},
                    ViewCase{"xterm-256color", "\033[93m", "\033[44m", "\033[41m"}),
    [](const testing::TestParamInfo<ViewCase>& param) {
      std::string name = param.param.term;
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

}  // namespace
}  // namespace platform
