// Every in-process test starts as a fresh door run would: nothing of an earlier test's
// watch (its tick count, minutes and idle ticks) nor its one console opening carries over, so
// the binary passes whole as well as one test a process.
#include <gtest/gtest.h>

#include "kit/console/watch.h"
#include "platform/console_socket.h"

namespace {

class FreshRun : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    kit::watch = kit::WatchState{};
    platform::console_socket::Close();
  }
};

const bool installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshRun);
  return true;
}();

}  // namespace
