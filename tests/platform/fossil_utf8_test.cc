// A "+utf8" line through the driver on a socket pair: the caller sees UTF-8, the door sees
// code page 437, and telnet still works beneath it.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fossil.h"

namespace platform::fossil {
namespace {

using namespace std::string_literals;

constexpr std::uint16_t kCom1 = 0;
constexpr int kPatienceMs = 5000;  // only a guard against hanging

class FossilUtf8 : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTest();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
  }
  void TearDown() override {
    ResetForTest();
    unsetenv("FOSSIL_COM1");
    close(fds_[0]);
    close(fds_[1]);
  }
  void Open(const std::string& flags) {
    setenv("FOSSIL_COM1", ("fd:" + std::to_string(fds_[0]) + flags).c_str(), 1);
    ASSERT_EQ(Initialise(kCom1), kDriverSignature);
  }
  // What the caller receives for the bytes the door sends.
  std::string Sent(const std::string& bytes) {
    for (char c : bytes) Transmit(kCom1, static_cast<std::uint8_t>(c));
    FlushTransmitBuffer();
    std::string got;
    char buffer[256];
    pollfd p{fds_[1], POLLIN, 0};
    while (poll(&p, 1, got.empty() ? kPatienceMs : 50) == 1) {
      const ssize_t n = read(fds_[1], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // What the door receives for the bytes the caller types.
  std::string Typed(const std::string& bytes, std::size_t expected) {
    EXPECT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::string got;
    for (int waited = 0; got.size() < expected && waited < kPatienceMs; ++waited) {
      if ((Status(kCom1) & kDataWaiting) != 0) {
        got.push_back(static_cast<char>(Receive(kCom1)));
      } else {
        pollfd p{PollDescriptor(), POLLIN, 0};
        poll(&p, 1, 1);
      }
    }
    return got;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(FossilUtf8, FlagsComeInEitherOrder) {
  struct Case {
    const char* flags;
    std::string sent;  // what the caller receives for the door's "\xDB\xFF" and a ^V^A 255
  };
  // A telnet line opens with WILL ECHO, WILL SGA, WILL BINARY, DO SGA, DO BINARY, DO NAWS.
  const std::string opening = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x03\xff\xfd\x00\xff\xfd\x1f"s;
  const std::vector<Case> cases = {
      {"+utf8", "█\u00A0\x16\x01\xFF"},
      {"+telnet+utf8", opening + "█\u00A0\x16\x01\xFF\xFF"},
      {"+utf8+telnet", opening + "█\u00A0\x16\x01\xFF\xFF"},
      {"+telnet", opening + "\xDB\xFF\xFF\x16\x01\xFF\xFF"},
  };
  for (const Case& c : cases) {
    Open(c.flags);
    EXPECT_EQ(Sent("\xDB\xFF\x16\x01\xFF"), c.sent) << c.flags;
    ResetForTest();
  }
}

TEST_F(FossilUtf8, APurgeInsideAnAvatarCodeLeavesTheNextGlyphsTranslated) {
  Open("+utf8");
  for (char c : std::string("\x16\x08")) Transmit(kCom1, static_cast<std::uint8_t>(c));
  PurgeOutput(kCom1);
  EXPECT_EQ(Sent("\xDB\xDB"), "██");
}

TEST_F(FossilUtf8, TheCallersUtf8ArrivesAsCodePageBytesAfterTelnet) {
  Open("+telnet+utf8");
  // Negotiation, an "é" split by a telnet command, a cursor key, CR NUL, a character
  // without a glyph.
  const std::string typed = "\xFF\xFB\x01\xC3\xFF\xF1\xA9\x1b[A\r\0\xE2\x82\xAC"s;
  EXPECT_EQ(Typed(typed, 6), "\x82\x1b[A\r?");
}

TEST_F(FossilUtf8, AFullReceiveBufferLosesNoCharacter) {
  Open("+utf8");
  std::string typed;
  for (int i = 0; i < 400; ++i) typed += "é";  // 800 bytes, more than the driver holds
  const std::string got = Typed(typed, 400);
  EXPECT_EQ(got, std::string(400, '\x82'));
}

}  // namespace
}  // namespace platform::fossil
