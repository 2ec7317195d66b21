/*
 * Carries wall messages in both directions between the board and the JAM base of its echo area.
 * Each direction looks up the area, opens the base, locks it and only then reads or changes it.
 * Export appends one screen under a fresh serial; import reads on from the place kept in the
 * last-read file, drops what is no wall message, its own, seen or refused, and shifts the rest
 * onto the board. Import then writes the wall, the list of ids, the archive and the place in that
 * order, so a wall that could not be written leaves the messages to be read again.
 */
#include "door/echo_mail.h"

#include <cstdio>
#include <set>

#include "door/echo_area.h"
#include "door/jam_base.h"
#include "door/wall_archive.h"
#include "kit/session/bbs_files.h"
#include "kit/session/system_log.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/dos_file.h"
#include "platform/replace_file.h"

namespace door {
namespace {

// How long a change waits for the tosser to let go of the base.
constexpr int kBaseLockSeconds = 10;
// The door's two records in the base's last-read file: its place for import, and the last
// serial of the MSGIDs it gave.
constexpr std::string_view kSerialName = "Parlosign MSGID";

std::string DosText(int err) { return "DOS error " + std::to_string(err); }

// A file that does not open gives the same "" as an empty one, so a wall without a refusal list
// needs no case of its own.
std::string ReadText(const std::string& path) {
  platform::TextReader reader;
  std::string text;
  if (reader.OpenRegular(path) != 0) return text;
  while (const auto line = reader.ReadLine()) text += *line + "\n";
  reader.Close();
  return text;
}

std::set<std::string> SeenMsgIds(const std::string& path) {
  std::set<std::string> seen;
  platform::TextReader reader;
  // Before the first import there is no list, which counts as nothing seen.
  if (reader.OpenRegular(path) != 0) return seen;
  while (const auto line = reader.ReadLine()) {
    if (!line->empty()) seen.insert(*line);
  }
  reader.Close();
  return seen;
}

std::string TimeStamp() {
  const platform::DateTime t = platform::Now();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// The area of the wall, or nullopt (a problem with its file logged).
std::optional<EchoArea> AreaOf(std::string_view boardFile, const EchoLog& log) {
  const EchoAreaRead read = ReadEchoArea(boardFile);
  if (!read.present) return std::nullopt;
  // Logged whether or not an area came out of the file, and again at each export and import,
  // because the file is read anew each time.
  for (const std::string& problem : read.problems) {
    log("The echo area file " + platform::FinalHostPath(EchoAreaFileName(boardFile)) + ": " + problem);
  }
  return read.area;
}

}  // namespace

void ExportMessage(std::string_view boardFile, const MessageScreen& message, int screen, const EchoLog& log) {
  const std::optional<EchoArea> area = AreaOf(boardFile, log);
  if (!area) return;
  // For failures up to and including the append; what fails after it must not say that the message
  // is missing from the area.
  auto failed = [&](const std::string& why) {
    log("The message is on the wall, but not in the echo area " + area->tag + " (" + area->base + ": " + why +
        "): check the base and its permissions; the next save tries again with its own message");
  };
  jam::Base base;
  if (const int err = base.Open(area->base, true)) return failed("cannot open it, " + DosText(err));
  if (const int err = base.Lock(kBaseLockSeconds)) {
    return failed("the tosser kept it locked for " + std::to_string(kBaseLockSeconds) + " seconds, " + DosText(err));
  }
  const platform::UtcTime now = platform::UtcNow();
  // The serial has a record under its own name, so it and the import's place share the last-read
  // file without overwriting each other.
  const std::uint32_t serialCrc = jam::Crc32(kSerialName);
  // A serial of its time, one past the last when saves come faster than the seconds.
  std::uint32_t serial = static_cast<std::uint32_t>(now.seconds);
  // Read under the base's lock, so two doors cannot take the same serial. With a last serial of
  // 1000 and a clock at 1000 this save gets 1001, and another in the same second 1002; a clock set
  // back goes on counting the same way.
  const std::uint32_t last = base.LastRead(serialCrc);
  if (serial <= last) serial = last + 1;
  jam::Message out = EchoMessageOf(message, screen, *area, {serial, now.seconds, now.offsetMinutes});
  if (const int err = base.Append(out)) return failed("cannot write it, " + DosText(err));
  // Kept only after the append, so a failed one uses up no serial.
  if (const int err = base.SetLastRead(serialCrc, serial)) {
    log("The echo area " + area->base + " took the message, but not its serial (" + DosText(err) + ")");
  }
}

ImportResult ImportMessages(std::string_view boardFile, MessageBoard& board, const EchoLog& log) {
  ImportResult result;
  const std::optional<EchoArea> area = AreaOf(boardFile, log);
  // AreaOf gives nullopt both without a file and with an unusable one; only the second is a
  // failure, so the file is looked for again.
  result.failed = !area && platform::FileExists(EchoAreaFileName(boardFile));
  if (!area) return result;
  jam::Base base;
  // The tosser makes the base with its first message; until then there is nothing to take.
  if (!platform::FileExists(area->base + ".jhr")) return result;
  if (const int err = base.Open(area->base, true)) {
    log("The echo area's base " + area->base + " cannot be opened (" + DosText(err) + "): nothing taken from it");
    result.failed = true;
    return result;
  }
  if (const int err = base.Lock(kBaseLockSeconds)) {
    log("The echo area's base " + area->base + " stayed locked (" + DosText(err) + "): its new messages come next time");
    result.failed = true;
    return result;
  }
  const std::uint32_t placeCrc = jam::Crc32(kLastReadName);
  const std::uint32_t last = base.LastRead(placeCrc);
  // When nothing is new, last + 1 equals endNumber and the read is empty. With a last of 500 and a
  // remade base ending at 41, 501 lies past the end and the read starts over at firstNumber.
  jam::BaseRead read = base.Read(last + 1);
  if (!read.headerOk) {
    log("The echo area's base " + area->base + " has no JAM header: nothing taken from it");
    result.failed = true;
    return result;
  }
  // A base packed or made again numbers from the start: its messages are looked at again.
  if (last + 1 > read.endNumber) read = base.Read(read.firstNumber);
  for (const std::string& damage : read.damaged) {
    log("Echomail in " + area->base + " skipped, " + damage);
    ++result.skipped;
  }

  const std::string host = platform::FinalHostPath(boardFile);
  const std::string seenFile = SeenMsgIdsFileName(host);
  std::set<std::string> seen;
  std::string refused;
  if (!read.messages.empty()) {
    seen = SeenMsgIds(seenFile);
    refused = ReadText(RefusedSystemsFileName(host));
  }
  // Kept to put the caller's board back if the wall file cannot be replaced.
  const MessageBoard before = board;
  std::string newIds;
  std::vector<ArchiveEntry> entries;
  for (const jam::Message& m : read.messages) {
    const std::optional<NetworkMessage> in = NetworkMessageOf(m);
    // The door's own exports lie in the same base, so they are told apart here by their address.
    if (!in || in->from == area->address || seen.contains(in->msgid)) continue;
    // Noted at once, so a second copy in the same read is dropped too. A refused message is noted
    // as well and stays out even if its system later leaves the refusal list.
    seen.insert(in->msgid);
    newIds += in->msgid + "\n";
    if (IsRefused(in->from, refused)) {
      log("Echomail from " + in->from.Text() + " refused (" + RefusedSystemsFileName(host) + "): " + in->msgid);
      ++result.skipped;
      continue;
    }
    // From the last screen down to 2, so that each is copied before it is overwritten; the message
    // on screen kScreens drops off. Of two new messages the later one ends on screen 1 and the
    // earlier on 2.
    for (int s = kScreens; s >= 2; --s) PutScreen(board, s, ScreenOf(board, s - 1));
    PutScreen(board, 1, in->screen);
    ++result.imported;
    ArchiveEntry entry;
    entry.time = TimeStamp();
    entry.node = kit::session.NodeNumber;
    // Each message enters on screen 1, even when a later one of the same import pushes it down.
    entry.screen = 1;
    entry.colour = in->screen.colour;
    entry.author = in->screen.author.Str();
    entry.header = in->screen.header.Str();
    entry.origin = in->msgid;
    entry.lines = LinesOf(in->screen);
    entries.push_back(std::move(entry));
  }
  if (result.imported > 0) {
    board = board.WithZeroTails();
    // The first lasting change of the wall's files. If it fails, neither the ids nor the place are
    // written.
    if (const int err = platform::ReplaceFile(boardFile, board.Bytes())) {
      log("Echomail not put on the wall " + host + " (" + DosText(err) + "): it comes at the next start");
      board = before;
      result.imported = 0;
      result.failed = true;
      return result;
    }
  }
  // After the wall, so that a stop between the two brings a message again instead of losing it. An
  // import with nothing but refusals writes its ids too.
  if (!newIds.empty()) {
    if (const int err = platform::AppendToJournal(seenFile, newIds)) {
      log("The list of echomail taken, " + seenFile + ", could not grow (" + DosText(err) +
          "): check the disk; messages may come onto the wall again");
    }
  }
  // The archive takes the messages of one import as one piece.
  std::string archived;
  for (const ArchiveEntry& entry : entries) archived += FormatArchiveEntry(entry);
  if (!archived.empty()) {
    if (const int err = platform::AppendToJournal(ArchiveFileName(host), archived)) {
      log("Echomail is on the wall, but the archive " + ArchiveFileName(host) + " could not take it (" +
          DosText(err) + ")");
    }
  }
  if (read.nextNumber < read.endNumber) {
    log("More echomail waits in " + area->base + " than one import takes: it comes at the next import");
  }
  // The place is the last number looked at: a nextNumber of 41 stores 40, also when the old place
  // was 500 in a base since remade. The test against 0 keeps the subtraction from wrapping.
  if (read.nextNumber > 0 && read.nextNumber - 1 != last) {
    if (const int err = base.SetLastRead(placeCrc, read.nextNumber - 1)) {
      log("The place in " + area->base + " could not be kept (" + DosText(err) + ")");
    }
  }
  return result;
}

void ExportToEchoArea(const MessageScreen& message, int screen) {
  ExportMessage(BoardFileName(), message, screen, [](const std::string& line) { kit::WriteLogLine("VESKO: " + line); });
}

void ImportFromEchoArea(const BoardLock& held) {
  if (!held.Held()) return;
  const ImportResult result = ImportMessages(BoardFileName(), wall.Board, [](const std::string& line) {
    kit::WriteLogLine("VESKO: " + line);
  });
  // A failed wall write also sets imported to 0, so past this point the board in memory is the one
  // in the file.
  if (result.imported == 0) return;
  wall.BoardLoaded = true;
  kit::WriteLogLine("VESKO: " + std::to_string(result.imported) + " message" + (result.imported == 1 ? "" : "s") +
                    " from the echo area put on the wall");
}

}  // namespace door
