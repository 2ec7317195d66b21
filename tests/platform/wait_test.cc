// Headless: with standard input not a terminal the view stays off, no key ever comes, and the
// waits still return after about a tick.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/screen_state.h"
#include "platform/terminal_view.h"
#include "platform/wait.h"

namespace platform {
namespace {

// Standard input on /dev/null for the test's duration.
class WaitHeadlessTest : public testing::Test {
 protected:
  void SetUp() override {
    savedStdin_ = dup(STDIN_FILENO);
    int null = open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    dup2(null, STDIN_FILENO);
    close(null);
    ResetView();
    keyboard::Reset();
    ResetScreen();
    StartView();
  }
  void TearDown() override {
    ResetView();
    dup2(savedStdin_, STDIN_FILENO);
    close(savedStdin_);
    ResetScreen();
  }
  int savedStdin_ = -1;
};

TEST_F(WaitHeadlessTest, TheViewStaysOffAndNoKeyArrives) {
  EXPECT_FALSE(ViewActive());
  EXPECT_EQ(ViewInputDescriptor(), -1);
  EXPECT_FALSE(keyboard::KeyPressed());
  StartView();  // a second start changes nothing
  EXPECT_FALSE(ViewActive());
}

TEST_F(WaitHeadlessTest, WaitsReturnAndTheScreenIsStillKept) {
  console::Write("kept\a");
  RefreshView();
  for (int i = 0; i < 3; ++i) ReleaseTimeSlice();
  DelayMs(1);
  DelayMs(0);
  EXPECT_EQ(ScreenMemory()[0].character, 'k');
  EXPECT_TRUE(ScreenChangePending()) << "nothing drew the screen";
  StopView();
  EXPECT_FALSE(ViewActive());
}

}  // namespace
}  // namespace platform
