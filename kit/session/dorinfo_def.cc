// Decoding DORINFOn.DEF.
#include "kit/session/dorinfo_def.h"

#include <algorithm>
#include <climits>
#include <string>

#include "kit/util/text.h"

namespace kit {
namespace {

// Decodes DORINFOn.DEF into a DropFileParse. The port and the numeric lines are checked first, the
// first failure supplying the error text; names, location, speed and BBS details are taken after
// that. The node is not read from the file but passed in by whoever calls ParseDorinfo. ok is set
// only at the end, and caller may be partly filled without it.
constexpr std::size_t kLineCount = 13;
constexpr std::size_t kLeastLineCount = 12;  // up to the minutes left
constexpr std::size_t kLocationLength = 25;

bool ReadPort(DropFileText& text, DropFileCaller& caller) {
  const std::string field = UpCaseAscii(text.Field(4));
  // The prefix is optional only for a bare "0", the local caller: "COM2" is port 2, but "2" is
  // refused by the test below. Three digits at most keep std::stoi in range.
  const std::string digits = field.starts_with("COM") ? field.substr(3) : field;
  const bool number = !digits.empty() && digits.size() <= 3 &&
                      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!number || (digits != "0" && !field.starts_with("COM"))) {
    text.Fail(4, "COM port", "is not COMn");
    return false;
  }
  const int port = std::stoi(digits);
  caller.line = port == 0 ? CallerLine::kLocal : CallerLine::kComPort;
  caller.comPort = std::max(port, 1);
  return true;
}

}  // namespace

DropFileParse ParseDorinfo(std::span<const std::uint8_t> bytes, std::uint8_t node) {
  DropFileParse result;
  DropFileText text(bytes, kLineCount);
  if (text.Count() < kLeastLineCount) {
    result.error = "it has " + std::to_string(text.Count()) + " lines, not 13";
    return result;
  }
  DropFileCaller& caller = result.caller;
  std::int32_t graphics = 0, security = 0, minutes = 0;
  if (!ReadPort(text, caller) || !text.Number(10, "graphics", 0, 255, graphics) ||
      !text.Number(11, "security level", 0, 65535, security) ||
      !text.Number(12, "minutes left", 0, INT_MAX, minutes)) {
    result.error = text.Error();
    return result;
  }
  // 1 is ANSI for most BBSes, 2 for some (RBBS's "ANSI colour"): both get ANSI, never AVATAR,
  // which an ANSI terminal would show as junk.
  caller.ansi = graphics > 0;
  caller.securityLevel = static_cast<std::uint16_t>(security);
  // Capped before narrowing: 70000 minutes become 65535 instead of wrapping to 4464.
  caller.minutesLeft = static_cast<std::uint16_t>(std::min(minutes, 65535));
  // A node of 0 is stored as 1.
  caller.node = std::max<std::uint8_t>(node, 1);
  // A BBS that writes the one-word user name into both halves gives it once.
  const std::string first = text.Field(7), last = text.Field(8);
  caller.name = NameField(last.empty() || last == first ? first : first + " " + last);
  // No separate alias is read here, so the full name serves as the handle too.
  caller.handle = caller.name;
  if (caller.name.empty()) {
    result.error = "lines 7 and 8 (first and last name) are both empty";
    return result;
  }
  caller.location = text.Field(9).substr(0, kLocationLength);
  // ReadPort has to run first, as it decides whether the caller is local; a local caller's speed
  // stays at its default.
  if (caller.line != CallerLine::kLocal) caller.baudRate = text.LeadingNumber(5);
  caller.bbsName = text.Field(1);
  const std::string sysopFirst = text.Field(2), sysopLast = text.Field(3);
  // Joined by the same rule as the caller's name, but an empty result is accepted here.
  caller.sysopName = sysopLast.empty() || sysopLast == sysopFirst ? sysopFirst : sysopFirst + " " + sysopLast;
  result.ok = true;
  return result;
}

}  // namespace kit
