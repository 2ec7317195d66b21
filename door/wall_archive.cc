#include "door/wall_archive.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <span>

#include "door/door_run.h"
#include "kit/session/bbs_files.h"
#include "kit/session/system_log.h"
#include "kit/util/sha1.h"
#include "kit/util/text.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/dos_file.h"
#include "platform/program.h"
#include "platform/replace_file.h"

namespace door {

ArchiveSettings& archive = theDoor.archive;

namespace {

constexpr std::string_view kStart = "--- ";
constexpr std::string_view kEnd = "--- end";
constexpr std::string_view kFrom = "From: ";
constexpr std::string_view kHeader = "Header: ";
constexpr std::string_view kOrigin = "Origin: ";
constexpr std::string_view kLine = "| ";

// A text as it goes into an entry: a line end inside it would end the entry's line.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string TimeStamp(const platform::DateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

bool IsTimeStamp(std::string_view text) {
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

// Takes the word and the number after it, low to high, from the front of text; false when they
// are not there.
bool TakeNumber(std::string_view& text, std::string_view word, int low, int high, int& value) {
  if (!text.starts_with(word)) return false;
  text.remove_prefix(word.size());
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || stop == text.data() || value < low || value > high) return false;
  text.remove_prefix(static_cast<std::size_t>(stop - text.data()));
  return true;
}

// "--- TIME node N screen S colour C"
std::optional<ArchiveEntry> StartLine(std::string_view line) {
  line.remove_prefix(kStart.size());
  ArchiveEntry entry;
  if (line.size() < 19 || !IsTimeStamp(line.substr(0, 19))) return std::nullopt;
  entry.time = line.substr(0, 19);
  line.remove_prefix(19);
  if (!TakeNumber(line, " node ", 0, 255, entry.node) ||
      !TakeNumber(line, " screen ", 1, kScreens, entry.screen) ||
      !TakeNumber(line, " colour ", -32768, 32767, entry.colour) || !line.empty()) {
    return std::nullopt;
  }
  return entry;
}

// Where the next line of an open entry goes: its author, its header, one of its seven lines.
bool TakeBodyLine(ArchiveEntry& entry, int part, std::string_view line) {
  if (part == 2 && entry.origin.empty() && line.starts_with(kOrigin)) {
    entry.origin = OneLine(line.substr(kOrigin.size()));
    return !entry.origin.empty();
  }
  std::string_view label = part == 0 ? kFrom : part == 1 ? kHeader : kLine;
  if (!line.starts_with(label)) return false;
  const std::string text = OneLine(line.substr(label.size()));
  if (part == 0) {
    entry.author = text;
  } else if (part == 1) {
    entry.header = text;
  } else {
    entry.lines[static_cast<std::size_t>(part - 2)] = text;
  }
  return true;
}

// The wall's name with another extension in place of ".dat" (upper case for "Q-ROLV.DAT"), or
// after a name without it.
std::string BesideTheWall(std::string_view boardFile, std::string_view extension) {
  const std::size_t nameStart = kit::FileNameStart(boardFile);
  const std::size_t dot = boardFile.rfind('.');
  if (dot != std::string_view::npos && dot > nameStart) {
    const std::string_view own = boardFile.substr(dot + 1);
    if (own == "DAT") return std::string(boardFile.substr(0, dot)) + "." + kit::UpCaseAscii(extension);
    if (kit::UpCaseAscii(own) == "DAT") return std::string(boardFile.substr(0, dot)) + "." + std::string(extension);
  }
  return std::string(boardFile) + "." + std::string(extension);
}

constexpr std::size_t kKeyDigits = 40;
// Far more than years of clears take; a larger file is no list of ours.
constexpr std::uint64_t kMaxWithdrawnBytes = 4 * 1024 * 1024;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string ArchiveFileName(std::string_view boardFile) { return BesideTheWall(boardFile, "log"); }

std::string WithdrawnFileName(std::string_view boardFile) { return BesideTheWall(boardFile, "withdrawn"); }

std::string WithdrawnKey(std::string_view author, std::string_view header, int colour,
                         const std::array<std::string, kLinesPerScreen>& lines) {
  // One text per line: none holds a line end once made one line.
  std::string content = OneLine(author) + "\n" + OneLine(header) + "\n" + std::to_string(colour) + "\n";
  for (const std::string& line : lines) content += OneLine(line) + "\n";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : kit::Sha1(content)) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string WithdrawnKey(const ArchiveEntry& entry) {
  return WithdrawnKey(entry.author, entry.header, entry.colour, entry.lines);
}

std::string WithdrawnKey(const MessageScreen& screen) {
  return WithdrawnKey(screen.author.View(), screen.header.View(), screen.colour, LinesOf(screen));
}

std::string FormatWithdrawnLine(const MessageScreen& screen, int screenNumber, std::string_view time) {
  return WithdrawnKey(screen) + " " + OneLine(time) + " screen " + std::to_string(screenNumber) + " by " +
         OneLine(screen.author.View()) + "\n";
}

std::set<std::string> ParseWithdrawn(std::string_view text) {
  std::set<std::string> keys;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = text.find('\n', at);
    const std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    at = lf == std::string_view::npos ? text.size() : lf + 1;
    // The key, then the line's end (a CR from DOS too) or a blank before the sysop's note.
    if (line.size() < kKeyDigits || !std::all_of(line.begin(), line.begin() + kKeyDigits, IsHexDigit)) continue;
    if (line.size() > kKeyDigits && line[kKeyDigits] != ' ' && line.substr(kKeyDigits) != "\r") continue;
    std::string key(line.substr(0, kKeyDigits));
    for (char& c : key) c = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    keys.insert(std::move(key));
  }
  return keys;
}

int WithdrawMessage(std::string_view boardFile, const MessageScreen& screen, int screenNumber) {
  return platform::AppendToJournal(WithdrawnFileName(platform::FinalHostPath(boardFile)),
                                   FormatWithdrawnLine(screen, screenNumber, TimeStamp(platform::Now())));
}

std::optional<std::set<std::string>> ReadWithdrawn(std::string_view boardFile, int& error) {
  error = 0;
  platform::DosFile file;
  const int opened = file.OpenRegularForReading(WithdrawnFileName(platform::FinalHostPath(boardFile)),
                                                platform::Share::kDenyNone);
  if (opened == platform::dos_error::kFileNotFound || opened == platform::dos_error::kPathNotFound) {
    return std::set<std::string>();
  }
  std::uint64_t size = 0;
  std::string text;
  std::size_t got = 0;
  error = opened;
  if (error == 0) error = file.TrySize(size);
  if (error == 0 && size > kMaxWithdrawnBytes) error = platform::dos_error::kAccessDenied;
  if (error == 0) {
    text.resize(static_cast<std::size_t>(size));
    error = file.TryRead(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()), got);
  }
  if (opened == 0) file.TryClose();
  if (error != 0) return std::nullopt;
  text.resize(got);
  return ParseWithdrawn(text);
}

std::string FormatArchiveEntry(const ArchiveEntry& entry) {
  std::string out = std::string(kStart) + OneLine(entry.time) + " node " + std::to_string(entry.node) +
                    " screen " + std::to_string(entry.screen) + " colour " +
                    std::to_string(entry.colour) + "\n";
  out += std::string(kFrom) + OneLine(entry.author) + "\n";
  out += std::string(kHeader) + OneLine(entry.header) + "\n";
  if (!entry.origin.empty()) out += std::string(kOrigin) + OneLine(entry.origin) + "\n";
  for (const std::string& line : entry.lines) out += std::string(kLine) + OneLine(line) + "\n";
  out += std::string(kEnd) + "\n";
  return out;
}

ArchiveContents ParseArchive(std::string_view text) {
  constexpr int kEndPart = 2 + kLinesPerScreen;
  ArchiveContents out;
  std::optional<ArchiveEntry> open;
  int openLine = 0;
  int part = 0;           // what the open entry waits for: 0 its author ... kEndPart its end line
  bool damaged = false;  // in the rest of an entry cut short, up to the next entry's line
  auto cutShort = [&] {
    if (open) {
      out.cutShort.push_back(openLine);
      damaged = true;
    }
    open.reset();
  };
  int number = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = text.find('\n', at);
    std::string_view line = text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    at = lf == std::string_view::npos ? text.size() : lf + 1;
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);  // a copy that went through DOS

    if (line == kEnd) {
      if (open && part == kEndPart) {
        out.entries.push_back(std::move(*open));
        open.reset();
      } else if (!open && !damaged) {
        ++out.strayLines;
      }
      cutShort();
      damaged = false;
      continue;
    }
    if (open && part == kEndPart && kEnd.starts_with(line)) {
      cutShort();  // its end line, cut short
      continue;
    }
    if (line.starts_with("---") || (!line.empty() && kStart.starts_with(line))) {
      // A new entry begins; a start line that does not read is one cut short within it.
      cutShort();
      damaged = false;
      if (line.starts_with(kStart)) open = StartLine(line);
      if (!open) {
        out.cutShort.push_back(number);
        damaged = true;
      }
      openLine = number;
      part = 0;
      continue;
    }
    if (open && part < kEndPart && TakeBodyLine(*open, part, line)) {
      if (part != 2 || !line.starts_with(kOrigin)) ++part;
    } else if (open) {
      cutShort();  // the line belongs to the entry that it spoils
    } else if (!damaged && !line.empty()) {
      ++out.strayLines;
    }
  }
  cutShort();
  return out;
}

int AppendToArchive(std::string_view boardFile, const ArchiveEntry& entry) {
  return platform::AppendToJournal(ArchiveFileName(platform::FinalHostPath(boardFile)),
                                   FormatArchiveEntry(entry));
}

std::string ArchiveTimeNow() { return TimeStamp(platform::Now()); }

}  // namespace door
