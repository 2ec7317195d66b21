// The FOSSIL driver when the peer leaves or stops reading: the carrier is lost and nothing
// waits on the line for ever.
#include <gtest/gtest.h>

#include "tests/platform/fossil_fixture.h"

namespace platform::fossil {
namespace {

// ---- The other side leaving.

enum class Leave { kClose, kReset };

struct LeaveCase {
  const char* name;
  Kind kind;
  Leave how;
  bool lastBytesArrive;  // what the peer sent before leaving can still be read
};

const std::vector<LeaveCase> kLeaveCases = {
    {"UnixSocketClose", Kind::kUnixSocket, Leave::kClose, true},
    {"TcpClose", Kind::kTcpSocket, Leave::kClose, true},
    {"TcpReset", Kind::kTcpSocket, Leave::kReset, false},
    {"PtyMasterClose", Kind::kPty, Leave::kClose, false},
};

class FossilPeerLeaves : public FossilTest, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(FossilPeerLeaves, CarrierIsLostAndNothingWaitsOnTheLine) {
  Open(MakeLine(GetParam().kind));
  const std::string last = GetParam().lastBytesArrive ? "bye" : "";
  PeerWrite(line_.peer, last);
  if (GetParam().how == Leave::kReset) {
    const linger abort{1, 0};
    setsockopt(line_.peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  Close(line_.peer);

  ASSERT_TRUE(Eventually([] { return !Carrier(); }));
  EXPECT_EQ(PollDescriptor(), -1);
  // Bytes sent before the end stay waiting; carrier is already reported lost.
  EXPECT_EQ((Status(kCom1) & kDataWaiting) != 0, !last.empty());
  EXPECT_EQ(ReceiveText(last.size()), last);
  EXPECT_EQ(Receive(kCom1), 0);
  EXPECT_FALSE(DataWaiting());

  TransmitText(std::string(64 * 1024, 'x'));  // returns: output is dropped
  EXPECT_FALSE(OutputPending());
  EXPECT_TRUE(OutputEmpty());
}

INSTANTIATE_TEST_SUITE_P(FossilWays, FossilPeerLeaves, ::testing::ValuesIn(kLeaveCases),
                         [](const auto& named) { return std::string(named.param.name); });

TEST_F(FossilTest, TransmitStopsWaitingForRoomWhenThePeerLeaves) {
  Open(UnixSocketLine());
  const int peer = line_.peer;
  std::thread reader([peer] {
    PeerRead(peer, 64 * 1024);
    close(peer);
  });
  TransmitText(std::string(4 * 1024 * 1024, 'x'));  // far more than the socket holds
  reader.join();
  line_.peer = -1;
  EXPECT_FALSE(Carrier());
  EXPECT_FALSE(OutputPending());
}

// A peer that takes nothing more: a wait for the output to leave gives the line up once none has
// left for kGiveUpSeconds, and the carrier is gone as after a hang-up.  A peer that reads a
// little now and then is no such peer.
TEST_F(FossilTest, ALineThatTakesNoOutputIsGivenUp) {
  constexpr std::int64_t kBound = std::int64_t{kGiveUpSeconds} * 1'000'000'000;
  FreezeClock();
  Open(UnixSocketLine());
  for (const char* text : {"first", "second"}) {  // two writes: the peer can take one of them
    TransmitText(text);
    FlushTransmitBuffer();
  }
  OutputProgress progress;
  EXPECT_FALSE(OutputStalled(kCom1, progress));
  frozenNowNs += kBound - 1;
  EXPECT_FALSE(OutputStalled(kCom1, progress));
  EXPECT_EQ(PeerRead(line_.peer, 5), "first");
  frozenNowNs += 1;
  EXPECT_FALSE(OutputStalled(kCom1, progress)) << "some output left: the bound starts again";
  frozenNowNs += kBound - 1;
  EXPECT_FALSE(OutputStalled(kCom1, progress));
  EXPECT_TRUE(Carrier());
  EXPECT_FALSE(GaveUpOnOutput());
  frozenNowNs += 1;
  EXPECT_TRUE(OutputStalled(kCom1, progress));
  EXPECT_TRUE(GaveUpOnOutput());
  EXPECT_FALSE(Carrier());
  EXPECT_TRUE(OutputEmpty());
  TransmitText("dropped");
  EXPECT_FALSE(OutputPending());
}

// The same for a transmit buffer that waits for room: a long text to a peer who reads nothing
// ends instead of waiting for ever.  Each look at the clock finds a second gone.
TEST_F(FossilTest, ATransmitThatNeverFindsRoomGivesTheLineUp) {
  frozenNowNs = 0;
  platform::SetMonotonicClockForTest([]() -> std::int64_t { return frozenNowNs += 1'000'000'000; });
  Open(UnixSocketLine());
  TransmitText(std::string(4 * 1024 * 1024, 'x'));  // far more than the socket holds
  EXPECT_TRUE(GaveUpOnOutput());
  EXPECT_FALSE(Carrier());
}

}  // namespace
}  // namespace platform::fossil
