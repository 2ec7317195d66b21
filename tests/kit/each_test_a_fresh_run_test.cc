// Every in-process test starts as a fresh door run would: nothing of an earlier test's run
// record (the session, the keys, the screens, the watch, the language, the wall) nor its one
// console opening carries over, so the binary passes whole as well as one test a process.
#include <gtest/gtest.h>

#include "door/door_run.h"
#include "platform/console_socket.h"

namespace {

class FreshRun : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    door::FreshDoor();
    platform::console_socket::Close();
  }
};

const bool installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshRun);
  return true;
}();

}  // namespace
