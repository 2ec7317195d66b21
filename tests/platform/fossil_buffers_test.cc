// The FOSSIL driver's buffers: long texts in few writes, the output's age, input seen during a
// send, and output empty only once the peer has it.
#include <gtest/gtest.h>

#include "tests/platform/fossil_fixture.h"

namespace platform::fossil {
namespace {

// ---- When buffered output goes out.

TEST_F(FossilTest, LongTextGoesOutInFewWrites) {
  struct Case {
    const char* suffix;
    char fill;
    std::size_t transmitted;
    std::size_t onTheLine;
  };
  // At most nine records: a Unix datagram queue holds ten, and nobody reads until the end.
  for (const Case& c : {Case{"", 'x', 36000, 36000}, Case{"+telnet", '\xff', 18000, 36000}}) {
    SCOPED_TRACE(c.suffix);
    ResetForTest();
    FreezeClock();
    Close(line_.driverFd);
    Close(line_.peer);
    Open(UnixSocketLine(SOCK_SEQPACKET), c.suffix);  // each write arrives as one record
    if (*c.suffix != 0) {
      ASSERT_EQ(PeerRead(line_.peer, kTelnetOpening.size()), kTelnetOpening);
    }
    const std::uint64_t opening = LineWriteCalls();
    const std::string text(c.transmitted, c.fill);
    TransmitText(text);
    FlushTransmitBuffer();

    std::size_t records = 0;
    std::size_t bytes = 0;
    static char record[1 << 16];  // larger than the transmit buffer: a record is never cut
    while (PeerReadable(line_.peer, 0)) {
      const ssize_t n = recv(line_.peer, record, sizeof record, 0);
      ASSERT_GT(n, 0);
      EXPECT_TRUE(std::all_of(record, record + n, [&](char b) { return b == c.fill; }));
      bytes += static_cast<std::size_t>(n);
      ++records;
    }
    EXPECT_EQ(bytes, c.onTheLine);
    EXPECT_LE(records, (c.onTheLine + 4095) / 4096);
    EXPECT_EQ(LineWriteCalls() - opening, records);
  }
}

TEST_F(FossilTest, OutputGoesOutOnceItsOldestByteIsFiveMillisecondsOld) {
  struct Case {
    const char* name;
    std::function<void()> look;  // a driver call that checks the age
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Status", [] { Status(kCom1); }, "a"},
      {"Transmit", [] { Transmit(kCom1, 'b'); }, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest();
    FreezeClock();
    Close(line_.driverFd);
    Close(line_.peer);
    Open(UnixSocketLine());
    Transmit(kCom1, 'a');
    frozenNowNs += 4'000'000;
    Status(kCom1);
    EXPECT_FALSE(PeerReadable(line_.peer, 0)) << "too early";
    frozenNowNs += 1'000'000;
    c.look();
    EXPECT_EQ(PeerRead(line_.peer, c.expected.size()), c.expected);
  }
}

TEST_F(FossilTest, InputIsSeenWhileALongTextIsBeingSent) {
  FreezeClock();
  Open(UnixSocketLine());
  for (int i = 0; i < 5000; ++i) {  // as the kit sends: the status before each byte
    ASSERT_FALSE(DataWaiting());
    Transmit(kCom1, 'x');
  }
  ASSERT_TRUE(OutputPending());  // one write so far, the rest still collecting
  PeerWrite(line_.peer, "k");
  frozenNowNs += 5'000'000;  // a key typed during a send is seen with the next write at the latest
  // During a long text the age of the output is looked at every 64th call, not every call.
  bool seen = false;
  for (int call = 0; call < 64 && !seen; ++call) seen = DataWaiting();
  EXPECT_TRUE(seen);
  EXPECT_EQ(Receive(kCom1), 'k');
}

// ---- The kernel's queue counts as unsent output.

TEST_F(FossilTest, OutputNotEmptyWhileThePeerHasNotReadIt) {
  Open(UnixSocketLine());
  TransmitText("abc");
  FlushTransmitBuffer();
  EXPECT_FALSE(OutputPending());
  EXPECT_FALSE(OutputEmpty());
  EXPECT_EQ(PeerRead(line_.peer, 3), "abc");
  EXPECT_TRUE(OutputEmpty());
}

}  // namespace
}  // namespace platform::fossil
