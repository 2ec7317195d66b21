// The code page 437 glyph table as the sysop's terminal shows it.
#include <gtest/gtest.h>

#include <set>

#include "platform/cp437.h"

namespace platform::cp437 {
namespace {

struct Glyph {
  std::uint8_t byte;
  char32_t unicode;
  const char* utf8;
};

TEST(Cp437Test, GlyphsOfBoxDrawingSymbolsAndControlBytes) {
  const Glyph glyphs[] = {
      {0xFE, 0x25A0, "\xE2\x96\xA0"},  // black square
      {0xC4, 0x2500, "\xE2\x94\x80"},  // light horizontal
      {0xCD, 0x2550, "\xE2\x95\x90"},  // double horizontal
      {0xB3, 0x2502, "\xE2\x94\x82"},  // light vertical
      {0x01, 0x263A, "\xE2\x98\xBA"},  // white smiling face
      {0x7F, 0x2302, "\xE2\x8C\x82"},  // house
      {0xE2, 0x0393, "\xCE\x93"},      // capital gamma
      {0x82, 0x00E9, "\xC3\xA9"},      // e acute
      {0x41, 0x0041, "A"},
  };
  for (const Glyph& g : glyphs) {
    // The braces turn the byte into an int; streamed as it is, it would print as a character.
    SCOPED_TRACE(testing::Message() << "byte " << std::hex << int{g.byte});
    EXPECT_EQ(ToUnicode(g.byte), g.unicode);
    EXPECT_EQ(ToUtf8(std::string(1, static_cast<char>(g.byte))), g.utf8);
    EXPECT_EQ(FromUnicode(g.unicode), g.byte);
  }
}

TEST(Cp437Test, EveryByteHasItsOwnGlyph) {
  std::set<char32_t> seen;
  // Byte 0 is left out because it shows as a blank, the glyph of byte 0x20, and would count as a
  // repeat.
  for (int b = 1; b < 256; ++b) {
    char32_t glyph = ToUnicode(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(seen.insert(glyph).second) << "byte " << b << " repeats a glyph";
    EXPECT_EQ(FromUnicode(glyph), b);
  }
  EXPECT_EQ(ToUnicode(0), U' ') << "byte 0 shows blank";
  // A character outside the code page gives no byte at all, not a substitute.
  EXPECT_EQ(FromUnicode(0x4E2D), std::nullopt);
}

TEST(Cp437Test, Utf8OfAWholeText) {
  EXPECT_EQ(ToUtf8("\xC9\xCD\xBB ok"), "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 ok");
  std::string four;
  // Characters above U+FFFF take four bytes in UTF-8. No byte of the code page leads to one, so
  // this length is tested by appending the character directly.
  AppendUtf8(four, 0x1F600);
  EXPECT_EQ(four, "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace platform::cp437
