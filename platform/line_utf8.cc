// Code page 437 to UTF-8 and back on the caller's line.
#include "platform/line_utf8.h"

#include <array>

#include "platform/cp437.h"

namespace platform::line {
namespace {

constexpr std::uint8_t kAvatarLead = 22;    // ^V
constexpr std::uint8_t kAvatarRepeat = 25;  // ^Y c n
constexpr std::uint8_t kAvatarPattern = 25; // ^V^Y L pattern n

bool IsControl(std::uint8_t b) { return b < 32 || b == 127; }

// Parameter bytes after ^V and a command byte; -1 for a byte that is no command.
int AvatarParameters(std::uint8_t command) {
  switch (command) {
    case 1: return 1;                  // attribute
    case 2: case 3: case 4: case 5: case 6: case 7: case 9: case 14: return 0;
    case 8: return 2;                  // row, column
    case 10: case 11: return 5;        // lines, top, left, bottom, right
    case 12: return 3;                 // attribute, rows, columns
    case 13: return 4;                 // attribute, character, rows, columns
    default: return -1;
  }
}

struct Glyph {
  std::array<std::uint8_t, kMaxUtf8Bytes> bytes{};
  std::uint8_t count = 0;
};

std::array<Glyph, 256> MakeGlyphTable() {
  std::array<Glyph, 256> table{};
  for (int b = 0; b < 256; ++b) {
    const char32_t c = cp437::ToUnicode(static_cast<std::uint8_t>(b));
    Glyph& g = table[static_cast<std::size_t>(b)];
    if (IsControl(static_cast<std::uint8_t>(b)) || c < 0x80) {
      g.bytes[0] = static_cast<std::uint8_t>(b);
      g.count = 1;
    } else if (c < 0x800) {
      g.bytes = {static_cast<std::uint8_t>(0xC0 | (c >> 6)), static_cast<std::uint8_t>(0x80 | (c & 0x3F)), 0};
      g.count = 2;
    } else {
      g.bytes = {static_cast<std::uint8_t>(0xE0 | (c >> 12)),
                 static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)),
                 static_cast<std::uint8_t>(0x80 | (c & 0x3F))};
      g.count = 3;
    }
  }
  return table;
}

// Built once at start-up from the glyph table, whose arrays are constants.
const std::array<Glyph, 256> kGlyphs = MakeGlyphTable();

int Raw(std::uint8_t b, std::uint8_t* out) {
  out[0] = b;
  return 1;
}

int Text(Utf8Encoder& encoder, std::uint8_t b, std::uint8_t* out) {
  if (b == kAvatarLead) {
    encoder.state = Utf8Encoder::State::kAvatarCommand;
    return Raw(b, out);
  }
  if (b == kAvatarRepeat) {
    encoder.state = Utf8Encoder::State::kParameters;
    encoder.left = 2;  // the character and the count
    return Raw(b, out);
  }
  const Glyph& g = kGlyphs[b];
  for (int i = 0; i < g.count; ++i) out[i] = g.bytes[static_cast<std::size_t>(i)];
  return g.count;
}

void StartParameters(Utf8Encoder& encoder, int count) {
  encoder.left = static_cast<std::uint16_t>(count);
  encoder.state = count > 0 ? Utf8Encoder::State::kParameters : Utf8Encoder::State::kText;
}

// The character the code point stands for: ASCII as itself, else a glyph byte of 128-255.
std::uint8_t Cp437Of(std::uint32_t codePoint) {
  if (codePoint < 0x80) return static_cast<std::uint8_t>(codePoint);
  const std::optional<std::uint8_t> b = cp437::FromUnicode(static_cast<char32_t>(codePoint));
  return b && *b >= 128 ? *b : kNoGlyph;
}

// Starts a sequence at a lead byte, or answers false for a byte that cannot start one.
bool Start(Utf8Decoder& decoder, std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) {
    decoder = {static_cast<std::uint32_t>(b & 0x1F), 1, 2};
  } else if (b >= 0xE0 && b <= 0xEF) {
    decoder = {static_cast<std::uint32_t>(b & 0x0F), 2, 3};
  } else if (b >= 0xF0 && b <= 0xF4) {
    decoder = {static_cast<std::uint32_t>(b & 0x07), 3, 4};
  } else {
    return false;
  }
  return true;
}

// A complete sequence that is not the shortest form, a surrogate or beyond Unicode.
bool Malformed(const Utf8Decoder& d) {
  constexpr std::array<std::uint32_t, 5> kLeast = {0, 0, 0x80, 0x800, 0x10000};
  return d.codePoint < kLeast[d.length] || (d.codePoint >= 0xD800 && d.codePoint <= 0xDFFF) ||
         d.codePoint > 0x10FFFF;
}

// A byte outside any sequence: ASCII as itself, a lead byte opens a sequence, else "?".
int Begin(Utf8Decoder& decoder, std::uint8_t b, std::uint8_t* out) {
  if (b < 0x80) return Raw(b, out);
  if (Start(decoder, b)) return 0;
  return Raw(kNoGlyph, out);
}

}  // namespace

int EncodeUtf8(Utf8Encoder& encoder, std::uint8_t b, std::uint8_t* out) {
  using State = Utf8Encoder::State;
  switch (encoder.state) {
    case State::kText:
      return Text(encoder, b, out);
    case State::kAvatarCommand:
      if (b == kAvatarPattern) {
        encoder.state = State::kPatternLength;
        return Raw(b, out);
      }
      if (const int count = AvatarParameters(b); count >= 0) {
        StartParameters(encoder, count);
        return Raw(b, out);
      }
      // No command: the byte after ^V goes on as text.
      encoder.state = State::kText;
      return Text(encoder, b, out);
    case State::kPatternLength:
      StartParameters(encoder, b + 1);  // the pattern and its count
      return Raw(b, out);
    case State::kParameters:
      if (--encoder.left == 0) encoder.state = State::kText;
      return Raw(b, out);
  }
  return Raw(b, out);
}

int DecodeUtf8(Utf8Decoder& decoder, std::uint8_t b, std::uint8_t* out) {
  if (decoder.needed == 0) return Begin(decoder, b, out);
  if ((b & 0xC0) != 0x80) {
    // The sequence broke off: it counts as one unknown character, and the byte is new.
    decoder = {};
    out[0] = kNoGlyph;
    return 1 + Begin(decoder, b, out + 1);
  }
  decoder.codePoint = (decoder.codePoint << 6) | (b & 0x3F);
  if (--decoder.needed > 0) return 0;
  const bool malformed = Malformed(decoder);
  const std::uint32_t codePoint = decoder.codePoint;
  decoder = {};
  return Raw(malformed ? kNoGlyph : Cp437Of(codePoint), out);
}

std::string DecodeUtf8Text(std::string_view utf8) {
  Utf8Decoder decoder;
  std::string out;
  for (const char c : utf8) {
    std::uint8_t decoded[kMaxDecodedBytes];
    const int n = DecodeUtf8(decoder, static_cast<std::uint8_t>(c), decoded);
    out.append(reinterpret_cast<const char*>(decoded), static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace platform::line
