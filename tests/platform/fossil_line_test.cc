// The FOSSIL driver on each kind of line: every byte value, data waiting, output empty, purge,
// DTR and break.
#include <gtest/gtest.h>

#include "tests/platform/fossil_fixture.h"

namespace platform::fossil {
namespace {

// ---- What every line kind does alike.

class FossilLine : public FossilTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    FossilTest::SetUp();
    Open(MakeLine(GetParam()));
  }
};

TEST_P(FossilLine, CarriesEveryByteValueUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_TRUE(Carrier());
  TransmitText(all);
  FlushTransmitBuffer();
  EXPECT_EQ(PeerRead(line_.peer, all.size()), all);

  // A raw tty: no CR to LF, no signal character, no waiting for a line end.
  const std::string typed = "ab\r\n\x03\x7f\xff";
  PeerWrite(line_.peer, typed);
  EXPECT_EQ(ReceiveText(typed.size()), typed);
}

TEST_P(FossilLine, DataWaitingUntilEveryByteIsRead) {
  EXPECT_FALSE(DataWaiting());
  PeerWrite(line_.peer, "xy");
  ASSERT_TRUE(Eventually(DataWaiting));
  EXPECT_EQ(Receive(kCom1), 'x');
  ASSERT_TRUE(Eventually(DataWaiting));
  EXPECT_EQ(Receive(kCom1), 'y');
  EXPECT_FALSE(DataWaiting());
}

TEST_P(FossilLine, OutputEmptyOnlyOnceTheBufferHasGone) {
  FreezeClock();
  EXPECT_TRUE(OutputEmpty());
  TransmitText("abc");
  EXPECT_FALSE(OutputEmpty());
  EXPECT_TRUE(OutputPending());
  FlushTransmitBuffer();
  EXPECT_FALSE(OutputPending());
  EXPECT_EQ(PeerRead(line_.peer, 3), "abc");
  EXPECT_TRUE(Eventually(OutputEmpty));
}

TEST_P(FossilLine, PurgeDropsBufferedOutput) {
  FreezeClock();
  TransmitText("dropped");
  PurgeOutput(kCom1);
  EXPECT_TRUE(OutputEmpty());
  TransmitText("kept");
  FlushTransmitBuffer();
  EXPECT_EQ(PeerRead(line_.peer, 4), "kept");
}

TEST_P(FossilLine, LoweringDtrHangsUp) {
  SetDtr(kCom1, true);  // raising it changes nothing off a serial port
  EXPECT_TRUE(Carrier());
  SetDtr(kCom1, false);
  EXPECT_TRUE(PeerSeesEnd(line_.peer));
  EXPECT_FALSE(Carrier());
  EXPECT_EQ(Receive(kCom1), 0);
  EXPECT_EQ(PollDescriptor(), -1);
}

TEST_P(FossilLine, BreakDoesNothingOffASerialPort) {
  SendBreak(kCom1, true);
  SendBreak(kCom1, false);
  EXPECT_TRUE(Carrier());
  TransmitText("ok");
  FlushTransmitBuffer();
  EXPECT_EQ(PeerRead(line_.peer, 2), "ok");
}

INSTANTIATE_TEST_SUITE_P(FossilKinds, FossilLine,
                         ::testing::Values(Kind::kUnixSocket, Kind::kTcpSocket, Kind::kPty),
                         [](const auto& named) { return KindName(named.param); });

}  // namespace
}  // namespace platform::fossil
