/*
 * Keeps a message that missed the wall by rewriting a text file with the message added at its end,
 * then reports the outcome. ReportUnsavedMessage does the keeping first, since the returned path
 * decides the wording of its reports. KeepUnsavedMessage tries the start directory, then the
 * temporary one: it reads what the file holds, adds the new text and replaces the file.
 */
#include "door/unsaved_message.h"

#include <vector>

#include "door/sysop_question.h"
#include "kit/session/bbs_files.h"
#include "kit/session/system_log.h"
#include "kit/terminal/local_console.h"
#include "kit/util/text.h"
#include "platform/dos_file.h"
#include "platform/host.h"
#include "platform/replace_file.h"

namespace door {
namespace {

const std::string kCrLf = "\r\n";

// What the file holds now; "" for a missing one.  A path that is not a regular file (a FIFO
// put there) is no place for the message.
bool ReadKept(const std::string& path, std::string& content) {
  if (!platform::FileStatus(platform::HostPath(path)).Exists()) return true;
  platform::DosFile file;
  if (file.OpenRegularForReading(path, platform::Share::kDenyNone) != 0) return false;
  std::vector<std::uint8_t> block(64 * 1024);
  for (;;) {
    std::size_t got = 0;
    if (file.TryRead(block, got) != 0) return false;
    content.append(reinterpret_cast<const char*>(block.data()), got);
    // A short block marks the end; a file of exactly 65536 bytes takes a second read that gets 0.
    if (got < block.size()) break;
  }
  return file.TryClose() == 0;
}

}  // namespace

std::string UnsavedMessageText(const MessageScreen& message) {
  std::string text = "> " + kit::DateText() + " " + kit::TimeText(true, false) + " " +
                     message.author.Str() + ", colour " + kit::NumberText(message.colour) + kCrLf +
                     message.header.Str() + kCrLf;
  for (const auto& line : message.lines) text += line.Str() + kCrLf;
  return text + kCrLf;
}

std::string KeepUnsavedMessage(const MessageScreen& message) {
  return KeepUnsavedMessage(message, kit::session.StartDir);
}

std::string KeepUnsavedMessage(const MessageScreen& message, const std::string& startDir) {
  for (const std::string& dir : {startDir, platform::TemporaryDirectory()}) {
    // The name is joined straight on, so the directory must bring its own trailing separator.
    const std::string path = dir + std::string(kUnsavedFile);
    std::string content;
    // Going on with partial content would replace the file and lose messages kept earlier, so the
    // next directory is tried.
    if (!ReadKept(path, content)) continue;
    // Replaced whole: a full disk or a crash leaves the messages kept before.
    if (platform::ReplaceFile(path, content + UnsavedMessageText(message)) == 0) {
      return platform::FinalHostPath(path);
    }
  }
  return {};
}

void ReportUnsavedMessage(const MessageScreen& message, std::string_view reason) {
  const std::string kept = KeepUnsavedMessage(message);
  const std::string line = "Not saved: " + std::string(reason) + "; " + message.author.Str() +
                           "'s message " + (kept.empty() ? "could not be kept anywhere" : "is kept in " + kept);
  kit::WriteLogLine("VESKO: " + line);
  kit::LocalConsoleEndingLine(line);
  // The caller learns only whether the message was kept; the path goes to the log and the console.
  questionIo->WriteLine("");
  questionIo->WriteLine(kept.empty() ? "Sorry, your message could not be put on the wall."
                                     : "Sorry, your message could not be put on the wall: it was kept for the sysop.");
}

}  // namespace door
