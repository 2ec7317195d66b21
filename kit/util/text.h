// The kit's text and number helpers.  Every helper returns a new text and leaves its argument
// unchanged.  Texts are code-page-437 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

std::string NumberText(std::int32_t value);  // 0 or below gives "0"
std::string RepeatChar(char c, int count);
std::string PadLeft(std::string_view text, std::size_t width, char fill = ' ');
std::string PadRight(std::string_view text, std::size_t width, char fill = ' ');

std::string DateText();  // "MM-DD-YY"
std::string TimeText(bool withSeconds, bool withHundredths);

char LastChar(std::string_view text);  // NUL for an empty text

// Blank characters are NUL, tab, space and 255.
bool IsBlankChar(char c);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string Trim(std::string_view text);

std::string WithBackslash(std::string_view path);

char UpCaseChar(char c);  // a-z and the code-page-437 letters with an upper-case form
std::string UpCaseText(std::string_view text);
std::string UpCaseAscii(std::string_view text);  // a-z only

// Where the file name of a DOS or Unix path begins: after its last "\", "/" or drive ":".
std::size_t FileNameStart(std::string_view path);

// A text that came from a caller (a name, a location), fit to be shown, stored and logged:
// control bytes (below 32, and 127) and the code character "`" are taken out, so that no
// later reader of it meets a code, an escape sequence or a line break.
std::string CleanText(std::string_view text);
// The same for a log line: only the control bytes are taken out.
std::string WithoutControlBytes(std::string_view text);

std::int32_t TextToNumber(std::string_view text);  // invalid or empty gives 0
std::string HexByte(std::uint8_t value);
std::uint8_t HexToByte(std::string_view text);

// Parses a whole signed decimal number (leading blanks skipped); on success returns true and
// sets value, otherwise sets failAt to the 0-based index of the character where it failed.
bool ParseWholeNumber(std::string_view text, std::int32_t& value, std::size_t& failAt);

// Reads a number that a caller typed: deletes, one at a time, the character at which parsing
// fails; an emptied text reads as emptyDefault, and 0 when that cleans away to nothing too.
std::int32_t CleanNumber(std::string text, std::string_view emptyDefault);

}  // namespace kit
