/*
 * Formats, pads, trims, upper-cases and filters texts, and converts numbers to text and back.
 * ParseWholeNumber is the strict reader at the centre: TextToNumber trims first and turns a
 * failure into 0, while CleanNumber uses the reported position to delete a character and try
 * again. The trimming helpers share IsBlankChar, and HexToByte upper-cases through UpCaseText and
 * so through the code-page table. Apart from DateText and TimeText, which read the platform clock,
 * results depend on the arguments alone.
 */
#include "kit/util/text.h"

#include <array>
#include <utility>

#include "platform/clock.h"

namespace kit {
namespace {

// Keeps the last two decimal digits, so 7 gives "07" and 123 gives "23"; the value must not be
// negative.
std::string TwoDigits(int value) {
  std::string s(2, '0');
  s[0] = static_cast<char>('0' + (value / 10) % 10);
  s[1] = static_cast<char>('0' + value % 10);
  return s;
}

// Code-page-437 lower-case letters that have an upper-case form.
constexpr std::array<std::pair<unsigned char, unsigned char>, 8> kCp437Upper{{
    {129, 154}, {130, 144}, {132, 142}, {134, 143},
    {135, 128}, {145, 146}, {148, 153}, {164, 165},
}};

}  // namespace

std::string NumberText(std::int32_t value) {
  if (value <= 0) return "0";
  return std::to_string(value);
}

std::string RepeatChar(char c, int count) {
  // Checked before the cast, which would turn a negative count into a huge size.
  if (count <= 0) return {};
  return std::string(static_cast<std::size_t>(count), c);
}

std::string PadLeft(std::string_view text, std::size_t width, char fill) {
  // A text already as wide as the field comes back whole, never cut.
  if (text.size() >= width) return std::string(text);
  return std::string(width - text.size(), fill) + std::string(text);
}

std::string PadRight(std::string_view text, std::size_t width, char fill) {
  if (text.size() >= width) return std::string(text);
  return std::string(text) + std::string(width - text.size(), fill);
}

std::string DateText() {
  const platform::DateTime now = platform::Now();
  return TwoDigits(now.month) + "-" + TwoDigits(now.day) + "-" + TwoDigits(now.year % 100);
}

std::string TimeText(bool withSeconds, bool withHundredths) {
  // One reading of the clock serves all the fields, so they cannot straddle a change of second or
  // minute.
  const platform::DateTime now = platform::Now();
  std::string s = TwoDigits(now.hour) + ":" + TwoDigits(now.minute);
  if (withSeconds) s += ":" + TwoDigits(now.second);
  if (withHundredths) s += "." + TwoDigits(now.hundredths);
  return s;
}

char LastChar(std::string_view text) { return text.empty() ? '\0' : text.back(); }

bool IsBlankChar(char c) {
  // Compared as unsigned, because where char is signed the byte 255 would read as -1.
  const auto u = static_cast<unsigned char>(c);
  return u == 0 || u == 9 || u == 32 || u == 255;
}

std::string TrimLeft(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlankChar(text[i])) ++i;
  return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && IsBlankChar(text[n - 1])) --n;
  return std::string(text.substr(0, n));
}

// The text made by TrimRight lives until the whole expression ends, so TrimLeft may view it.
std::string Trim(std::string_view text) { return TrimLeft(TrimRight(text)); }

std::string WithBackslash(std::string_view path) {
  std::string s = Trim(path);
  // An empty path stays empty instead of becoming the root, and "C:" stays as it is, since a
  // backslash would change its meaning from the drive's current directory to its root.
  if (!s.empty() && s.back() != ':' && s.back() != '\\') s += '\\';
  return s;
}

char UpCaseChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 'a' + 'A');
  for (const auto& [lower, upper] : kCp437Upper) {
    if (u == lower) return static_cast<char>(upper);
  }
  return c;
}

std::string UpCaseText(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = UpCaseChar(c);
  return s;
}

std::string UpCaseAscii(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Accepts the text only when digits run to its very end, so "12 " fails at index 2. On failure
// value keeps what it held; on success failAt does.
bool ParseWholeNumber(std::string_view text, std::int32_t& value, std::size_t& failAt) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t firstDigit = i;
  std::int64_t magnitude = 0;
  // The negative side reaches one further: "-2147483648" parses, while "2147483648" fails at index
  // 9, its last digit.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') break;
    magnitude = magnitude * 10 + (c - '0');
    // Testing after each digit keeps the 64-bit magnitude from overflowing however long the text
    // is, and leaving before the increment keeps i on the digit that went too far.
    if (magnitude > limit) break;
  }
  if (i == text.size() && i > firstDigit) {
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
  }
  // No digits at all fails just past the sign or blanks: blame the last character seen.
  failAt = i < text.size() ? i : (text.empty() ? 0 : text.size() - 1);
  return false;
}

std::size_t FileNameStart(std::string_view path) {
  const std::size_t last = path.find_last_of("\\/:");
  // "C:\DOS\A.TXT" gives 7; a path ending in a separator gives its own length, an empty name.
  return last == std::string_view::npos ? 0 : last + 1;
}

namespace {

bool IsControlByte(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

}  // namespace

std::string CleanText(std::string_view text) {
  std::string out = WithoutControlBytes(text);
  std::erase(out, '`');
  return out;
}

std::string WithoutControlBytes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (!IsControlByte(c)) out += c;
  }
  return out;
}

std::int32_t TextToNumber(std::string_view text) {
  // Trailing blanks must go first, because ParseWholeNumber skips only leading spaces and tabs.
  const std::string t = Trim(text);
  std::int32_t value = 0;
  std::size_t failAt = 0;
  return ParseWholeNumber(t, value, failAt) ? value : 0;
}

// Each round deletes a character, and the default is taken once: a default that cleans away
// to nothing as well gives 0 instead of starting over for ever.
std::int32_t CleanNumber(std::string text, std::string_view emptyDefault) {
  bool defaultTaken = false;
  for (;;) {
    if (text.empty()) {
      if (defaultTaken) return 0;
      text = std::string(emptyDefault);
      defaultTaken = true;
      continue;
    }
    std::int32_t value = 0;
    std::size_t failAt = 0;
    if (ParseWholeNumber(text, value, failAt)) return value;
    // The text is not empty here, so failAt is a valid index and the text shrinks each time. "1a2"
    // becomes "12"; eleven nines lose two digits and read as 999999999.
    text.erase(failAt, 1);
  }
}

std::string HexByte(std::uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 15]};
}

// Skips what is not a hex digit and keeps the low eight bits, so "$1F3" gives F3 and a text
// without digits gives 0.
std::uint8_t HexToByte(std::string_view text) {
  unsigned result = 0;
  for (char c : UpCaseText(text)) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) continue;
    result = ((result << 4) + static_cast<unsigned>(digit)) & 0xFF;
  }
  return static_cast<std::uint8_t>(result);
}

}  // namespace kit
