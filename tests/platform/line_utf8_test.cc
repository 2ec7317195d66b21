// The UTF-8 side of a line as tables: code-page-437 bytes to the caller's UTF-8, and the
// caller's UTF-8 back to code-page-437 bytes.
#include "platform/line_utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace platform::line {
namespace {

using namespace std::string_literals;

// One encoder serves the whole input because its state must last from byte to byte: after a
// command byte, the next ones may be numbers that must not become glyphs. Each call starts with a
// new encoder, so no table row affects another.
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

// A byte may yield nothing while its character is incomplete, or two bytes when it breaks one off:
// in C3 followed by "a", only the "a" shows that C3 was broken, so it brings out "?a". Nothing
// signals the end of input, so a row must not end inside a character.
std::string Decode(const std::string& input) {
  Utf8Decoder decoder;
  std::string output;
  for (char c : input) {
    std::uint8_t out[kMaxDecodedBytes];
    const int n = DecodeUtf8(decoder, static_cast<std::uint8_t>(c), out);
    output.append(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  }
  return output;
}

struct Case {
  const char* name;
  std::string input;
  std::string output;
};

// The Avatar rows put a high byte among the parameters and another after them, to show where
// translation resumes. In 16 08 C8 B0 B0 the move takes C8 and the first B0 as numbers, and only
// the second B0 becomes a glyph. In the pattern row, 02 is the length: C4 CD and the count 85 pass
// unchanged, and the last C4 is text again.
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

// A malformed sequence gives one "?" for the bytes it had joined, and the byte that broke it is
// then read afresh. So E0 80 AF gives a single "?", while C0, which can't begin a character, and
// the stray AF after it give one each. Some literals are split because a following "a" or "b"
// would be read as another hex digit of the escape.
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

// Two fixtures, though both are empty, let each table run against its own test; with one, every
// row would run in both directions.
class LineUtf8Encode : public ::testing::TestWithParam<Case> {};
class LineUtf8Decode : public ::testing::TestWithParam<Case> {};

TEST_P(LineUtf8Encode, SendsGlyphsAsUtf8) { EXPECT_EQ(Encode(GetParam().input), GetParam().output); }
TEST_P(LineUtf8Decode, GivesCodePageBytes) { EXPECT_EQ(Decode(GetParam().input), GetParam().output); }

// GoogleTest accepts only letters, digits and underscores here and needs unique names within a
// suite, which binds the name column of both tables.
auto CaseName = [](const auto& named) { return std::string(named.param.name); };
INSTANTIATE_TEST_SUITE_P(Utf8, LineUtf8Encode, ::testing::ValuesIn(kEncodeCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Utf8, LineUtf8Decode, ::testing::ValuesIn(kDecodeCases), CaseName);

// Code page 437's upper half as Unicode, typed from the code page's published table.
constexpr char32_t kUpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// UTF-8 of one code point below U+10000.
std::string Utf8Of(char32_t c) {
  // Parentheses matter: with braces the 1 would become a character of the string instead of a
  // count.
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  // U+00E9 gives C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
  if (c < 0x800) return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  // U+2588 gives E2 96 88, from the bit groups 2, 0x16 and 0x08.
  return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
}

// Every glyph of 128-255 goes out as its character and comes back as its byte, so that what a
// caller types is what they see.
TEST(LineUtf8, EveryHighByteSurvivesTheRoundTrip) {
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int b = 128; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string utf8 = Encode(byte);
    // The round trip alone would accept two glyphs swapped alike in both directions, so the
    // encoding is also held against the separate table: byte 0xDB is entry 91, U+2588.
    EXPECT_EQ(utf8, Utf8Of(kUpperHalf[b - 128])) << b;
    EXPECT_EQ(Decode(utf8), byte) << b;
  }
}

}  // namespace
}  // namespace platform::line
