// The BBS's system log and the node's activity note.
#include "kit/session/system_log.h"

#include <string>

#include "kit/session/bbs_files.h"
#include "kit/session/language.h"
#include "kit/util/text.h"
#include "platform/dos_file.h"

namespace kit {
namespace {

constexpr std::size_t kLogTextLength = 255;
constexpr std::size_t kNoteLength = 70;

// Writes the bytes in one piece and closes the file; any error is dropped.
void WriteWhole(platform::DosFile& file, std::string_view bytes) {
  file.TryWrite(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  file.TryClose();
}

// The node's note: "UserDoes." and the node number, in the semaphore directory if one is set.
std::string ActivityNotePath() {
  const std::string semaphoreDir = session.config.Get(ConfigRecord::semaphoreDir);
  const std::string dir = semaphoreDir.empty() ? session.BbsSystemDir : WithBackslash(semaphoreDir);
  return dir + "UserDoes." + NumberText(session.NodeNumber);
}

}  // namespace

// The configured log name, upper-cased, with the first "*N" made the node number.  The default
// log lies in the program directory however long its path is: the record's field would cut it.
std::string LogFilePath() {
  const std::string configured(session.config.Get(ConfigRecord::logFileName).View());
  const std::string fallback = session.ProgramDir + "KIVO.LOG";
  if (configured == fallback.substr(0, decltype(ConfigRecord::logFileName)::kSize - 1)) return fallback;
  std::string name = UpCaseText(configured);
  if (const std::size_t at = name.find("*N"); at != std::string::npos) {
    name.replace(at, 2, NumberText(session.NodeNumber));
  }
  return name;
}

// The line goes out in a single append, so that the lines of the BBS and of other nodes in
// the same log never break into it.  A log without a name gets nothing: standard output may
// be the caller's line.
void WriteLogLine(std::string_view text) {
  const std::string path = LogFilePath();
  if (path.empty()) return;
  const bool shortForm = session.config.Get(ConfigRecord::shortLogLines);
  std::string line = "> ";
  if (!shortForm) line += DateInUserFormat(DateText(), 4).substr(0, 6) + " ";
  line += TimeText(true, false) + " ";
  line += shortForm ? std::string(" ") : "RA" + PadLeft(NumberText(session.NodeNumber), 2, '0') + " ";
  line += text.substr(0, kLogTextLength);
  line += "\r\n";
  platform::DosFile file;
  if (file.OpenAppend(path, /*createIfMissing=*/true) != 0) return;
  WriteWhole(file, line);
}

void WriteActivityNote(std::string_view text) {
  if (!session.config.Get(ConfigRecord::multiLine)) return;
  platform::DosFile file;
  if (file.Create(ActivityNotePath()) != 0) return;
  WriteWhole(file, std::string(text.substr(0, kNoteLength)) + "\r\n");
}

void RemoveActivityNote() { platform::DeleteFile(ActivityNotePath()); }

}  // namespace kit
