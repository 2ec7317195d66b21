// The wall's archive: every message saved on the wall, kept as plain text beside the wall's
// data file, since the wall itself holds four screens and each save pushes one off for good.
//
// One entry per saved message, appended under the wall's lock after the data file was
// replaced, in the order of the wall's saves:
//
//   --- 2026-12-25 07:41:44 node 3 screen 1 colour 14
//   From: Jane Doe
//   Header: Jane Doe of Testville said:
//   Origin: 21:1/101 5f3a0c21       (a message that came from the echo area: its MSGID)
//   | the first of the seven lines
//   | ...
//   --- end
//
// Texts are code page 437 as on the wall; a CR or LF inside one is stored as a blank, so that
// no text ends a line of the entry.  Every text line starts with a label or "| ", so a line
// that starts with "---" is always an entry's own.  An entry without its end line is one that
// a crash cut short: the reader names it and leaves it out, and the entries around it are
// read as they are.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "door/message_board.h"

namespace door {

struct ArchiveSettings {
  bool on = true;  // the door's /NOARCHIVE turns it off
};
extern ArchiveSettings& archive;  // the run's (door_run.h)

// The command-line parameter that turns the archive off, in any letter case.
inline constexpr std::string_view kNoArchiveParameter = "/NOARCHIVE";

// The archive beside a wall's data file: "Q-Rolv.dat" keeps "Q-Rolv.log", a wall of one
// language ("Q-Rolv.3") keeps "Q-Rolv.3.log".
std::string ArchiveFileName(std::string_view boardFile);

struct ArchiveEntry {
  std::string time;  // "YYYY-MM-DD HH:MM:SS", local time of the save
  int node = 0;
  int screen = 0;
  int colour = 0;
  std::string author;
  std::string header;
  std::string origin;  // the MSGID of a message from the echo area, "" for a save here
  std::array<std::string, kLinesPerScreen> lines;

  bool operator==(const ArchiveEntry&) const = default;
};

std::string FormatArchiveEntry(const ArchiveEntry& entry);

struct ArchiveContents {
  std::vector<ArchiveEntry> entries;
  std::vector<int> cutShort;  // the line numbers (from 1) where entries without an end begin
  int strayLines = 0;         // lines outside any entry, other than empty ones
};
ArchiveContents ParseArchive(std::string_view text);

// Appends one entry to the archive of the wall in boardFile; 0 or a DOS error number.  The
// caller holds the wall's lock.
int AppendToArchive(std::string_view boardFile, const ArchiveEntry& entry);

// The moment of a save as an entry gives it: local time, "YYYY-MM-DD HH:MM:SS".
std::string ArchiveTimeNow();

// ---- Withdrawn messages: those the sysop cleared from the wall, which the web files leave
// out of the archive's newest.  The archive itself keeps them, as the sysop's record.
//
// One line per withdrawn message, appended under the wall's lock:
//
//   5f0c...(40 hex digits) 2027-01-02 08:40:00 screen 2 by Jane Doe
//
// The digits are the SHA-1 of the message's content (WithdrawnKey); the rest, the time of the
// clear, the screen and the author, is for the sysop who reads the file and is not read back.
// A key rather than the texts: every line has one shape that a reader checks at a glance, any
// byte of a text is covered without an escaping of its own, and the cleared words are not
// kept a second time.  A line of any other shape (a damaged or foreign one) is passed over.

// Beside the archive: "Q-Rolv.dat" keeps "Q-Rolv.withdrawn", "Q-Rolv.3" "Q-Rolv.3.withdrawn".
std::string WithdrawnFileName(std::string_view boardFile);

// The key of a message's content: its author, header, colour and seven lines (as the archive
// holds them, a line end as a blank), not the time or place of its save, so every copy of one
// message in the archive has it.  40 lower-case hex digits.
std::string WithdrawnKey(std::string_view author, std::string_view header, int colour,
                         const std::array<std::string, kLinesPerScreen>& lines);
std::string WithdrawnKey(const ArchiveEntry& entry);
std::string WithdrawnKey(const MessageScreen& screen);

std::string FormatWithdrawnLine(const MessageScreen& screen, int screenNumber, std::string_view time);
std::set<std::string> ParseWithdrawn(std::string_view text);

// Appends the cleared screen's line to the wall's withdrawn file; 0 or a DOS error number.  The
// caller holds the wall's lock.
int WithdrawMessage(std::string_view boardFile, const MessageScreen& screen, int screenNumber);

// The keys of the wall's withdrawn messages: none without the file; nullopt, with the DOS error,
// when there is one that cannot be read (which a web writer takes as "leave out all").
std::optional<std::set<std::string>> ReadWithdrawn(std::string_view boardFile, int& error);

}  // namespace door
