#include "door/wall_archive.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "door/door_run.h"
#include "kit/session/bbs_files.h"
#include "kit/session/system_log.h"
#include "kit/util/text.h"
#include "platform/append_file.h"
#include "platform/clock.h"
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

}  // namespace

std::string ArchiveFileName(std::string_view boardFile) {
  const std::size_t nameStart = kit::FileNameStart(boardFile);
  const std::size_t dot = boardFile.rfind('.');
  if (dot != std::string_view::npos && dot > nameStart) {
    const std::string_view extension = boardFile.substr(dot + 1);
    if (extension == "DAT") return std::string(boardFile.substr(0, dot)) + ".LOG";
    if (kit::UpCaseAscii(extension) == "DAT") return std::string(boardFile.substr(0, dot)) + ".log";
  }
  return std::string(boardFile) + ".log";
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
