// Decoding DOOR.SYS.
#include "kit/session/door_sys.h"

#include <algorithm>
#include <climits>
#include <string>

#include "kit/util/text.h"

namespace kit {
namespace {

// Decodes DOOR.SYS into a DropFileParse. ParseDoorSys refuses a file that is too short, then runs
// the strict checks, in which ReadPort, ReadMinutes and ReadGraphics each write their part of
// caller or leave a message in the shared DropFileText. The lenient fields come afterwards, some
// of them depending on what ReadPort decided. A failure can leave caller half filled, so ok, set
// last, decides whether it may be used.
constexpr std::size_t kLineCount = 52;
constexpr std::size_t kLeastLineCount = 20;  // up to the graphics mode
constexpr std::size_t kLocationLength = 25;

// Refuses an empty string and more than nine digits, so whatever passes can go to std::stoi
// without throwing.
bool AllDigits(std::string_view text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Line 1: "COMn:" with an optional ":STDIO", ":SOCKETn" or ":HANDLEn"; the colon may be
// missing where nothing follows ("COM1").
bool ReadPort(DropFileText& text, DropFileCaller& caller) {
  const std::string field = UpCaseAscii(text.Field(1));
  // An index, not a count: it ends just past the last digit, at 5 for "COM12:STDIO". A field
  // shorter than three characters skips the loop and is refused below, as are more than three
  // digits.
  std::size_t digits = 3;
  while (digits < field.size() && field[digits] >= '0' && field[digits] <= '9') ++digits;
  if (!field.starts_with("COM") || digits == 3 || digits > 6) {
    text.Fail(1, "COM port", "is not COMn:");
    return false;
  }
  const int port = std::stoi(field.substr(3, digits - 3));
  std::string rest = field.substr(digits);
  if (rest.starts_with(':')) rest.erase(0, 1);
  if (rest.empty()) {
    // Port 0 means a local caller only here, where nothing follows the colon. With a suffix, the
    // suffix alone picks the line, and COM0 merely becomes port 1.
    caller.line = port == 0 ? CallerLine::kLocal : CallerLine::kComPort;
    caller.comPort = std::max(port, 1);
    return true;
  }
  caller.comPort = std::max(port, 1);
  if (rest == "STDIO") {
    caller.line = CallerLine::kStdio;
    return true;
  }
  for (const auto& [word, line] : {std::pair{std::string_view("SOCKET"), CallerLine::kSocket},
                                   std::pair{std::string_view("HANDLE"), CallerLine::kHandle}}) {
    // "SOCKET7" gives descriptor 7; "SOCKET" and "SOCKET-1" match no case and end in the error
    // below.
    if (rest.starts_with(word) && AllDigits(std::string_view(rest).substr(word.size()))) {
      caller.line = line;
      caller.descriptor = std::stoi(rest.substr(word.size()));
      return true;
    }
  }
  text.Fail(1, "COM port", "is not COMn:, COM0:STDIO, COM0:SOCKETn or COM0:HANDLEn");
  return false;
}

// Line 19 holds the minutes; a file that leaves it empty still has the seconds of line 18.
bool ReadMinutes(DropFileText& text, DropFileCaller& caller) {
  std::int32_t minutes = 0;
  if (text.Field(19).empty()) {
    std::int32_t seconds = 0;
    if (!text.Number(18, "seconds left", 0, INT_MAX, seconds)) return false;
    minutes = seconds / 60;
  } else if (!text.Number(19, "minutes left", 0, INT_MAX, minutes)) {
    return false;
  }
  caller.minutesLeft = static_cast<std::uint16_t>(std::min(minutes, 65535));
  return true;
}

bool ReadGraphics(DropFileText& text, DropFileCaller& caller) {
  const std::string mode = UpCaseAscii(text.Field(20));
  if (mode == "GR") {
    caller.ansi = true;
  } else if (mode != "NG" && mode != "7E") {
    text.Fail(20, "graphics mode", "is not GR, NG or 7E");
    return false;
  }
  return true;
}

}  // namespace

DropFileParse ParseDoorSys(std::span<const std::uint8_t> bytes) {
  DropFileParse result;
  DropFileText text(bytes, kLineCount);
  if (text.Count() < kLeastLineCount) {
    result.error = "it has " + std::to_string(text.Count()) + " lines, not 52 (or 31)";
    return result;
  }
  DropFileCaller& caller = result.caller;
  std::int32_t node = 1, security = 0;
  if (!ReadPort(text, caller) || !text.Number(4, "node number", 1, 255, node) ||
      !text.Number(15, "security level", 0, 65535, security) || !ReadMinutes(text, caller) ||
      !ReadGraphics(text, caller)) {
    result.error = text.Error();
    return result;
  }
  caller.node = static_cast<std::uint8_t>(node);
  caller.securityLevel = static_cast<std::uint16_t>(security);
  // Needs the line that ReadPort set, so it must stay after it.
  caller.baudRate = caller.line == CallerLine::kLocal ? 0 : text.LeadingNumber(2);
  caller.handle = NameField(text.Field(36));
  caller.name = NameField(text.Field(10));
  // Each name stands in for the other, so one test afterwards is enough to find both missing.
  if (caller.name.empty()) caller.name = caller.handle;
  if (caller.handle.empty()) caller.handle = caller.name;
  if (caller.name.empty()) {
    result.error = "lines 10 and 36 (name, alias) are both empty";
    return result;
  }
  caller.location = text.Field(11).substr(0, kLocationLength);
  caller.rows = std::min(text.LeadingNumber(21), 255);
  caller.userRecordNumber = text.LeadingNumber(26);
  caller.sysopName = text.Field(35);
  result.ok = true;
  return result;
}

}  // namespace kit
