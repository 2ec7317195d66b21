// The sysop's chat in-process: the caller on one end of a socket pair, the sysop on a console
// attached to the node's console socket, and the tick counter under the test's control.  The
// chat runs as the door runs it, inside the key poll that takes Alt-C; a script on a second
// thread types for both sides and moves the clock.
#include "kit/console/chat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/console/hot_keys.h"
#include "kit/console/status_line.h"
#include "kit/console/watch.h"
#include "kit/session/bbs_files.h"
#include "kit/terminal/code_expander.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/local_screen.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"
#include "platform/clock.h"
#include "platform/console_protocol.h"
#include "platform/console_socket.h"
#include "platform/fossil.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/screen_state.h"
#include "platform/terminal_view.h"
#include "support/caller_screen.h"
#include "support/com1_line.h"
#include "support/node.h"
#include "support/terminal.h"

namespace kit {
namespace {

namespace protocol = platform::console_protocol;
using testsupport::WaitFor;

constexpr char kChatStart[] = "Sysop breaking in for a chat:";
constexpr char kChatEnd[] = "Sysop chat mode ended";
constexpr char kIdleWarning[] = "You are about to be disconnected for inactivity!";
constexpr std::uint8_t kScanAltC = 0x2E;

// The tick counter, and how often the door has read it since the script last moved it.
struct FakeClock {
  static inline std::atomic<std::uint32_t> ticks{0};
  static inline std::atomic<int> reads{0};
  static std::uint32_t Tick() {
    ++reads;
    return ticks;
  }
  static platform::DateTime Now() { return {2026, 12, 24, 4, 22, 0, 0, 0}; }
};

class Chat : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::OpenCom1SocketPair(caller_));
    platform::ResetProgramState();
    platform::ResetScreen();
    platform::ResetView();
    platform::KeepViewOff();
    platform::keyboard::Reset();
    platform::SetClockForTest(FakeClock::Now, FakeClock::Tick);
    session.KitStarted = true;
    session.LocalMode = false;
    session.AnsiEnabled = true;
    session.config.Set(ConfigRecord::logFileName, Log());
    session.BbsSystemDir = dir_.path() + "/";
    keyboard.MultitaskerPresent = true;
    SetFossilPort(0);
    OpenFossil();
    BindDoorChannels();
    InstallDefaultWatchHooks();
    InstallDefaultHotKeys();
    ExitInfoRecord& info = session.exitInfo;
    info.Set(ExitInfoRecord::statusPage, 1);
    info.Set(ExitInfoRecord::minutesLeft, 30);
    info.Set(ExitInfoRecord::minutesUsed, 20);
    info.Set(ExitInfoRecord::wantsChat, true);
    ShowStatusPage(1, true);
    FakeClock::ticks = 50000;
    WatchTimeAndCarrier();  // the baseline
    callerReader_ = std::thread([this] { Read(caller_[1], &callerReceived_); });
    AttachConsole();
  }

  void TearDown() override {
    stop_ = true;
    if (callerReader_.joinable()) callerReader_.join();
    if (consoleReader_.joinable()) consoleReader_.join();
    if (console_ >= 0) close(console_);
    platform::console_socket::Close();
    unsetenv("PARLOSIGN_CONSOLE");
    RestoreStandardChannels();
    CloseFossil();
    SetFossilPort(kNoFossilPort);
    platform::fossil::ResetForTest();
    testsupport::CloseCom1SocketPair(caller_);
    platform::SetClockForTest(nullptr, nullptr);
    platform::ResetProgramState();
    platform::ResetView();
    platform::keyboard::Reset();
    platform::ResetScreen();
  }

  // The sysop's console: attached, and read all the time so that it is never dropped as stalled.
  void AttachConsole() {
    const std::string path = dir_ / "console.sock";
    setenv("PARLOSIGN_CONSOLE", path.c_str(), 1);
    platform::console_socket::Open();
    console_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(console_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::string request;
    protocol::AppendScreenRequest(request);
    SendAll(console_, request);
    for (int i = 0; i < 100 && !platform::console_socket::Attached(); ++i) ReleaseTimeSlice();
    ASSERT_TRUE(platform::console_socket::Attached());
    consoleReader_ = std::thread([this] { Read(console_, nullptr); });
  }

  void Read(int fd, std::string* into) {
    char buf[4096];
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return;
      if (into == nullptr) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      into->append(buf, static_cast<std::size_t>(n));
    }
  }
  static void SendAll(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What the script does: keys of either side, waits for what the caller got, the clock.
  void Caller(const std::string& keys) { SendAll(caller_[1], keys); }
  void Sysop(const std::string& keys) {
    std::string frames;
    for (const char c : keys) protocol::AppendKey(frames, 0, static_cast<std::uint8_t>(c));
    SendAll(console_, frames);
  }
  void SysopExtended(std::uint8_t scan) {
    std::string frame;
    protocol::AppendKey(frame, scan, 0);
    SendAll(console_, frame);
  }
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callerReceived_;
  }
  bool CallerGot(const std::string& text, std::size_t from = 0) {
    return WaitFor([&] { return Received().find(text, from) != std::string::npos; });
  }
  // The clock moves on, and the door's polls have seen it move.
  void Advance(std::uint32_t ticks) {
    FakeClock::reads = 0;
    FakeClock::ticks += ticks;
    EXPECT_TRUE(WaitFor([] { return FakeClock::reads >= 3; }));
  }

  // Alt-C at the console; the chat runs inside the poll that takes it, while the script types.
  // Then the sysop's Esc, even after a script that failed.  The pause at the chat's end runs on
  // the tick clock: it moves on a second each time the door has looked at it since the last
  // move, until the chat has ended.
  void RunChat(const std::function<void()>& script) {
    std::atomic<bool> done{false};
    std::thread typist([&] {
      if (CallerGot(kChatStart)) script();
      Sysop("\x1b");
      while (!done) {
        FakeClock::reads = 0;
        if (!WaitFor([&] { return done || FakeClock::reads >= 3; })) break;
        if (!done) FakeClock::ticks += 19;  // a second of ticks
      }
    });
    SysopExtended(kScanAltC);
    for (int i = 0; i < 400 && testsupport::ReadFile(Log()).find("Sysop chat ended.") == std::string::npos; ++i) {
      try {
        if (!KeyAvailable()) ReleaseTimeSlice();
      } catch (const platform::ProgramEnd& end) {
        ADD_FAILURE() << "the door ended with " << end.exitCode;
        break;
      }
    }
    done = true;
    typist.join();
    WaitOutputDrained();
  }

  // The caller's rows from the chat's opening prompt on, up to the closing prompt.
  std::vector<std::string> ChatRows() {
    std::string received = Received();
    received = received.substr(0, received.find(kChatEnd));
    const auto rows = testsupport::CallerScreen(received);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (rows[r] != kChatStart) continue;
      std::vector<std::string> chatRows(rows.begin() + static_cast<long>(r) + 2, rows.end());
      while (!chatRows.empty() && chatRows.back().empty()) chatRows.pop_back();
      return chatRows;
    }
    return {};
  }

  std::string Log() const { return dir_ / "SYSTEM.LOG"; }
  std::uint16_t MinutesLeft() const { return session.exitInfo.Get(ExitInfoRecord::minutesLeft); }
  std::int16_t MinutesUsed() const { return session.exitInfo.Get(ExitInfoRecord::minutesUsed); }

  testsupport::TempDir dir_{testsupport::ShortPaths{}};  // a socket lies there
  int caller_[2] = {-1, -1};
  int console_ = -1;
  std::atomic<bool> stop_{false};
  std::thread callerReader_;
  std::thread consoleReader_;
  std::mutex mutex_;
  std::string callerReceived_;
};

TEST_F(Chat, TheCallersTimeStandsStillAndTheIdleCountRests) {
  RunChat([&] {
    Caller("Hello\r");
    ASSERT_TRUE(CallerGot("Hello"));
    Advance(2 * kTicksPerMinute + 5);  // two minutes of chat
    Sysop("Hi\r");
    ASSERT_TRUE(CallerGot("Hi"));
    Advance(3 * kTicksPerMinute + 5);  // and three without a key from either side
  });
  EXPECT_EQ(MinutesLeft(), 30);
  EXPECT_EQ(MinutesUsed(), 20);
  EXPECT_EQ(Received().find(kIdleWarning), std::string::npos);
  EXPECT_NE(Received().find(kChatEnd), std::string::npos);
  EXPECT_FALSE(session.exitInfo.Get(ExitInfoRecord::wantsChat));
  const std::string log = testsupport::ReadFile(Log());
  EXPECT_LT(log.find("Sysop chat started.\r\n"), log.find("Sysop chat ended.\r\n")) << log;
  // Afterwards the time runs again, and the idle count with it, from the chat's end.
  FakeClock::ticks += kTicksPerMinute;
  WatchTimeAndCarrier();
  EXPECT_EQ(MinutesLeft(), 29);
  EXPECT_GE(watch.IdleTicks, kTicksPerMinute);
  EXPECT_LT(watch.IdleTicks, 2 * kTicksPerMinute);
}

// Each case is typed in one chat; the caller's rows of the chat are compared.
TEST_F(Chat, LinesWrapBackspaceTakesBackAndEachSideKeepsItsLine) {
  struct Step {
    bool sysop;
    std::string keys;
    std::string echo;  // the caller gets it once the step is done, before the next step begins
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> rows;
  };
  const std::string b79(79, 'b');
  const Case cases[] = {
      {"the sides take turns within a line",
       {{false, "Hel", "Hel"}, {true, "Hi\r", "Hi\r\n"}, {false, "lo\r", "lo\r\n"}},
       {"Hel", "Hi", "Hello"}},
      {"Backspace and the caller's DEL take back, not past the line's start",
       {{false, "\b\bHexx\b\x7fllo\r", "llo\r\n"}, {true, "Oops\b\bk\r", "k\r\n"}},
       {"Hello", "Ook"}},
      {"a word without a space breaks at the edge",
       {{false, std::string(85, 'a') + "\r", "\r\naaaaaa\r\n"}},
       {std::string(79, 'a'), std::string(6, 'a')}},
      {"a space at the edge only ends the line",
       {{true, b79 + " c\r", "\r\nc\r\n"}},
       {b79, "c"}},
      {"the code character is text",
       {{false, "`a12:x\r", "x\r\n"}},
       {"`a12:x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      callerReceived_.clear();
    }
    testsupport::WriteFile(Log(), "");
    RunChat([&] {
      for (const Step& step : c.steps) {
        const std::size_t from = Received().size();
        if (step.sysop) {
          Sysop(step.keys);
        } else {
          Caller(step.keys);
        }
        ASSERT_TRUE(CallerGot(step.echo, from)) << step.keys;
      }
    });
    EXPECT_EQ(ChatRows(), c.rows);
  }
}

// A chat that begins while the door's output is half through an escape sequence and a
// colour code, with a key of the caller's not yet read: the door goes on as if nothing had
// come between.
TEST_F(Chat, TheDoorGoesOnWhereItWasOnBothScreens) {
  SetLocalAttribute(12);
  SyncAttribute();
  StandardWrite("A menu line\r\n  second line, indented\r\n\x1b[1;3");
  keyboard.RemoteKeyBuffer = "w";
  const int column = CursorColumn(), row = CursorRow();
  const platform::ScreenCells before = platform::ScreenMemory();
  RunChat([&] {
    Caller("Hello\r");
    ASSERT_TRUE(CallerGot("Hello\r\n"));
  });
  EXPECT_EQ(CursorColumn(), column);
  EXPECT_EQ(CursorRow(), row);
  EXPECT_EQ(keyboard.RemoteKeyBuffer, "w") << "the caller's key waited for the door";
  StandardWrite("3mX");  // the rest of the sequence: bright yellow
  WaitOutputDrained();
  const platform::ScreenCells local = platform::ScreenMemory();
  const testsupport::CallerView caller = testsupport::CallerCells(Received());
  for (int r = 0; r < 23; ++r) {
    for (int c = 0; c < platform::kScreenColumns; ++c) {
      SCOPED_TRACE(testing::Message() << "row " << r + 1 << " column " << c + 1);
      const std::size_t at = static_cast<std::size_t>(r * platform::kScreenColumns + c);
      const bool isX = r + 1 == row && c + 1 == column;
      const platform::Cell expected = isX ? platform::Cell{'X', 14} : before[at];
      ASSERT_EQ(local[at].character, expected.character);
      ASSERT_EQ(caller.cells[at].character, expected.character);
      if (expected.character != ' ') {
        ASSERT_EQ(local[at].attribute, expected.attribute);
        ASSERT_EQ(caller.cells[at].attribute, expected.attribute);
      }
    }
  }
  EXPECT_EQ(caller.cursorColumn, column + 1);
  EXPECT_EQ(caller.cursorRow, row);
}

// A terminal without ANSI or AVATAR cannot be told where to write: it gets the screen's lines
// again from the top, and the cursor below them, where the door's next line goes.
TEST_F(Chat, APlainCallerGetsTheLinesOfTheScreenAgain) {
  session.AnsiEnabled = false;
  StandardWrite("First line\r\n\r\n  third line\r\n");
  RunChat([&] {
    Caller("Hello\r");
    ASSERT_TRUE(CallerGot("Hello\r\n"));
  });
  StandardWrite("next");
  WaitOutputDrained();
  const std::string received = Received();
  const std::size_t end = received.find(kChatEnd);
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(received.find("First line\r\n\r\n  third line\r\nnext", end), std::string::npos)
      << testing::PrintToString(received.substr(end));
}

}  // namespace
}  // namespace kit
