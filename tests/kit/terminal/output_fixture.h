// A door in the test's process with its output bound to the text device and a caller on one
// end of a socket pair: what the caller receives is read back from the other end, what the
// sysop sees from screen memory.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "kit/session/bbs_files.h"
#include "kit/session/run.h"
#include "kit/terminal/code_expander.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/line_input.h"
#include "kit/terminal/local_screen.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"
#include "platform/fossil.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/screen_state.h"
#include "support/com1_line.h"

namespace kit::testing_output {

enum class Emulation { kPlain, kAnsi, kAvatar };

inline const char* Name(Emulation e) {
  switch (e) {
    case Emulation::kPlain: return "plain";
    case Emulation::kAnsi: return "ANSI";
    default: return "AVATAR";
  }
}

// A fresh run, and the sysop's keyboard and the screen as a new process has them.
inline void FreshOutputState() {
  kit::FreshRun();
  platform::keyboard::Reset();
  platform::ResetScreen();
}

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::OpenCom1SocketPair(fds_));
    FreshOutputState();
    keyboard.MultitaskerPresent = true;
    session.KitStarted = true;
    session.LocalMode = false;
    session.exitInfo.Set(ExitInfoRecord::baudRate, 38400);
    session.exitInfo.Set(ExitInfoRecord::statusPage, 10);  // status line hidden: window 1-25
    SetEmulation(Emulation::kAnsi);
    SetFossilPort(0);
    OpenFossil();
    BindDoorChannels();
  }
  void TearDown() override {
    CloseFossil();
    SetFossilPort(kNoFossilPort);
    platform::fossil::ResetForTest();
    testsupport::CloseCom1SocketPair(fds_);
    FreshOutputState();
  }

  static void SetEmulation(Emulation e) {
    session.AnsiEnabled = e == Emulation::kAnsi;
    session.AvatarEnabled = e == Emulation::kAvatar;
  }

  // Everything the caller has received since the last call.
  std::string Received() {
    std::string got;
    for (int round = 0; round < 1000; ++round) {
      platform::fossil::FlushTransmitBuffer();
      char buf[8192];
      ssize_t n;
      while ((n = read(fds_[1], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
      if (!platform::fossil::OutputPending()) break;
    }
    return got;
  }

  void CallerTypes(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Screen memory, 1-based absolute column and row.
  static platform::Cell CellAt(int column, int row) {
    return platform::ScreenMemory()[(row - 1) * platform::kScreenColumns + (column - 1)];
  }
  static std::string Row(int row, int from = 1, int to = 80) {
    std::string text;
    for (int c = from; c <= to; ++c) text += static_cast<char>(CellAt(c, row).character);
    return text;
  }
  static std::pair<int, int> Cursor() { return {CursorColumn(), CursorRow()}; }

  int fds_[2] = {-1, -1};
};

}  // namespace kit::testing_output
