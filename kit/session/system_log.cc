// The BBS's system log and the node's activity note.
#include "kit/session/system_log.h"

#include <string>

#include "kit/session/bbs_files.h"
#include "kit/session/language.h"
#include "kit/session/run.h"
#include "kit/util/text.h"
#include "platform/dos_file.h"
#include "platform/host.h"
#include "platform/program.h"

namespace kit {
namespace {

constexpr std::size_t kLogTextLength = 255;
constexpr std::size_t kNoteLength = 70;

// Writes the bytes in one piece and closes the file; any error is dropped.
void WriteWhole(platform::DosFile& file, std::string_view bytes) {
  file.TryWrite(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  file.TryClose();
}

// Another user's symbolic link where the log should be is never written through, and a FIFO
// that nobody reads takes no line; the sysop hears of it once, on standard error when nobody
// watches the door, since the log itself is not to be had.
void RefuseLog(const std::string& path, int error, std::string_view text) {
  bool& told = theRun.logRefusalTold;
  std::string why;
  if (platform::IsSymbolicLink(path)) {
    why = "is another user's symbolic link; no line is written through it";
  } else if (platform::FileStatus(platform::HostPath(path)).kind == platform::FileKind::kFifo) {
    why = "is a FIFO that nobody reads; no line is written to it";
  } else {
    // Any other reason is a door that cannot keep its log: standard error hears of the first
    // line it lost and of the last (at the end), and the run ends as a failed one.
    const bool first = session.lostLogLine.empty();
    session.lostLogLine = text.empty() ? " " : std::string(text);
    if (!first) return;
    const std::string_view meaning = platform::dos_error::Meaning(error);
    const std::string host = platform::HostPath(path);
    const std::size_t slash = host.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    platform::EchoEndingLine("cannot write the log " + host + " (" +
                             std::string(meaning.empty() ? "DOS error " + std::to_string(error) : meaning) +
                             "): let the user " + platform::UserName() + " write to " + dir +
                             "; the line: " + std::string(text));
  }
  if (why.empty() || told) return;
  told = true;
  platform::EchoEndingLine("the log " + path + " " + why);
}

// The node's note: "UserDoes." and the node number, in the semaphore directory if one is set.
std::string ActivityNotePath() {
  const std::string semaphoreDir = session.config.Get(ConfigRecord::semaphoreDir);
  const std::string dir = semaphoreDir.empty() ? session.BbsSystemDir : WithBackslash(semaphoreDir);
  return dir + "UserDoes." + NumberText(session.NodeNumber);
}

}  // namespace

// The configured log name with the first "*N" (any case) made the node number.  Only the file
// name is upper-cased: its directories are found in any letter case where they exist, and a
// directory spelled in capitals may be another one, made by someone else.  The default log
// lies in the program directory however long its path is: the record's field would cut it.
std::string LogFilePath() {
  const std::string configured(session.config.Get(ConfigRecord::logFileName).View());
  const std::string fallback = session.ProgramDir + "KIVO.LOG";
  if (configured == fallback.substr(0, decltype(ConfigRecord::logFileName)::kSize - 1)) return fallback;
  std::string name = configured;
  const std::size_t start = FileNameStart(name);
  name = name.substr(0, start) + UpCaseText(name.substr(start));
  if (const std::size_t at = UpCaseText(name).find("*N"); at != std::string::npos) {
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
  // A text from outside (a name, a file name) must not break the line or start a forged one.
  line += WithoutControlBytes(text).substr(0, kLogTextLength);
  line += "\r\n";
  platform::DosFile file;
  if (const int error = file.OpenAppend(path, /*createIfMissing=*/true); error != 0) {
    RefuseLog(path, error, WithoutControlBytes(text).substr(0, kLogTextLength));
    return;
  }
  WriteWhole(file, line);
}

bool LogLinesLost() { return !session.lostLogLine.empty(); }

void WriteActivityNote(std::string_view text) {
  if (!session.config.Get(ConfigRecord::multiLine)) return;
  const std::string path = ActivityNotePath();
  platform::DosFile file;
  if (file.Create(path) != 0) {
    if (platform::IsSymbolicLink(path)) {
      WriteLogLine("Activity note " + path + " not written: another user's symbolic link stands in its place");
    }
    return;
  }
  WriteWhole(file, std::string(text.substr(0, kNoteLength)) + "\r\n");
}

void RemoveActivityNote() { platform::DeleteFile(ActivityNotePath()); }

}  // namespace kit
