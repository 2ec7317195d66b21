// The FOSSIL driver on a telnet line: 255 doubled, commands taken out of the input, the
// client's window rows and the replies.
#include <gtest/gtest.h>

#include "tests/platform/fossil_fixture.h"

namespace platform::fossil {
namespace {

// ---- Telnet on the line.

TEST_F(FossilTest, TelnetLineDoubles255AndTakesCommandsOutOfInput) {
  Open(UnixSocketLine(), "+telnet");
  TransmitText("a\xff" "b");
  FlushTransmitBuffer();
  EXPECT_EQ(PeerRead(line_.peer, kTelnetOpening.size() + 4), kTelnetOpening + "a\xff\xff" "b");

  PeerWrite(line_.peer, "\xff\xf1");  // NOP only: nothing for the door
  EXPECT_FALSE(DataWaiting());
  PeerWrite(line_.peer, "x\xff\xfd\x01y\xff\xff\r\0z\xff\xfa\x18\x00VT\xff\xf0\r\n"s);
  EXPECT_EQ(ReceiveText(6), "xy\xff\rz\r");
  EXPECT_FALSE(DataWaiting());
}

// The client's window rows, waited for only as long as an answer can still come.
TEST_F(FossilTest, TelnetWindowRowsComeFromTheClientsAnswer) {
  struct Case {
    const char* name;
    std::string answer;  // the client's, after the door's requests
    bool hangUp;
    std::uint16_t rows;
  };
  const std::vector<Case> cases = {
      {"Reported", "\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"s, false, 25},
      {"Refused", "\xff\xfc\x1f", false, 0},
      {"HungUpFirst", "", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest();
    Close(line_.driverFd);
    Close(line_.peer);
    Open(UnixSocketLine(), "+telnet");
    ASSERT_EQ(PeerRead(line_.peer, kTelnetOpening.size()), kTelnetOpening);
    if (!c.answer.empty()) PeerWrite(line_.peer, c.answer);
    if (c.hangUp) Close(line_.peer);
    EXPECT_EQ(WindowRows(), c.rows);
  }
}

TEST_F(FossilTest, TelnetRepliesGoOutOnTheLine) {
  Open(UnixSocketLine(), "+telnet");
  ASSERT_EQ(PeerRead(line_.peer, kTelnetOpening.size()), kTelnetOpening);
  PeerWrite(line_.peer, "\xff\xfb\x01\xff\xfd\x18k");  // WILL ECHO, DO TERMINAL-TYPE
  EXPECT_EQ(ReceiveText(1), "k");
  EXPECT_EQ(PeerRead(line_.peer, 6), "\xff\xfe\x01\xff\xfc\x18");
}

// A telnet socket on which the BBS negotiated before the door: the door asks nothing, takes what
// BBSes agree on as agreed (a repeated DO ECHO gets no answer, nothing to wait for) and still
// refuses what it does not do.
TEST_F(FossilTest, ABbssTelnetLineAsksNothing) {
  Open(UnixSocketLine(), "+telnet+bbs");
  EXPECT_EQ(WindowRows(), 0);
  TransmitText("a\xff");
  FlushTransmitBuffer();
  EXPECT_EQ(PeerRead(line_.peer, 3), "a\xff\xff");
  PeerWrite(line_.peer, "\xff\xfd\x01\xff\xfd\x18k");  // DO ECHO (agreed), DO TERMINAL-TYPE
  EXPECT_EQ(ReceiveText(1), "k");
  EXPECT_EQ(PeerRead(line_.peer, 3), "\xff\xfc\x18");
}

}  // namespace
}  // namespace platform::fossil
