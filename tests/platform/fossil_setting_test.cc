// The FOSSIL driver's setting: which lines a port's setting binds and opens, and one open port
// at a time.
#include <gtest/gtest.h>

#include "tests/platform/fossil_fixture.h"

namespace platform::fossil {
namespace {

// ---- Binding a port.

struct BindingCase {
  const char* name;
  // Gets the test's socket line and returns the value for FOSSIL_COM1. An empty result stands for
  // the path of the test's pty, which is not known until the pty is made.
  std::function<std::string(const Line& socket)> setting;
  bool opens;
};

const std::vector<BindingCase> kBindingCases = {
    {"SocketDescriptor", [](const Line& s) { return s.setting; }, true},
    {"SocketDescriptorTelnet", [](const Line& s) { return s.setting + "+telnet"; }, true},
    {"PtyDevicePath", [](const Line&) { return std::string(); }, true},
    {"MissingDevicePath", [](const Line&) { return std::string("/nonexistent/ttyS0"); }, false},
    {"ClosedDescriptor", [](const Line&) { return std::string("fd:987"); }, false},
    {"DescriptorNotANumber", [](const Line&) { return std::string("fd:x"); }, false},
    {"DescriptorEmpty", [](const Line&) { return std::string("fd:+telnet"); }, false},
};

class FossilBinding : public FossilTest, public ::testing::WithParamInterface<BindingCase> {};

TEST_P(FossilBinding, AnswersTheSignatureOnlyForALineThatOpens) {
  Line socket = UnixSocketLine();
  Line pty = PtyLine();
  std::string setting = GetParam().setting(socket);
  if (setting.empty()) setting = pty.setting;
  setenv("FOSSIL_COM1", setting.c_str(), 1);
  // Both sides are booleans, so a failing case may return any value but the signature.
  EXPECT_EQ(Initialise(kCom1) == kDriverSignature, GetParam().opens) << setting;
  ResetForTest();
  Close(socket.driverFd);
  Close(socket.peer);
  Close(pty.peer);
}

INSTANTIATE_TEST_SUITE_P(FossilSettings, FossilBinding, ::testing::ValuesIn(kBindingCases),
                         [](const auto& named) { return std::string(named.param.name); });

// The read end of a pipe is an open descriptor with a valid number, but nothing can be written to
// it.
TEST_F(FossilTest, ReadOnlyDescriptorIsNoLine) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  setenv("FOSSIL_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
  EXPECT_NE(Initialise(kCom1), kDriverSignature);
  close(fds[0]);
  close(fds[1]);
}

// Port numbers count from 0 and the variables from 1: port 199 is FOSSIL_COM200 and, when that is
// unset, /dev/ttyS199.
TEST_F(FossilTest, UnsetPortIsItsSerialDevice) {
  unsetenv("FOSSIL_COM200");
  if (access("/dev/ttyS199", F_OK) == 0) GTEST_SKIP() << "/dev/ttyS199 exists here";
  EXPECT_NE(Initialise(199), kDriverSignature);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(OpenProblem().rfind("FOSSIL_COM200 (/dev/ttyS199): ", 0), 0u) << OpenProblem();
}

TEST_F(FossilTest, OneOpenPortAtATimeAndOthersAreIgnored) {
  Open(UnixSocketLine());
  // COM2 gets a setting that has just opened, so its refusal comes from COM1 being open, not from
  // a bad line.
  setenv("FOSSIL_COM2", line_.setting.c_str(), 1);
  EXPECT_EQ(Initialise(kCom1), kDriverSignature);  // again: still the same line
  EXPECT_EQ(Initialise(1), 0);
  EXPECT_EQ(Status(1), 0);
  Transmit(1, 'x');
  // Without the flush, a byte wrongly accepted for port 1 could still sit in the buffer and go
  // unnoticed.
  FlushTransmitBuffer();
  EXPECT_FALSE(PeerReadable(line_.peer, 0));
  // TearDown unsets only FOSSIL_COM1.
  unsetenv("FOSSIL_COM2");
}

}  // namespace
}  // namespace platform::fossil
