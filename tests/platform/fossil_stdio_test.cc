// The FOSSIL driver on standard input and output, pipes in a child process.
#include <gtest/gtest.h>

#include "tests/platform/fossil_fixture.h"

namespace platform::fossil {
namespace {

// ---- Standard input and output, in a child whose fd 0 and 1 are pipes.

// The child answers each byte with the next one until its input ends, then reports by exit code.
int EchoOnStdio() {
  unsetenv("FOSSIL_COM0");
  if (Initialise(0xFFFF) != kDriverSignature) return 10;
  if (!LineIsStdio() || PollDescriptor() != 0) return 11;
  if ((Status(0xFFFF) & kCarrierDetect) == 0) return 12;
  for (std::uint8_t b; (b = Receive(0xFFFF)) != 0;) Transmit(0xFFFF, static_cast<std::uint8_t>(b + 1));
  if ((Status(0xFFFF) & kCarrierDetect) != 0) return 13;
  Deinitialise(0xFFFF);
  return 0;
}

TEST_F(FossilTest, StdioLineIsStandardInputAndOutputUntilTheWriterCloses) {
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    close(toChild[1]);
    _exit(EchoOnStdio());
  }
  close(toChild[0]);
  close(fromChild[1]);
  PeerWrite(toChild[1], "abc");
  EXPECT_EQ(PeerRead(fromChild[0], 3), "bcd");
  close(toChild[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(fromChild[0]);
}

// Input a pty, output a pipe that nobody reads: a wait with output pending must block until the
// pipe has room, not wake at once because the pty is always writable.
int WaitOnSplitStdio() {
  unsetenv("FOSSIL_COM0");
  const int flags = fcntl(1, F_GETFL);
  fcntl(1, F_SETFL, flags | O_NONBLOCK);
  const std::string fill(4096, 'f');
  while (write(1, fill.data(), fill.size()) > 0) {
  }
  fcntl(1, F_SETFL, flags);
  if (Initialise(0xFFFF) != kDriverSignature) return 10;
  for (char c : std::string(100, 'x')) Transmit(0xFFFF, static_cast<std::uint8_t>(c));
  FlushTransmitBuffer();
  if (!OutputPending()) return 11;
  pollfd fds[3];
  const int count = AddLineWait(fds, 0);
  if (count != 2) return 12;
  if (poll(fds, static_cast<nfds_t>(count), 0) != 0) return 13;  // nothing ready: the wait blocks
  if (write(2, "f", 1) != 1) return 14;                          // tell the test to drain
  if (poll(fds, static_cast<nfds_t>(count), 6 * kPatienceMs) != 1 || fds[1].fd != 1 ||
      (fds[1].revents & POLLOUT) == 0) {
    return 15;
  }
  return 0;
}

TEST_F(FossilTest, AWaitOnStdioAsksEachDescriptorForWhatItIsUsedFor) {
  Line pty = PtyLine();
  ASSERT_FALSE(pty.setting.empty());
  int toTest[2];
  int fromChild[2];
  ASSERT_EQ(pipe2(toTest, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int slave = open(pty.setting.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) _exit(9);
    dup2(slave, 0);
    dup2(fromChild[1], 1);
    dup2(toTest[1], 2);
    _exit(WaitOnSplitStdio());
  }
  close(toTest[1]);
  close(fromChild[1]);
  EXPECT_EQ(PeerRead(toTest[0], 1), "f") << "the child did not get to its wait";
  std::thread drain([&] { PeerRead(fromChild[0], 1 << 20); });
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  drain.join();  // ends with the child's end of the pipe
  close(fromChild[0]);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(toTest[0]);
  Close(pty.peer);
}

}  // namespace
}  // namespace platform::fossil
