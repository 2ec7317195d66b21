// The screen dump file that scripts and tests read after a headless run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "platform/screen.h"
#include "platform/screen_state.h"

namespace platform {
namespace {

// Each test starts and ends with a fresh screen and without the variable, because both are
// process-wide and would carry over into the next test.
class ScreenDumpTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetScreen();
    // The process id keeps test processes that run at the same time from sharing one dump file.
    path_ = std::filesystem::temp_directory_path() /
            ("screen_dump_test_" + std::to_string(::getpid()) + ".txt");
  }
  void TearDown() override {
    unsetenv("PARLOSIGN_SCREEN_DUMP");
    std::filesystem::remove(path_);
    ResetScreen();
  }
  // A missing file reads as an empty string. Binary mode keeps the CR LF pairs as they were
  // written.
  std::string Read() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path path_;
};

TEST_F(ScreenDumpTest, TwentyFiveRowsOfEightyBytesWithCrLf) {
  console::GotoXY(79, 1);
  // Only columns 79 and 80 are left on row 1, so the third byte wraps to column 1 of row 2.
  console::Write("\xFE\xC4\x01");
  console::GotoXY(1, 25);
  console::Write("end");
  setenv("PARLOSIGN_SCREEN_DUMP", path_.c_str(), 1);
  DumpScreenIfAsked();

  std::string expected;
  expected += std::string(78, ' ') + "\xFE\xC4\r\n";
  expected += "\x01" + std::string(79, ' ') + "\r\n";
  for (int r = 3; r <= 24; ++r) expected += std::string(80, ' ') + "\r\n";
  expected += "end" + std::string(77, ' ') + "\r\n";
  EXPECT_EQ(Read(), expected);
}

TEST_F(ScreenDumpTest, NothingWithoutTheVariable) {
  unsetenv("PARLOSIGN_SCREEN_DUMP");
  DumpScreenIfAsked();
  EXPECT_FALSE(std::filesystem::exists(path_));
  // An empty value counts the same as an unset one.
  setenv("PARLOSIGN_SCREEN_DUMP", "", 1);
  DumpScreenIfAsked();
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace platform
