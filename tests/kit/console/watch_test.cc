// The watch in-process: the caller on one end of a socket pair, the tick counter and the date
// under the test's control, the log in a temporary directory.
#include "kit/console/watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/console/status_line.h"
#include "kit/session/bbs_files.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"
#include "kit/util/text.h"
#include "platform/clock.h"
#include "platform/fossil.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/screen_state.h"
#include "support/com1_line.h"
#include "support/node.h"

namespace kit {
namespace {

using Ticks = std::uint32_t;

struct FakeClock {
  static inline Ticks ticks = 0;
  static Ticks Tick() { return ticks; }
  static platform::DateTime Now() { return {2026, 12, 23, 3, 14, 30, 0, 0}; }
};

const std::string kBell = "\a";
const std::string kLineEnd = "\r\n";
std::string Warning(int minutes) {
  return "WARNING -- Time remaining: " + std::to_string(minutes) + " minutes!" + kBell + kLineEnd;
}
const std::string kTimeUp = "Sorry, daily time limit exceeded -- call back tomorrow.\r\n";
const std::string kIdleWarning = "You are about to be disconnected for inactivity!\a\r\n";
const std::string kIdleEnd = "* User Inactivity Timeout, Disconnecting *\a\r\n";

class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::OpenCom1SocketPair(fds_));
    platform::ResetProgramState();
    platform::ResetScreen();
    platform::SetClockForTest(FakeClock::Now, FakeClock::Tick);
    session.KitStarted = true;
    session.LocalMode = false;
    session.config.Set(ConfigRecord::logFileName, log());
    session.BbsSystemDir = dir_.path() + "/";
    SetFossilPort(0);
    OpenFossil();
    BindDoorChannels();
    InstallDefaultWatchHooks();
    session.exitInfo.Set(ExitInfoRecord::statusPage, 1);
    session.exitInfo.Set(ExitInfoRecord::minutesUsed, 20);
    FakeClock::ticks = 50000;
    WatchTimeAndCarrier();  // the baseline
    reader_ = std::thread([this] { ReadCaller(); });
  }
  // The caller reads all the time, as a terminal does: the door's drain waits for that.  A
  // read and what it got are taken together, so that after a drain all of it is here.
  void ReadCaller() {
    while (!stop_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        char buf[4096];
        const ssize_t n = read(fds_[1], buf, sizeof buf);
        if (n > 0) {
          caller_.append(buf, static_cast<std::size_t>(n));
          continue;
        }
        if (n == 0) {
          hungUp_ = true;
          return;
        }
      }
      pollfd p{fds_[1], POLLIN, 0};
      poll(&p, 1, 10);
    }
  }
  void StopReading() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  void TearDown() override {
    StopReading();
    RestoreStandardChannels();
    CloseFossil();
    SetFossilPort(kNoFossilPort);
    platform::fossil::ResetForTest();
    testsupport::CloseCom1SocketPair(fds_);
    platform::SetClockForTest(nullptr, nullptr);
    platform::ResetProgramState();
  }
  std::string log() const { return dir_ / "SYSTEM.LOG"; }
  std::uint16_t MinutesLeft() const { return session.exitInfo.Get(ExitInfoRecord::minutesLeft); }
  std::int16_t MinutesUsed() const { return session.exitInfo.Get(ExitInfoRecord::minutesUsed); }

  // What the caller has received so far.
  std::string Received() {
    WaitOutputDrained();
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(caller_, std::string());
  }
  // The caller's end closes: the caller hangs up.
  void HangUp() {
    StopReading();
    close(fds_[1]);
    fds_[1] = -1;
  }
  // One poll after `ticks` more ticks, as KeyAvailable runs it; returns the exit code when
  // the poll ended the program, -1 otherwise.
  int Poll(Ticks ticks) {
    FakeClock::ticks += ticks;
    try {
      WatchTimeAndCarrier();
      CheckInactivity();
    } catch (const platform::ProgramEnd& end) {
      return end.exitCode;
    }
    return -1;
  }
  std::string Row25() {
    std::string row;
    for (int c = 0; c < 80; ++c) row += static_cast<char>(platform::ScreenMemory()[24 * 80 + c].character);
    return row;
  }

  testsupport::TempDir dir_{testsupport::ShortPaths{}};
  int fds_[2] = {-1, -1};
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string caller_;
  std::atomic<bool> hungUp_{false};
};

TEST_F(Watch, WarningsAtThreeTwoAndOneMinutesThenTheTimeUpPromptEnds) {
  struct Case {
    std::uint16_t startMinutes;
    std::vector<std::string> perMinute;  // what the caller gets as each minute is used
  };
  const Case cases[] = {
      {1, {kTimeUp}},
      {3, {Warning(2), Warning(1), kTimeUp}},
      {5, {"", Warning(3), Warning(2), Warning(1), kTimeUp}},
  };
  watch.InactivityHook = nullptr;  // the caller is busy typing meanwhile
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startMinutes);
    session.exitInfo.Set(ExitInfoRecord::minutesLeft, c.startMinutes);
    session.exitInfo.Set(ExitInfoRecord::minutesUsed, 20);
    watch.MinuteTicks = 0;
    for (std::size_t m = 0; m < c.perMinute.size(); ++m) {
      const bool last = m + 1 == c.perMinute.size();
      EXPECT_EQ(Poll(kTicksPerMinute - 1), -1);  // not a minute yet
      EXPECT_EQ(Poll(1), last ? 0 : -1);
      EXPECT_EQ(Received(), c.perMinute[m]);
      EXPECT_EQ(MinutesLeft(), c.startMinutes - m - 1);
      EXPECT_EQ(MinutesUsed(), 20 + static_cast<int>(m) + 1);
      // The status line was redrawn with the minutes left.
      EXPECT_EQ(Row25().substr(15, 17), " Time: " + PadRight(std::to_string(MinutesLeft()) + " mins ", 10));
    }
  }
}

// Time counted below zero counts as used up, without a prompt.
TEST_F(Watch, NoMinutesLeftEndsAtTheFirstMinute) {
  session.exitInfo.Set(ExitInfoRecord::minutesLeft, 0);
  EXPECT_EQ(Poll(kTicksPerMinute), 0);
  EXPECT_EQ(MinutesLeft(), 65535);
  EXPECT_EQ(Received(), "");
}

std::vector<std::uint16_t> warned;
void RecordWarning(std::uint16_t minutes) { warned.push_back(minutes); }

// The text device polls after every write; a hook that writes must not start a second minute
// loop inside the first.
void PollingWarning(std::uint16_t minutes) {
  warned.push_back(minutes);
  WatchTimeAndCarrier();
}

TEST_F(Watch, AStalledPollTakesEveryMinuteInOrder) {
  for (const TimeWarningProc hook : {RecordWarning, PollingWarning}) {
    warned.clear();
    watch.TimeWarningHook = hook;
    session.exitInfo.Set(ExitInfoRecord::minutesLeft, 10);
    ResetIdleCounters();
    watch.MinuteTicks = 0;
    EXPECT_EQ(Poll(5 * kTicksPerMinute + 7), -1);  // five minutes without a poll
    EXPECT_EQ(warned, (std::vector<std::uint16_t>{9, 8, 7, 6, 5}));
    EXPECT_EQ(MinutesLeft(), 5);
    EXPECT_EQ(watch.MinuteTicks, 7);
    // The inactivity hook was called once, with 5: neither a warning nor the end.
    EXPECT_EQ(watch.IdleReported, 5 * kTicksPerMinute + 7);
    EXPECT_EQ(Received(), "");
  }
}

TEST_F(Watch, MidnightCountsNothingTwiceAndNothingNegative) {
  session.exitInfo.Set(ExitInfoRecord::minutesLeft, 30);
  FakeClock::ticks = platform::kTicksPerDay - 1000;
  watch.LastTickCount = FakeClock::ticks;
  watch.MinuteTicks = 1000;
  FakeClock::ticks = 3;  // the counter started again at midnight
  EXPECT_EQ(Poll(0), -1);
  EXPECT_EQ(watch.MinuteTicks, 1000);  // the step across midnight adds nothing
  EXPECT_EQ(MinutesLeft(), 30);
  EXPECT_EQ(Poll(92), -1);  // counting goes on from the new value
  EXPECT_EQ(MinutesLeft(), 29);
  EXPECT_EQ(watch.MinuteTicks, 0);
}

TEST_F(Watch, FrozenTimeLeavesTheMinutesButIdleTicksGrow) {
  session.exitInfo.Set(ExitInfoRecord::minutesLeft, 30);
  SetTimeFrozen(true);
  watch.InactivityHook = nullptr;
  EXPECT_EQ(Poll(3 * kTicksPerMinute), -1);
  EXPECT_EQ(MinutesLeft(), 30);
  EXPECT_EQ(watch.IdleTicks, 3 * kTicksPerMinute);
  SetTimeFrozen(false);
  EXPECT_EQ(Poll(kTicksPerMinute), -1);
  EXPECT_EQ(MinutesLeft(), 29);
  // The decrease-time key makes the next watch take a minute at once.
  SetMinuteTicks(kTicksPerMinute);
  EXPECT_EQ(Poll(0), -1);
  EXPECT_EQ(MinutesLeft(), 28);
}

TEST_F(Watch, AdjustMinutesMovesTimeOneMinuteAtATime) {
  struct Case { std::uint16_t left; std::int16_t adjust; std::uint16_t leftAfter; std::int16_t usedAfter; };
  for (const Case& c : {Case{10, 5, 15, 15}, Case{10, -3, 7, 23}, Case{2, -2, 0, 22}, Case{0, 0, 0, 20}}) {
    SCOPED_TRACE(c.adjust);
    session.exitInfo.Set(ExitInfoRecord::minutesLeft, c.left);
    session.exitInfo.Set(ExitInfoRecord::minutesUsed, 20);
    ShowStatusPage(11);
    AdjustMinutes(c.adjust);  // reaching 0 this way does not end the door
    EXPECT_EQ(MinutesLeft(), c.leftAfter);
    EXPECT_EQ(MinutesUsed(), c.usedAfter);
    EXPECT_EQ(Row25().substr(22, 10), PadRight(std::to_string(c.leftAfter) + " mins ", 10));
  }
}

TEST_F(Watch, InactivityWarnsAtThreeMinutesAndDisconnectsAtFour) {
  session.exitInfo.Set(ExitInfoRecord::minutesLeft, 60);
  SetTimeFrozen(true);  // only the idle count matters here
  std::string received;
  int ended = -1;
  Ticks idle = 0;
  while (ended < 0 && idle < 5 * kTicksPerMinute) {
    ended = Poll(100);
    idle += 100;
    received += Received();
    if (idle <= 3 * kTicksPerMinute) {
      EXPECT_EQ(received, "") << idle;
    } else if (idle > 3 * kTicksPerMinute + 100 && ended < 0) {
      EXPECT_EQ(received, kIdleWarning) << idle;
    }
  }
  EXPECT_EQ(ended, 0);
  EXPECT_GT(idle, 4 * kTicksPerMinute);
  EXPECT_LE(idle, 4 * kTicksPerMinute + 100);
  EXPECT_EQ(received, kIdleWarning + kIdleEnd);
  EXPECT_NE(testsupport::ReadFile(log()).find("Keyboard inactivity timeout. User disconnected.\r\n"),
            std::string::npos);
  // DTR lowered: on a socket that is the hang-up.
  for (int i = 0; i < 500 && !hungUp_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(hungUp_);
}

TEST_F(Watch, AKeyFromTheCallerResetsTheIdleCount) {
  session.exitInfo.Set(ExitInfoRecord::minutesLeft, 60);
  watch.InactivityHook = nullptr;
  FakeClock::ticks += 2 * kTicksPerMinute;
  EXPECT_FALSE(KeyAvailable());
  EXPECT_EQ(watch.IdleTicks, 2 * kTicksPerMinute);
  ASSERT_EQ(send(fds_[1], "x", 1, MSG_DONTWAIT), 1);
  bool seen = false;
  for (int i = 0; i < 100 && !seen; ++i) {
    seen = KeyAvailable();
    if (!seen) ReleaseTimeSlice();
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(watch.IdleTicks, 0);
  EXPECT_EQ(watch.IdleReported, 0);
  // The key stays waiting: every poll finds it and keeps the count at 0.
  FakeClock::ticks += kTicksPerMinute;
  EXPECT_TRUE(KeyAvailable());
  EXPECT_EQ(watch.IdleTicks, 0);
}

// A caller who sends the start of a cursor sequence and then nothing keeps the poll waiting
// for the sequence's end; that wait counts as idle too, so the call still ends at the limit.
TEST_F(Watch, HalfACursorSequenceAndSilenceStillReachTheInactivityLimit) {
  session.exitInfo.Set(ExitInfoRecord::minutesLeft, 600);
  SetTimeFrozen(true);  // only the idle count could end it
  platform::SetClockForTest(FakeClock::Now, [] { return FakeClock::ticks += 20; });
  ASSERT_EQ(send(fds_[1], "\x1b[", 2, MSG_DONTWAIT), 2);
  int ended = -1;
  try {
    for (int i = 0; i < 100000 && ended < 0; ++i) KeyAvailable();
  } catch (const platform::ProgramEnd& end) {
    ended = end.exitCode;
  }
  EXPECT_EQ(ended, 0);
  EXPECT_GE(watch.IdleTicks, 4 * kTicksPerMinute);
  EXPECT_EQ(Received(), kIdleWarning + kIdleEnd);
  EXPECT_NE(testsupport::ReadFile(log()).find("Keyboard inactivity timeout. User disconnected.\r\n"),
            std::string::npos);
}

TEST_F(Watch, CarrierLostEndsTheDoorWithTheLogLine) {
  session.exitInfo.Set(ExitInfoRecord::minutesLeft, 60);
  HangUp();
  int ended = -1;
  for (int i = 0; i < 100 && ended < 0; ++i) {
    ended = Poll(0);
    if (ended < 0) ReleaseTimeSlice();
  }
  EXPECT_EQ(ended, 0);
  EXPECT_NE(testsupport::ReadFile(log()).find("Carrier lost.\r\n"), std::string::npos) << testsupport::ReadFile(log()) << log();
}

// Every wait of the door polls, so a hang-up ends whichever wait the door is in.
TEST_F(Watch, AHangUpEndsEveryWait) {
  struct Case { const char* what; void (*wait)(); };
  const Case cases[] = {
      {"key wait", [] { ReadKeyWait(); }},
      {"key choice", [] { WaitForKeyIn("yn"); }},
      {"pause", [] { PauseMs(60000); }},  // the fake clock stands still: only the hang-up ends it
      {"long output", [] { for (;;) StandardWrite(std::string(4096, 'x')); }},
  };
  HangUp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::WriteFile(log(), "");
    int ended = -1;
    try {
      c.wait();
    } catch (const platform::ProgramEnd& end) {
      ended = end.exitCode;
    }
    EXPECT_EQ(ended, 0);
    EXPECT_NE(testsupport::ReadFile(log()).find("Carrier lost.\r\n"), std::string::npos);
  }
}

TEST_F(Watch, ALocalSessionIgnoresTheCarrierButNotTheTime) {
  session.LocalMode = true;
  session.exitInfo.Set(ExitInfoRecord::minutesLeft, 1);
  HangUp();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Poll(0), -1);
  EXPECT_EQ(Poll(kTicksPerMinute), 0);
  EXPECT_EQ(testsupport::ReadFile(log()).find("Carrier lost."), std::string::npos);
}

}  // namespace
}  // namespace kit
