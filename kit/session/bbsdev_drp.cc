// Decoding BBSDEV.DRP.
#include "kit/session/bbsdev_drp.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string>

#include "kit/util/text.h"
#include "platform/cp437.h"

namespace kit {
namespace {

// The refusal message in ParseBbsDevDrp spells this number out, so the two change together.
constexpr std::size_t kLineCount = 19;
// The same length as callerName and handle in ExitInfoRecord.
constexpr std::size_t kNameLength = 35;
constexpr std::uint16_t kMinutesWithoutEnd = 546;  // what BBSes write when the call has no limit
constexpr std::uint16_t kSysopLevel = 255;
constexpr std::uint16_t kCoSysopLevel = 254;

// UTF-8 to code page 437, "?" for what it has no byte for and for bytes that are no UTF-8.
std::string Cp437(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the length of the sequence; 0 marks a byte that cannot start one, such
    // as a stray continuation byte. For 0xC3 0xA9 the length is 2, and the code becomes (3 << 6) |
    // 0x29 = 0xE9.
    const int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    char32_t code = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    bool good = length > 0 && i + static_cast<std::size_t>(length) <= utf8.size();
    for (int k = 1; good && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
      good = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    // The least code that needs each length, so overlong forms are refused: 0xC0 0xAF would decode
    // to 0x2F, which is below 0x80.
    constexpr std::array<char32_t, 5> kLeast = {0, 0, 0x80, 0x800, 0x10000};
    if (good && (code < kLeast[static_cast<std::size_t>(length)] || code > 0x10FFFF)) good = false;
    const std::optional<std::uint8_t> mapped = good ? platform::cp437::FromUnicode(code) : std::nullopt;
    out.push_back(mapped ? static_cast<char>(*mapped) : '?');
    // After a bad sequence only one byte is skipped, so that good text right behind it survives:
    // 0xC3 followed by "A" gives "?A". A good character without a mapping is skipped whole and
    // gives one "?".
    i += good ? static_cast<std::size_t>(length) : 1;
  }
  return out;
}

// The IANA name as the rest of the door spells the two it serves.
std::string CharsetName(const std::string& field) {
  // Only letters and digits are compared, in upper case, so "utf-8" and "UTF_8" both match. A name
  // that matches nothing goes back as it was written.
  std::string key;
  for (const char c : UpCaseAscii(field)) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) key.push_back(c);
  }
  if (key == "UTF8") return "UTF-8";
  if (key == "IBM437" || key == "CP437" || key == "437" || key == "CSPC8CODEPAGE437") return "CP437";
  return field;
}

// Accepts either case. On failure the reason is left in text for ParseBbsDevDrp to pick up, and
// value keeps what it had.
bool YesNo(DropFileText& text, std::size_t n, const char* what, bool& value) {
  const std::string field = UpCaseAscii(text.Field(n));
  if (field != "Y" && field != "N") {
    text.Fail(n, what, "is not Y or N");
    return false;
  }
  value = field == "Y";
  return true;
}

bool ReadLine(DropFileText& text, DropFileCaller& caller) {
  const std::string type = text.Field(2);
  std::int32_t descriptor = -1;
  if (type == "local") {
    caller.line = CallerLine::kLocal;
  } else if (type == "stdio") {
    caller.line = CallerLine::kStdio;
  } else if (type == "socket" || type == "serial") {
    if (!text.Number(3, "communications parameters", 0, INT_MAX, descriptor)) return false;
    caller.line = type == "socket" ? CallerLine::kSocket : CallerLine::kHandle;
    caller.descriptor = descriptor;
  } else if (type == "fossil" || type == "uart" || type == "winserial") {
    // Not a parse failure: the remaining fields are still read, and lineError carries the reason
    // why this line cannot serve.
    caller.line = CallerLine::kStdio;
    caller.lineError = "BBSDEV.DRP hands the caller over by " + type +
                       ", which serves DOS or Windows doors: give this door stdio or socket";
  } else {
    text.Fail(2, "communications type", "is not local, stdio, socket or serial");
    return false;
  }
  return true;
}

bool ReadAccessLevel(DropFileText& text, DropFileCaller& caller) {
  const std::string level = text.Field(17);
  if (level == "sysop" || level == "cosysop") {
    caller.securityLevel = level == "sysop" ? kSysopLevel : kCoSysopLevel;
    return true;
  }
  std::int32_t value = 0;
  // The range is that of securityLevel, so the cast below loses nothing.
  if (!text.Number(17, "access level", 0, 65535, value)) return false;
  caller.securityLevel = static_cast<std::uint16_t>(value);
  return true;
}

bool ReadEnd(DropFileText& text, std::int64_t now, DropFileCaller& caller) {
  const std::string field = text.Field(11);
  if (field.empty()) {
    caller.minutesLeft = kMinutesWithoutEnd;
    return true;
  }
  const std::optional<std::int64_t> end = ParseRfc3339(field);
  if (!end) {
    text.Fail(11, "end of session", "is not an RFC 3339 time");
    return false;
  }
  // Whole minutes, rounded down: 119 seconds left count as 1. An end already past gives 0 and not
  // a negative number.
  const std::int64_t minutes = *end > now ? (*end - now) / 60 : 0;
  // Capped before the cast, which would otherwise wrap: 70000 minutes would become 4464.
  caller.minutesLeft = static_cast<std::uint16_t>(std::min<std::int64_t>(minutes, 65535));
  return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 has y = -1 here and falls in era -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: 0 for 1 March, 155 / 5 = 31 for 1 April.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 itself, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// Gives seconds since 1970-01-01 UTC. The two lambdas move the shared position at only when they
// match, so a failed try leaves the text for the next test.
std::optional<std::int64_t> ParseRfc3339(std::string_view text) {
  std::size_t at = 0;
  const auto digits = [&](std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const char c = text[at + k];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    at += count;
    return true;
  };
  const auto literal = [&](std::string_view options) {
    if (at >= text.size() || options.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(4, year) || !literal("-") || !digits(2, month) || !literal("-") || !digits(2, day) ||
      !literal("Tt ") || !digits(2, hour) || !literal(":") || !digits(2, minute) || !literal(":") ||
      !digits(2, second)) {
    return std::nullopt;
  }
  // A fraction needs at least one digit and is then dropped.
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return std::nullopt;
  }
  int offset = 0;
  // Nothing is left to do for Z: the test itself has stepped past it, and the offset stays 0. A
  // time without any zone is refused.
  if (literal("Zz")) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at++] == '-' ? -1 : 1;
    int offsetHours = 0, offsetMinutes = 0;
    if (!digits(2, offsetHours) || !literal(":") || !digits(2, offsetMinutes) || offsetHours > 23 ||
        offsetMinutes > 59) {
      return std::nullopt;
    }
    offset = sign * (offsetHours * 3600 + offsetMinutes * 60);
  } else {
    return std::nullopt;
  }
  constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDays. Second 60, a leap second, is let through and
  // counts as the first second of the next minute.
  if (at != text.size() || month < 1 || month > 12 || day < 1 ||
      day > kDays[static_cast<std::size_t>(month - 1)] || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The offset is subtracted to reach UTC: 12:00:00+02:00 is 10:00:00Z.
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

DropFileParse ParseBbsDevDrp(std::span<const std::uint8_t> bytes, std::int64_t now) {
  DropFileParse result;
  // A byte-order mark that the format forbids is no reason to refuse the call.
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) bytes = bytes.subspan(3);
  DropFileText text(bytes, kLineCount);
  if (text.Count() < kLineCount) {
    result.error = "it has " + std::to_string(text.Count()) + " lines, not 19";
    return result;
  }
  const std::string version = text.Field(1);
  if (!version.starts_with("1.")) {
    result.error = "line 1 (format version) is " + version.substr(0, 20) + ", not 1.0";
    return result;
  }
  DropFileCaller& caller = result.caller;
  std::int32_t columns = 0, rows = 0, node = 1;
  bool ansi = false, rip = false;
  // Stops at the first field that fails, so the error reported is that of the first failure in
  // this order, not in line order.
  if (!ReadLine(text, caller) || !text.Number(6, "screen width", 0, 9999, columns) ||
      !text.Number(7, "screen height", 0, 9999, rows) || !YesNo(text, 8, "ANSI", ansi) ||
      !YesNo(text, 9, "RIP", rip) || !ReadEnd(text, now, caller) ||
      !ReadAccessLevel(text, caller) || !text.Number(18, "node number", 1, 255, node)) {
    result.error = text.Error();
    return result;
  }
  // Cut after the conversion, when each character is one byte; cutting the UTF-8 text could split
  // a character.
  caller.name = Cp437(text.Field(4)).substr(0, kNameLength);
  caller.handle = caller.name;
  if (caller.name.empty()) {
    result.error = "line 4 (alias) is empty";
    return result;
  }
  caller.ansi = ansi || rip;  // a RIP terminal speaks ANSI as well
  caller.columns = columns;
  caller.rows = rows;
  caller.node = static_cast<std::uint8_t>(node);
  caller.charset = CharsetName(text.Field(12));
  caller.bbsName = Cp437(text.Field(15));
  caller.sysopName = Cp437(text.Field(16));
  const std::string key = text.Field(5);
  std::int32_t record = 0;
  std::size_t failAt = 0;
  // A key that is no usable number does not refuse the call; the record number just stays unset.
  // Nine characters at most keep the value within 32 bits.
  if (key.size() <= 9 && ParseWholeNumber(key, record, failAt) && record >= 0) {
    caller.userRecordNumber = record;
  }
  // Set only here: an early return can leave caller half filled, so ok has to be tested before
  // caller is used.
  result.ok = true;
  return result;
}

}  // namespace kit
