// The UTF-8 side of a line as tables: code-page-437 bytes to the caller's UTF-8, and the
// caller's UTF-8 back to code-page-437 bytes.
#include "platform/line_utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"

namespace platform::line {
namespace {

using namespace std::string_literals;

// Feeds strings byte by byte through the line's encoder or decoder and compares the collected
// output with tables. Encode and Decode each start with fresh state and keep it for the whole
// string, because the meaning of a byte can depend on those before it. The table cases run as
// parameterized tests, and a last test sends each high byte through both directions.
std::string Encode(const std::string& input) {
  Utf8Encoder encoder;
  std::string output;
  for (char c : input) {
    std::uint8_t out[kMaxUtf8Bytes];
    const int n = EncodeUtf8(encoder, static_cast<std::uint8_t>(c), out);
    output.append(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  }
  return output;
}

std::string Decode(const std::string& input) {
  Utf8Decoder decoder;
  std::string output;
  for (char c : input) {
    std::uint8_t out[kMaxDecodedBytes];
    const int n = DecodeUtf8(decoder, static_cast<std::uint8_t>(c), out);
    // One byte can yield none, one or two: for C3 A9 the C3 gives nothing and the A9 gives 82,
    // while for C3 followed by 'a' the 'a' gives "?a".
    output.append(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  }
  return output;
}

struct Case {
  const char* name;
  // Built from a plain literal, so a zero byte would end the string early.
  std::string input;
  std::string output;
};

// Bytes that belong to an AVATAR command must pass unconverted, and conversion resumes right after
// them. In 16 19 02 C4 CD 85 C4, the 02 announces two pattern bytes and 85 is the count, so only
// the last C4 becomes a line glyph.
const std::vector<Case> kEncodeCases = {
    {"Ascii", "Hello, World!", "Hello, World!"},
    {"BoxAndBlocks", "\xC9\xCD\xBB\xB0\xB1\xB2\xDB", "╔═╗░▒▓█"},
    {"SquareAndAccents", "\xFE \x82\x81\x8A", "■ éüè"},
    {"LastByteIsNoBreakSpace", "\xFF", "\u00A0"},
    {"ControlBytesUnchanged", "\r\n\a\b\t\x0c\x7f\x01", "\r\n\a\b\t\x0c\x7f\x01"},
    {"AnsiSequenceUnchanged", "\x1b[1;33m\xDB\x1b[0m", "\x1b[1;33m█\x1b[0m"},
    {"AvatarAttributeIsANumber", "\x16\x01\x8F\xDB", "\x16\x01\x8F█"},
    {"AvatarMoveTakesTwoNumbers", "\x16\x08\xC8\xB0\xB0", "\x16\x08\xC8\xB0░"},
    {"AvatarParameterlessCommands", "\x16\x02\xDB\x16\x07\xDB", "\x16\x02█\x16\x07█"},
    {"AvatarScrollTakesFive", "\x16\x0A\x81\x82\x83\x84\x85\xDB", "\x16\x0A\x81\x82\x83\x84\x85█"},
    {"AvatarFillTakesFour", "\x16\x0D\x9F\xB1\x82\x83\xB1", "\x16\x0D\x9F\xB1\x82\x83▒"},
    {"AvatarRepeatPassesCharacterAndCount", "\x19\xC4\x90\xC4", "\x19\xC4\x90─"},
    {"AvatarPatternPassesWhole", "\x16\x19\x02\xC4\xCD\x85\xC4", "\x16\x19\x02\xC4\xCD\x85─"},
    {"NoCommandAfterCtrlVIsText", "\x16\xC4", "\x16─"},
};

// Some literals are split after a hex escape because a following a or b would be read as another
// hex digit.
const std::vector<Case> kDecodeCases = {
    {"Ascii", "Hello\r\x1b[A\x7f", "Hello\r\x1b[A\x7f"},
    {"AccentedLetters", "é ü Ç", "\x82 \x81 \x80"},
    {"BoxAndSquare", "═■▓", "\xCD\xFE\xB2"},
    {"NoSuchGlyph", "€ ✓ 😀", "? ? ?"},
    {"GlyphOfAControlByteIsNoControl", "☺♪⌂", "???"},
    {"StrayContinuation", "a\x80" "b", "a?b"},
    {"BrokenOffByAscii", "\xC3" "a\xE2\x95" "b", "?a?b"},
    {"BrokenOffByALeadByte", "\xC3\xC3\xA9", "?\x82"},
    {"OverlongForm", "\xC0\xAF\xE0\x80\xAF", "???"},
    {"Surrogate", "\xED\xA0\x80", "?"},
    {"BeyondUnicode", "\xF4\x90\x80\x80\xF5", "??"},
    {"CodePageBytesAsTheyAre", "\xFE\xFF", "??"},
};

class LineUtf8Encode : public ::testing::TestWithParam<Case> {};
class LineUtf8Decode : public ::testing::TestWithParam<Case> {};

TEST_P(LineUtf8Encode, SendsGlyphsAsUtf8) { EXPECT_EQ(Encode(GetParam().input), GetParam().output); }
TEST_P(LineUtf8Decode, GivesCodePageBytes) { EXPECT_EQ(Decode(GetParam().input), GetParam().output); }

// GoogleTest accepts only letters, digits and underscores here, and names must be unique within a
// table.
auto CaseName = [](const auto& named) { return std::string(named.param.name); };
INSTANTIATE_TEST_SUITE_P(Utf8, LineUtf8Encode, ::testing::ValuesIn(kEncodeCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Utf8, LineUtf8Decode, ::testing::ValuesIn(kDecodeCases), CaseName);

// Every glyph of 128-255 comes back as its byte, so that what a caller types is what they see.
TEST(LineUtf8, EveryHighByteSurvivesTheRoundTrip) {
  // An int counter, since an 8-bit one could never reach 256.
  for (int b = 128; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string utf8 = Encode(byte);
    // Checked against the glyph table first, as matching errors in both directions would cancel
    // out in the round trip.
    EXPECT_EQ(utf8, cp437::ToUtf8(byte)) << b;
    EXPECT_EQ(Decode(utf8), byte) << b;
  }
}

}  // namespace
}  // namespace platform::line
