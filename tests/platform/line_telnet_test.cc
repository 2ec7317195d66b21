// The telnet input decoder as a table: bytes from the line in, the caller's bytes out.
#include "platform/line_telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::line {
namespace {

using namespace std::string_literals;

std::string Decode(const std::string& input) {
  TelnetDecoder decoder;
  std::string output;
  for (char c : input) {
    if (std::optional<std::uint8_t> b = Feed(decoder, static_cast<std::uint8_t>(c))) {
      output.push_back(static_cast<char>(*b));
    }
  }
  return output;
}

struct DecodeCase {
  const char* name;
  std::string input;
  std::string output;
};

// IAC 255, SB 250, SE 240, WILL 251, WONT 252, DO 253, DONT 254, NOP 241, AYT 246.
const std::vector<DecodeCase> kDecodeCases = {
    {"PlainText", "Hello\x01\x7f\xfe", "Hello\x01\x7f\xfe"},
    {"DoubledIacIs255", "a\xff\xff" "b", "a\xff" "b"},
    {"NegotiationRemoved", "a\xff\xfb\x01" "b\xff\xfc\x03" "c\xff\xfd\x18" "d\xff\xfe\x1f" "e", "abcde"},
    {"OptionByteMayBe255", "a\xff\xfd\xff" "b", "ab"},
    {"OtherCommandsRemoved", "a\xff\xf1" "b\xff\xf6" "c", "abc"},
    {"SubnegotiationRemoved", "a\xff\xfa\x18\x00VT100\xff\xf0" "b"s, "ab"},
    {"IacIacInsideSubnegotiation", "a\xff\xfa\x1f\xff\xff\x10\xff\xf0" "b", "ab"},
    {"MalformedSubnegotiationStaysInside", "a\xff\xfa\x18\xff" "x" "y\xff\xf0" "b", "ab"},
    {"CrNulIsCr", "a\r\0b"s, "a\rb"},
    {"CrLfIsCr", "a\r\nb", "a\rb"},
    {"CrThenOtherByteKept", "a\rb\r\r\n", "a\rb\r\r"},
    {"LoneLfKept", "a\nb", "a\nb"},
    {"Cr255AfterCrIsData", "\r\xff\xff", "\r\xff"},
    {"NegotiationThenCrLf", "\xff\xfd\x01\xff\xfa\x01\xff\xf0\r\n", "\r"},
    // A subnegotiation never ended is given up after its limit: the caller's typing comes back.
    {"UnterminatedSubnegotiationEndsAtTheLimit",
     "a\xff\xfa" + std::string(kMaxSubnegotiation, 'x') + "typed", "atyped"},
    {"LimitCountsIacPairsInside",
     "\xff\xfa" + std::string(kMaxSubnegotiation, '\xff') + "typed", "typed"},
    {"LongSubnegotiationWithinTheLimitStillRemoved",
     "\xff\xfa" + std::string(kMaxSubnegotiation - 3, 'x') + "\xff\xf0" "b", "b"},
    {"NextSubnegotiationHasItsOwnLimit",
     "\xff\xfa" + std::string(300, 'x') + "\xff\xf0\xff\xfa" + std::string(300, 'y') + "\xff\xf0" "b",
     "b"},
};

class LineTelnetDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(LineTelnetDecode, YieldsTheCallersBytes) {
  EXPECT_EQ(Decode(GetParam().input), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(LineCases, LineTelnetDecode, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& named) { return std::string(named.param.name); });

TEST(LineTelnetEncode, DoublesOnly255) {
  for (int b = 0; b < 256; ++b) {
    std::uint8_t out[2] = {0, 0};
    const int count = EncodeTelnet(static_cast<std::uint8_t>(b), out);
    EXPECT_EQ(count, b == 255 ? 2 : 1) << b;
    EXPECT_EQ(out[0], b);
    if (count == 2) {
      EXPECT_EQ(out[1], 255);
    }
  }
}

}  // namespace
}  // namespace platform::line
