// Reading DOOR32.SYS and running the session from it.
#include "kit/session/door32.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string_view>

#include "kit/session/bbs_files.h"
#include "kit/session/drop_file.h"
#include "kit/session/exit_codes.h"
#include "kit/session/run.h"
#include "kit/session/startup.h"
#include "kit/util/text.h"
#include "platform/dos_file.h"
#include "platform/host.h"
#include "platform/program.h"

namespace kit {
namespace {

constexpr char kFileName[] = "DOOR32.SYS";
constexpr std::size_t kLineCount = 11;
constexpr std::size_t kLeastLineCount = 9;  // up to the minutes left; emulation and node may be missing
constexpr std::size_t kMaxFileBytes = 4096;  // eleven such lines fit many times over
constexpr std::uint16_t kUnknownSpeed = 65535;  // a remote line whose speed does not fit a word

struct NumberLine {
  std::size_t line;  // 1-based
  const char* name;
  std::int32_t least;
  std::int32_t most;
};

constexpr NumberLine kCommType{1, "comm type", 0, 2};
constexpr NumberLine kCommHandle{2, "comm handle", INT_MIN + 1, 0x7FFFFFFF};
constexpr NumberLine kBaudRate{3, "baud rate", 0, 0x7FFFFFFF};
constexpr std::size_t kBbsName = 4;
constexpr NumberLine kUserRecord{5, "user record number", 0, 0x7FFFFFFF};
constexpr NumberLine kSecurity{8, "security level", 0, 65535};
constexpr NumberLine kMinutesLeft{9, "minutes left", 0, 0x7FFFFFFF};  // seconds from WWIV
constexpr NumberLine kEmulation{10, "emulation", 0, 4};
constexpr NumberLine kNode{11, "node number", 1, 255};

// WWIV writes the seconds left where the minutes belong; it names itself on line 4.
bool WritesSeconds(std::string_view bbsName) {
  const std::string name = UpCaseAscii(bbsName);
  return name == "WWIV" || name.starts_with("WWIV ");
}

bool Number(DropFileText& text, const NumberLine& field, std::int32_t& value) {
  return text.Number(field.line, field.name, field.least, field.most, value);
}

// Line 2 is read on its own: a FOSSIL_COM1 setting that names the line makes it unused.
bool ReadNumbers(DropFileText& text, Door32Record& record) {
  std::int32_t commType = 0, security = 0, minutes = 0;
  std::int32_t emulation = Door32Record::kAnsi, node = 1;
  if (!Number(text, kCommType, commType)) return false;
  if (!Number(text, kCommHandle, record.commHandle)) {
    record.commHandle = 0;
    record.commHandleError = text.Error();
  }
  if (!Number(text, kBaudRate, record.baudRate) || !Number(text, kUserRecord, record.userRecordNumber) ||
      !Number(text, kSecurity, security) || !Number(text, kMinutesLeft, minutes) ||
      (text.Count() >= kEmulation.line && !Number(text, kEmulation, emulation)) ||
      (text.Count() >= kNode.line && !Number(text, kNode, node))) {
    return false;
  }
  record.commType = static_cast<Door32Record::CommType>(commType);
  record.securityLevel = static_cast<std::uint16_t>(security);
  if (WritesSeconds(text.Field(kBbsName))) minutes /= 60;
  record.minutesLeft = static_cast<std::uint16_t>(std::min<std::int32_t>(minutes, 65535));
  record.emulation = static_cast<Door32Record::Emulation>(emulation);
  record.node = static_cast<std::uint8_t>(node);
  return true;
}

std::string& door32Path = theRun.door32Path;  // the file chosen; "" for the start directory's


[[noreturn]] void Fail(const std::string& why) {
  EndStartUp(exit_code::kDamagedDropFile, std::string(" \xFE Damaged ") + kFileName + ": " + why,
             std::string("damaged ") + kFileName + ": " + why + " (" + platform::HostPath(Door32File()) + ")");
}

[[noreturn]] void FailOnHandle(const std::string& setting, std::int32_t handle, std::string_view fileName) {
  const std::string number = std::to_string(handle);
  const std::string file(fileName);
  EndStartUp(exit_code::kLineUnusable, " \xFE " + file + " names handle " + number + ", which the door was not given",
             file + " names the caller's handle " + number +
                 ", which is not open in the door: let the BBS pass it on, or set " + setting +
                 "=stdio when the caller is on standard input and output");
}

// Where the caller is, and why the door thinks so, for the log.
struct LineChoice {
  bool local = false;
  std::string line;  // the setting for the line; "" for the sysop's own setting, which stays
  std::string why;
};

// A setting of the sysop's that names a line wins over the file; one that holds only flags
// ("+utf8") adds them to the line chosen here.  A door that leads the session of the terminal
// on its standard input runs on a pty that the BBS made for the caller and relays: that terminal
// is the caller's line, and a socket that the file names as well is the BBS's own, which the
// door leaves alone.  Without a handle the caller is on standard input and output, where the
// BBS itself speaks telnet to the caller.  A socket is a telnet caller whom the BBS has
// negotiated with already ("+bbs": the door takes the client's commands out but asks it for
// nothing), even where the file says local (comm type 0), as some BBSes write for every caller.
LineChoice ChooseLine(const Door32Record& record, const std::string& settingName, std::string_view fileName) {
  const std::string file(fileName);
  const std::string setting = platform::GetEnv(settingName);
  if (!setting.empty() && setting.front() != '+') return {false, "", settingName + " names the line"};
  const std::string handle = std::to_string(record.commHandle);
  if (platform::LeadsSessionOfStandardInput()) {
    std::string why = kCallersTerminalReason;
    if (record.commHandleError.empty() && record.commHandle >= 0) {
      why += "; descriptor " + handle + " of " + file + " is left to the BBS";
    }
    return {false, "stdio" + setting, why};
  }
  if (!record.commHandleError.empty()) Fail(record.commHandleError);
  if (record.commHandle < 0) {
    return {false, "stdio" + setting, file + " hands no descriptor over (" + handle + ")"};
  }
  const bool socket = platform::DescriptorIsSocket(record.commHandle);
  if (record.commType == Door32Record::kLocal && !socket) {
    return {true, "", file + " says local (comm type 0)"};
  }
  if (!platform::DescriptorOpen(record.commHandle)) FailOnHandle(settingName, record.commHandle, file);
  std::string line = "fd:" + handle;
  const bool telnet = record.commType == Door32Record::kTelnet || (record.commType == Door32Record::kLocal && socket);
  if (telnet && setting.find("+telnet") == std::string::npos) line += "+telnet+bbs";
  std::string why = file + " names descriptor " + handle;
  if (record.commType == Door32Record::kLocal) why += ", a socket, though it says local (comm type 0)";
  return {false, line + setting, why};
}

// The choice taken: its reason for the log, its line set for the FOSSIL port.
void TakeLineChoice(const LineChoice& choice, const std::string& settingName) {
  session.lineReason = choice.why;
  if (!choice.line.empty()) platform::SetEnv(settingName, choice.line);
}

}  // namespace

Door32Parse ParseDoor32(std::span<const std::uint8_t> bytes) {
  Door32Parse result;
  // The last line read still goes on where the bytes that are read end.
  const bool cutOff = bytes.size() >= kMaxFileBytes && bytes[kMaxFileBytes - 1] != '\n' &&
                      std::find(bytes.begin(), bytes.begin() + kMaxFileBytes, '\x1a') ==
                          bytes.begin() + kMaxFileBytes;
  DropFileText text(bytes.first(std::min(bytes.size(), kMaxFileBytes)), kLineCount);
  if (text.Count() < kLeastLineCount && cutOff) {
    result.error = "line " + std::to_string(text.Count()) + " is too long: the file holds more than " +
                   std::to_string(kMaxFileBytes) + " bytes before its line " + std::to_string(kLeastLineCount);
    return result;
  }
  if (text.Count() < kLeastLineCount) {
    result.error = "it has " + std::to_string(text.Count()) + " lines, not " +
                   std::to_string(kLineCount);
    return result;
  }
  Door32Record& record = result.record;
  if (!ReadNumbers(text, record)) {
    result.error = text.Error();
    return result;
  }
  record.bbsName = text.Field(kBbsName);
  record.realName = NameField(text.Field(6));
  record.handle = NameField(text.Field(7));
  if (record.realName.empty() && record.handle.empty()) {
    result.error = "lines 6 and 7 (real name, handle) are both empty";
    return result;
  }
  result.ok = true;
  return result;
}

bool Door32IsLocal(const Door32Record& record) {
  return record.commType == Door32Record::kLocal &&
         (!record.commHandleError.empty() || record.commHandle >= 0);
}

std::string Door32File() { return door32Path.empty() ? session.StartDir + kFileName : door32Path; }

void UseDoor32File(std::string_view path) { door32Path = std::string(path); }

void BindCallerLine(const Door32Record& record, std::uint16_t comPort, std::string_view fileName) {
  const std::string settingName = "FOSSIL_COM" + std::to_string(comPort);
  TakeLineChoice(ChooseLine(record, settingName, fileName), settingName);
}

void StartFromDoor32() {
  session.fromDoor32 = true;
  session.dropFileKind = DropFileKind::kDoor32;
  if (session.KitStarted) return;  // a second start-up re-reads only the configuration
  platform::DosFile file;
  std::array<std::uint8_t, kMaxFileBytes> bytes{};
  std::size_t got = 0;
  if (file.Open(Door32File(), platform::Access::kRead,
                platform::Share::kDenyWrite) != 0 ||
      file.TryRead(bytes, got) != 0) {
    Fail("it cannot be read");
  }
  file.Close();
  const Door32Parse parsed = ParseDoor32(std::span(bytes).first(got));
  if (!parsed.ok) Fail(parsed.error);
  const Door32Record& record = parsed.record;

  ExitInfoRecord& info = session.exitInfo;
  const std::string settingName = "FOSSIL_COM1";
  const LineChoice choice = ChooseLine(record, settingName, kFileName);
  const bool local = choice.local;
  const std::int32_t speed = record.baudRate;
  info.Set(ExitInfoRecord::baudRate,
           local ? std::uint16_t{0}
                 : static_cast<std::uint16_t>(speed > 0 && speed < 65536 ? speed : kUnknownSpeed));
  info.Set(ExitInfoRecord::callerName, record.realName.empty() ? record.handle : record.realName);
  info.Set(ExitInfoRecord::handle, record.handle);
  info.Set(ExitInfoRecord::securityLevel, record.securityLevel);
  info.Set(ExitInfoRecord::minutesLeft, std::max<std::uint16_t>(record.minutesLeft, 1));
  info.Set(ExitInfoRecord::userRecordNumber,
           static_cast<std::int16_t>(std::min<std::int32_t>(record.userRecordNumber, 32767)));
  info.Set(ExitInfoRecord::languageNumber, 1);
  info.Set(ExitInfoRecord::screenLength, 24);
  info.Set(ExitInfoRecord::dateFormat, 1);
  info.Set(ExitInfoRecord::statusPage, 1);
  // RIP and Max Graphics terminals speak ANSI as well; so do AVATAR terminals, and a BBS
  // marks such a caller with both.
  const bool avatar = record.emulation == Door32Record::kAvatar;
  const bool ansi = record.emulation != Door32Record::kAscii;
  info.Set(ExitInfoRecord::attributes, ansi ? 8 : 0);
  info.Set(ExitInfoRecord::attributes2, avatar ? 2 : 0);
  session.AnsiEnabled = ansi;
  session.AvatarEnabled = avatar;
  session.NodeNumber = record.node;
  session.bbsName = record.bbsName;
  session.ComPort = local ? 0 : 1;
  TakeLineChoice(choice, settingName);
}

}  // namespace kit
