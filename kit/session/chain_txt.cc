// Decoding CHAIN.TXT.
#include "kit/session/chain_txt.h"

#include <algorithm>
#include <climits>
#include <string>

#include "kit/util/text.h"

namespace kit {
namespace {

// Reads CHAIN.TXT into a DropFileParse in two stages. The lines that must be numbers are checked
// first, and the first bad one ends the parse with its message in error. The names, screen size,
// line and BBS details follow, where only a missing name still fails. ok is set as the last step,
// so test it before using caller, which may be partly filled.
constexpr std::size_t kLineCount = 23;
constexpr std::size_t kLeastLineCount = 16;  // up to the seconds left

// "   15285.00": whole seconds, the fraction dropped.
bool ReadSeconds(DropFileText& text, std::int32_t& seconds) {
  const std::string field = text.Field(16);
  const std::size_t point = field.find('.');
  const std::string whole = field.substr(0, point);
  const std::string fraction = point == std::string::npos ? std::string() : field.substr(point + 1);
  const auto digits = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // The test for an empty whole part is needed because all_of accepts an empty string. Nine digits
  // at most keep std::stoi in range. "900." passes as 900, while ".5" and "-5" fail.
  if (whole.empty() || whole.size() > 9 || !digits(whole) || !digits(fraction)) {
    text.Fail(16, "seconds left", "is not a number");
    return false;
  }
  seconds = std::stoi(whole);
  return true;
}

}  // namespace

DropFileParse ParseChainTxt(std::span<const std::uint8_t> bytes) {
  DropFileParse result;
  DropFileText text(bytes, kLineCount);
  if (text.Count() < kLeastLineCount) {
    result.error = "it has " + std::to_string(text.Count()) + " lines, not 30 or more";
    return result;
  }
  DropFileCaller& caller = result.caller;
  std::int32_t user = 0, security = 0, ansi = 0, remote = 0, seconds = 0;
  if (!text.Number(1, "user number", 0, INT_MAX, user) ||
      !text.Number(11, "security level", 0, 65535, security) ||
      !text.Number(14, "ANSI", 0, 1, ansi) || !text.Number(15, "remote", 0, 1, remote) ||
      !ReadSeconds(text, seconds)) {
    result.error = text.Error();
    return result;
  }
  caller.userRecordNumber = user;
  caller.securityLevel = static_cast<std::uint16_t>(security);
  caller.ansi = ansi == 1;
  // Capped before the cast so that a huge value cannot wrap: 5000000 seconds are 83333 minutes,
  // stored as 65535 and not as 17797.
  caller.minutesLeft = static_cast<std::uint16_t>(std::min(seconds / 60, 65535));
  caller.handle = NameField(text.Field(2));
  caller.name = NameField(text.Field(3));
  if (caller.name.empty()) caller.name = caller.handle;
  if (caller.handle.empty()) caller.handle = caller.name;
  if (caller.name.empty()) {
    result.error = "lines 2 and 3 (alias, real name) are both empty";
    return result;
  }
  caller.columns = std::min(text.LeadingNumber(9), 999);
  caller.rows = std::min(text.LeadingNumber(10), 255);
  const bool atKeyboard = UpCaseAscii(text.Field(20)) == "KB";
  // Unless both conditions hold, line, comPort and baudRate keep their defaults. A port of 0 is
  // raised to 1.
  if (remote == 1 && !atKeyboard) {
    caller.line = CallerLine::kComPort;
    caller.comPort = std::clamp(text.LeadingNumber(21), 1, 255);
    caller.baudRate = text.LeadingNumber(20);
  }
  caller.bbsName = text.Field(22);
  caller.sysopName = text.Field(23);
  result.ok = true;
  return result;
}

}  // namespace kit
