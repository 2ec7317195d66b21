// Running a command line: its codes expanded, the session handed over to the program and
// taken back afterwards in the reverse order.
#include "kit/console/external_program.h"

#include <array>
#include <cstdint>

#include "kit/console/status_line.h"
#include "kit/console/watch.h"
#include "kit/session/bbs_files.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"
#include "kit/util/text.h"
#include "platform/dos_file.h"
#include "platform/fossil.h"
#include "platform/process.h"
#include "platform/program.h"

namespace kit {
namespace {

constexpr std::size_t kLineCapacity = 255;
constexpr std::size_t kValueCapacity = 40;
constexpr int kHiddenStatusPage = 10;

// The letters that make a code after "*"; those without a value stand for nothing.
constexpr std::string_view kCodeLetters = "BCFLGNPRTH#M!01AD";

// The caller's name up to its first space, and after it; the whole name when it has none.
std::string FirstName(const std::string& name) {
  const std::size_t space = name.find(' ');
  return space == std::string::npos ? name : name.substr(0, space);
}
std::string LastName(const std::string& name) {
  const std::size_t space = name.find(' ');
  return space == std::string::npos ? name : name.substr(space + 1);
}

std::string CodeValue(char letter) {
  const ExitInfoRecord& info = session.exitInfo;
  switch (letter) {
    case 'B': return NumberText(info.Get(ExitInfoRecord::baudRate));
    case 'C': return platform::GetEnv("COMSPEC");
    case 'F': return FirstName(CallerName());
    case 'L': return LastName(CallerName());
    case 'G': return (info.Get(ExitInfoRecord::attributes) & 8) != 0 ? "1" : "0";
    case 'N': return NumberText(session.NodeNumber);
    case 'P': return NumberText(session.LocalMode ? 0 : session.ComPort);
    case 'R': return NumberText(info.Get(ExitInfoRecord::userRecordNumber));
    case 'T': return NumberText(info.Get(ExitInfoRecord::minutesLeft));
    default: return {};
  }
}

bool IsWordBreak(const ExpandedCommand& command, std::size_t i) {
  const char c = command.line[i];
  return (c == ' ' || c == '\t') && !command.fromCode[i];
}

}  // namespace

ExpandedCommand ExpandCommandCodes(std::string_view commandLine) {
  ExpandedCommand out;
  out.line = std::string(commandLine.substr(0, kLineCapacity));
  out.fromCode.assign(out.line.size(), false);
  std::size_t i = 0;
  while (i + 1 < out.line.size()) {
    const char letter = UpCaseChar(out.line[i + 1]);
    if (out.line[i] != '*' || out.fromCode[i] || out.fromCode[i + 1] ||
        kCodeLetters.find(letter) == std::string_view::npos) {
      ++i;
      continue;
    }
    if (letter == 'H') out.keepPort = true;
    if (letter == '#') out.clearWantsChat = true;
    const std::string value = CodeValue(letter).substr(0, kValueCapacity);
    out.line.replace(i, 2, value);
    out.fromCode.erase(out.fromCode.begin() + static_cast<std::ptrdiff_t>(i),
                       out.fromCode.begin() + static_cast<std::ptrdiff_t>(i + 2));
    out.fromCode.insert(out.fromCode.begin() + static_cast<std::ptrdiff_t>(i), value.size(), true);
    if (out.line.size() > kLineCapacity) {
      out.line.resize(kLineCapacity);
      out.fromCode.resize(kLineCapacity);
    }
    i += value.size();
  }
  return out;
}

CommandWords SplitCommand(const ExpandedCommand& command) {
  std::vector<std::string> words;
  bool inWord = false;
  for (std::size_t i = 0; i < command.line.size(); ++i) {
    if (IsWordBreak(command, i)) {
      inWord = false;
      continue;
    }
    if (!inWord) words.emplace_back();
    words.back() += command.line[i];
    inWord = true;
  }
  CommandWords out;
  if (words.empty()) return out;
  out.program = words.front();
  out.args.assign(words.begin() + 1, words.end());
  return out;
}

void RunExternalCommand(std::string_view commandLine) {
  const ExpandedCommand command = ExpandCommandCodes(commandLine);
  const int page = StatusPageOnShow();
  const bool wasFrozen = TimeFrozen();
  SetTimeFrozen(true);
  WriteExitInfo();
  ShowStatusPage(kHiddenStatusPage, false);
  const std::string returnDir = platform::CurrentDirectory();
  if (!platform::ChangeDirectory(session.startDirRaw)) {
    platform::RunError(platform::dos_error::kPathNotFound);
  }
  const CommandWords words = SplitCommand(command);
  WriteUserOnEntry();
  // The program writes to the line itself: what the door wrote must have left before it starts.
  FlushDoorOutput();
  if (!session.LocalMode) WaitOutputDrained();
  // Taken before the release: afterwards the driver no longer knows its line.
  const int line = platform::fossil::LineDescriptor();
  if (!command.keepPort) CloseFossil();
  if (!words.program.empty()) {
    platform::RunChildProgram({platform::HostPath(words.program), words.args, line});
  }
  if (!session.LocalMode && !CallerName().empty()) OpenFossil();
  if (!platform::ChangeDirectory(returnDir)) {
    platform::RunError(platform::dos_error::kPathNotFound);
  }
  ReadExitInfo();
  if (command.clearWantsChat) session.exitInfo.Set(ExitInfoRecord::wantsChat, false);
  // The watch has not run while the program did: one watch now, with the time still frozen,
  // takes up the ticks that passed, so that they count neither as the caller's minutes nor as
  // inactivity.  A caller who hung up meanwhile ends the door here.
  WatchTimeAndCarrier();
  ResetIdleCounters();
  ShowStatusPage(page, true);
  SetTimeFrozen(wasFrozen);
  WriteUserOnEntry();
}

}  // namespace kit
