// The UTF-8 side of a line: what a "+utf8" line does to the bytes that cross it.
//
// Output: every code-page-437 byte that shows a glyph goes out as the UTF-8 form of that glyph.
// Control bytes (0-31, 127) go out as they are, and so do the parameter bytes of AVATAR codes
// (a colour, a row, a count), which Utf8Encoder follows with a small state machine: they are
// numbers, not glyphs.  ANSI escape sequences are ASCII and pass unchanged anyway.
//
// Input: Utf8Decoder gathers a caller's UTF-8 sequence and hands back the code-page-437 byte
// of its character; a character that code page 437 has no byte for, or a malformed sequence,
// becomes "?".  A character whose glyph is that of a control byte (the PC showed a face for
// byte 1) becomes "?" too: a caller must not send control codes by typing symbols.
//
// Both keep no buffer beyond a few bytes and do no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::line {

constexpr int kMaxUtf8Bytes = 3;  // every glyph of code page 437 lies in the basic plane

struct Utf8Encoder {
  enum class State : std::uint8_t {
    kText,           // glyphs and control bytes
    kAvatarCommand,  // after ^V: the command byte follows
    kPatternLength,  // after ^V^Y: the pattern's length follows
    kParameters,     // inside an AVATAR code: `left` more parameter bytes
  };
  State state = State::kText;
  std::uint16_t left = 0;
};

// Encodes one byte for the line into out (room for kMaxUtf8Bytes); answers the number of bytes.
int EncodeUtf8(Utf8Encoder& encoder, std::uint8_t b, std::uint8_t* out);

struct Utf8Decoder {
  std::uint32_t codePoint = 0;  // the bits gathered so far
  std::uint8_t needed = 0;      // continuation bytes still to come
  std::uint8_t length = 0;      // length of the sequence being gathered
};

constexpr int kMaxDecodedBytes = 2;  // a "?" for a broken sequence and the byte that broke it
constexpr std::uint8_t kNoGlyph = '?';

// Feeds one byte from the line into out (room for kMaxDecodedBytes); answers the number of
// code-page-437 bytes it completed (0 while a sequence is still open).
int DecodeUtf8(Utf8Decoder& decoder, std::uint8_t b, std::uint8_t* out);

// A whole text of UTF-8 in code page 437, decoded as the line decodes it byte by byte; a
// sequence cut off at the end gives nothing.
std::string DecodeUtf8Text(std::string_view utf8);

}  // namespace platform::line
