// The wall on the web: three static files written beside the ANSI bulletin after every save,
// for any web server (or a file browser) to show with no program of ours behind it.
//
//   WALL.html  the four screens as the caller sees them, in their colours (valid HTML5, no
//              scripts), with the BBS's name and the time of the wall's last save
//   WALL.atom  an Atom feed of the archive's newest messages, one entry each
//   WALL.json  the four screens and the archive's newest messages as data
//
// They hold only what the wall shows its callers (its four screens, and the newest messages of
// its archive but those the sysop withdrew): names, locations, lines, colours and times of saves.  Every text in them comes
// from callers, so each is written as data in the file's own escaping, its code-page-437 bytes
// as the Unicode characters they show.  Each file is replaced whole (platform::ReplaceFile), as
// the bulletins are.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "door/message_board.h"
#include "door/wall_archive.h"
#include "platform/clock.h"

namespace door {

struct WebSettings {
  bool on = true;  // the door's /NOWEB turns the three files off
};
extern WebSettings& web;  // the run's (door_run.h)

// The command-line parameter that turns the web files off, in any letter case.
inline constexpr std::string_view kNoWebParameter = "/NOWEB";
// The environment setting that names the BBS on the page and in the feed.
inline constexpr std::string_view kBbsNameSetting = "PARLOSIGN_BBS_NAME";
inline constexpr std::string_view kFallbackBbsName = "This BBS";
// How many of the archive's messages the feed and the JSON carry.
inline constexpr std::size_t kWebArchiveEntries = 20;

struct WebFileNames {
  std::string page;  // "WALL.html"
  std::string feed;  // "WALL.atom"
  std::string json;  // "WALL.json"
};
// Beside the ANSI bulletin and named as it is, without its ".ANS".
WebFileNames WebFilesBeside(std::string_view ansiBulletin);

// An archived message and its time as RFC 3339.
struct WebEntry {
  ArchiveEntry entry;
  std::string time;
};

// What the three files are made of.  Texts are code page 437.
struct WebWall {
  std::string bbsName;
  std::string updated;         // RFC 3339: when the wall was last saved
  std::string wallName;        // the data file's name ("Q-Rolv.dat"): part of the entries' ids
  MessageBoard board;
  std::vector<WebEntry> newest;  // newest first
  WebFileNames names;          // the files' names, for the links between them; the page's
                               // name is part of the feed's id (per-language walls share it)
};

std::string WallPage(const WebWall& wall);
std::string WallFeed(const WebWall& wall);
std::string WallJson(const WebWall& wall);

// Code-page-437 text as UTF-8 for HTML and XML (& < > " ' as references) and for a JSON
// string (with its quotes; < > & as \u escapes, so that it may stand inside a page too).
std::string MarkupText(std::string_view cp437);
std::string JsonText(std::string_view cp437);

// The location in a header "NAME of LOCATION said:" of the author NAME; empty without one.
std::string LocationOf(std::string_view author, std::string_view header);

// A name-based UUID (version 5, SHA-1) in lower-case hex, of a name in a namespace.
using UuidBytes = std::array<std::uint8_t, 16>;
std::string NameUuid(const UuidBytes& space, std::string_view name);

// "2027-01-02T07:44:49+01:00": a local time and its offset from UTC.
std::string Rfc3339(const platform::DateTime& local, int utcOffsetMinutes);
// The archive's "YYYY-MM-DD HH:MM:SS" as RFC 3339 in the local zone; empty for one that is no
// real date and time (a damaged archive), which the feed could not carry.
std::string ArchiveTimeRfc3339(std::string_view archiveTime);

// The newest `count` whole entries of the archive beside the wall's data file, newest first,
// counted without those whose WithdrawnKey is in `withdrawn`; only the archive's end is read.
// None when there is no archive.
std::vector<ArchiveEntry> NewestArchiveEntries(std::string_view boardFile, std::size_t count,
                                               const std::set<std::string>& withdrawn = {});

// The BBS's name: the setting, else the BBS name that the drop file gave, else `otherwise`.
std::string WebBbsName(std::string_view otherwise = kFallbackBbsName);
// The BBS's name that the JSON written beside the ANSI bulletin holds (for ranode, which has no
// drop file, to keep it); empty without such a file or name.
std::string BbsNameBeside(std::string_view ansiBulletin);
std::string BbsNameOfJson(std::string_view json);

// Writes the three files beside the ANSI bulletin from the board, its archive (when
// withArchive) without the messages withdrawn from it, and the data file's time.  A withdrawn
// file that cannot be read leaves the archive out of the feed and the JSON.  Returns one sentence for each file that could not
// be written; a FIFO or device at a file's name is left alone, never waited on.
std::vector<std::string> WriteWebFiles(const MessageBoard& board, std::string_view boardFile,
                                       std::string_view ansiBulletin, std::string_view bbsName,
                                       bool withArchive);

// The door's part, under the wall's lock after the bulletins: the files from the wall as it is
// in memory (unless /NOWEB); a file that cannot be written is logged and the door goes on.
void WriteWebFilesOfDoor();

// At start-up, under the lock LoadBoard kept: web files missing or older than the wall (a save
// cut short, or a door that wrote none before) are written from the wall as loaded.
void BringWebFilesInStep();

}  // namespace door
