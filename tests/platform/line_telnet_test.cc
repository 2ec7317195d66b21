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

// ---- Negotiation: bytes from the client in, the door's replies out.

constexpr char kWill = '\xfb', kWont = '\xfc', kDo = '\xfd', kDont = '\xfe';

std::string Command(char verb, char option) { return std::string{'\xff', verb, option}; }

// Feeds the client's bytes; answers the door's replies, all together.
std::string Replies(TelnetDecoder& decoder, const std::string& input) {
  std::string replies;
  for (char c : input) {
    TelnetReply reply;
    Feed(decoder, static_cast<std::uint8_t>(c), &reply);
    replies.append(reply.bytes.begin(), reply.bytes.begin() + reply.length);
  }
  return replies;
}

TelnetDecoder Opened() {
  TelnetDecoder decoder;
  std::array<std::uint8_t, kOpeningLength> out{};
  OpenNegotiation(decoder, out);
  return decoder;
}

TEST(LineTelnetNegotiation, TheDoorAsksForCharacterModeEightBitsAndTheWindowSize) {
  TelnetDecoder decoder;
  std::array<std::uint8_t, kOpeningLength> out{};
  OpenNegotiation(decoder, out);
  EXPECT_EQ(std::string(out.begin(), out.end()),
            Command(kWill, 1) + Command(kWill, 3) + Command(kWill, 0) + Command(kDo, 3) +
                Command(kDo, 0) + Command(kDo, 31));
  EXPECT_FALSE(WindowSizeSettled(decoder));
}

struct NegotiationCase {
  const char* name;
  bool opened;          // the door's requests went out first
  std::string input;    // from the client
  std::string replies;  // from the door
};

const std::vector<NegotiationCase> kNegotiationCases = {
    // Answers to the door's own requests need no reply, agreeing or refusing.
    {"AgreementsToTheDoorsRequests", true,
     Command(kDo, 1) + Command(kDo, 3) + Command(kDo, 0) + Command(kWill, 3) + Command(kWill, 0) +
         Command(kWill, 31),
     ""},
    {"RefusalsOfTheDoorsRequests", true,
     Command(kDont, 1) + Command(kDont, 0) + Command(kWont, 0) + Command(kWont, 31), ""},
    // What the door does not do is refused, on either side; the client's echo above all.
    {"ClientWouldEcho", true, Command(kWill, 1), Command(kDont, 1)},
    {"ClientOffersLinemodeTerminalTypeAndSpeed", true,
     Command(kWill, 34) + Command(kWill, 24) + Command(kWill, 32),
     Command(kDont, 34) + Command(kDont, 24) + Command(kDont, 32)},
    {"ClientAsksForStatusAndTimingMark", true, Command(kDo, 5) + Command(kDo, 6),
     Command(kWont, 5) + Command(kWont, 6)},
    {"RefusingAgainWhenAskedAgain", true, Command(kWill, 24) + Command(kWill, 24),
     Command(kDont, 24) + Command(kDont, 24)},
    {"OffOptionTurnedOffSaysNothing", true, Command(kWont, 24) + Command(kDont, 5), ""},
    // A request for what is already agreed is not answered: no loop.
    {"RepeatedAgreementSaysNothing", true,
     Command(kDo, 1) + Command(kDo, 1) + Command(kWill, 3) + Command(kWill, 3), ""},
    // Without the door asking, what it supports is agreed to.
    {"ClientAsksFirst", false,
     Command(kDo, 1) + Command(kDo, 3) + Command(kWill, 0) + Command(kWill, 31),
     Command(kWill, 1) + Command(kWill, 3) + Command(kDo, 0) + Command(kDo, 31)},
    // Turning an agreed option off is acknowledged once; turning it on again is agreed.
    {"ClientTurnsEchoOffAndOn", true,
     Command(kDo, 1) + Command(kDont, 1) + Command(kDont, 1) + Command(kDo, 1),
     Command(kWont, 1) + Command(kWill, 1)},
    {"ClientStopsAndResumesBinary", true,
     Command(kWill, 0) + Command(kWont, 0) + Command(kWill, 0), Command(kDont, 0) + Command(kDo, 0)},
    // Negotiation split by data and other commands still counts.
    {"AmongDataAndCommands", true, "a\xff\xf1" + Command(kWill, 1) + "b\xff\xff",
     Command(kDont, 1)},
};

class LineTelnetNegotiate : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(LineTelnetNegotiate, RepliesAfterRfc1143) {
  TelnetDecoder decoder = GetParam().opened ? Opened() : TelnetDecoder{};
  EXPECT_EQ(Replies(decoder, GetParam().input), GetParam().replies);
}

INSTANTIATE_TEST_SUITE_P(NegotiationCases, LineTelnetNegotiate, ::testing::ValuesIn(kNegotiationCases),
                         [](const auto& named) { return std::string(named.param.name); });

// Two such sides facing each other, each opening with its requests: every byte each sends is
// fed to the other until both are quiet, which must come soon.
TEST(LineTelnetNegotiation, TwoDoorsFacingEachOtherFallQuiet) {
  TelnetDecoder a, b;
  std::array<std::uint8_t, kOpeningLength> out{};
  OpenNegotiation(a, out);
  std::string toB(out.begin(), out.end());
  OpenNegotiation(b, out);
  std::string toA(out.begin(), out.end());
  int rounds = 0;
  for (; !toA.empty() || !toB.empty(); ++rounds) {
    ASSERT_LT(rounds, 4) << "still negotiating";
    const std::string fromA = Replies(a, toA);
    toB = Replies(b, toB);
    toA = toB;
    toB = fromA;
  }
  // Each refuses the other's echo (only the door echoes) and agrees to the rest.
  EXPECT_EQ(a.door[kOptionEcho], OptionState::kNo);
  EXPECT_EQ(a.door[kOptionSuppressGoAhead], OptionState::kYes);
  EXPECT_EQ(a.client[kOptionBinary], OptionState::kYes);
}

// ---- The client's window size.

struct WindowCase {
  const char* name;
  std::string input;
  bool settled;
  std::uint16_t columns;
  std::uint16_t rows;
  std::string data;  // what reaches the door besides
};

const std::vector<WindowCase> kWindowCases = {
    {"Reported", Command(kWill, 31) + "\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"s, true, 80, 25, ""},
    {"ReportedWithoutWill", "\xff\xfa\x1f\x00\x84\x00\x2b\xff\xf0"s, true, 132, 43, ""},
    {"Refused", Command(kWont, 31), true, 0, 0, ""},
    {"AgreedButNotYetReported", Command(kWill, 31), false, 0, 0, ""},
    {"A255IsDoubled", "\xff\xfa\x1f\x00\xff\xff\x01\xff\xff\xff\xf0"s, true, 255, 511, ""},
    {"ZeroMeansUnknown", "\xff\xfa\x1f\x00\x00\x00\x00\xff\xf0"s, true, 0, 0, ""},
    {"LaterReportWins", "\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0\xff\xfa\x1f\x00\x50\x00\x30\xff\xf0"s,
     true, 80, 48, ""},
    {"TooShortIsIgnored", "\xff\xfa\x1f\x00\x50\x00\xff\xf0"s, false, 0, 0, "k"},
    {"TooLongIsIgnored", "\xff\xfa\x1f\x00\x50\x00\x19\x00\xff\xf0"s, false, 0, 0, "k"},
    {"MalformedIsIgnored", "\xff\xfa\x1f\x00\x50\xff\x01\x00\x19\xff\xf0"s, false, 0, 0, "k"},
    {"OtherOptionIsNoWindow", "\xff\xfa\x18\x00\x50\x00\x19\xff\xf0"s, false, 0, 0, ""},
};

class LineTelnetWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(LineTelnetWindow, TakesTheClientsReport) {
  const WindowCase& c = GetParam();
  TelnetDecoder decoder = Opened();
  std::string data;
  for (char ch : c.input + c.data) {
    if (std::optional<std::uint8_t> b = Feed(decoder, static_cast<std::uint8_t>(ch))) {
      data.push_back(static_cast<char>(*b));
    }
  }
  EXPECT_EQ(WindowSizeSettled(decoder), c.settled);
  EXPECT_EQ(decoder.windowColumns, c.columns);
  EXPECT_EQ(decoder.windowRows, c.rows);
  EXPECT_EQ(data, c.data);
}

INSTANTIATE_TEST_SUITE_P(WindowCases, LineTelnetWindow, ::testing::ValuesIn(kWindowCases),
                         [](const auto& named) { return std::string(named.param.name); });

TEST(LineTelnetNegotiation, NothingToWaitForWhenTheDoorNeverAsked) {
  EXPECT_TRUE(WindowSizeSettled(TelnetDecoder{}));
}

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
