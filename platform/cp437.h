// Code page 437 as Unicode, for the sysop's terminal only: every other part of the program
// keeps texts as code-page-437 bytes.  The control range 0-31 and 127 are the PC's screen
// glyphs (the screen shows a glyph for every byte written to its memory).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::cp437 {

char32_t ToUnicode(std::uint8_t character);

// The byte whose glyph is this character; ASCII maps to itself.  nullopt when code page 437
// has no such glyph.
std::optional<std::uint8_t> FromUnicode(char32_t character);

void AppendUtf8(std::string& out, char32_t character);
std::string ToUtf8(std::string_view cp437);

}  // namespace platform::cp437
