// The wall of four message screens and its data file "Q-Rolv.dat" (or "Q-Rolv." and the
// caller's language number) in the program directory: the record, loading it at start-up and
// saving a new message into it.
//
// Several nodes may share one wall.  A save hands its message over to whoever holds the
// wall's lock, which reads the wall as it is on disk at that moment, places every message
// handed over there in turn and replaces the file whole before it lets the lock go, so that
// callers saving at the same moment on many nodes all keep their messages, and an end at any
// point of a save leaves the old wall or the new one (wall_commit.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/util/byte_record.h"
#include "kit/util/counted_string.h"
#include "platform/replace_file.h"

namespace door {

// The door's command line: parameter 1 the bulletin's path and name, "/N" (or "/n") in
// position 2 for one wall per caller language, "/4" in position 2 or 3 for a four-screen
// bulletin.
struct CommandLine {
  std::string bulletin;
  std::string second;
  std::string third;

  bool PerLanguage() const { return second == "/N" || second == "/n"; }
  bool FourScreens() const { return second == "/4" || third == "/4"; }
};
CommandLine CommandLineOfProgram();  // from the program's parameters

constexpr int kScreens = 4;
constexpr int kLinesPerScreen = 7;

// The board file's one record.  Fields are laid out field by field for all four screens:
// the 28 lines, the four colours, the four headers, the four authors.  Screens and lines
// count from 1.
struct MessageBoard : kit::ByteRecord<9224> {
  static constexpr kit::TextField<255> lines{0};
  static constexpr std::size_t colours = 7168;  // 16-bit signed each
  static constexpr kit::TextField<255> headers{7176};
  static constexpr kit::TextField<255> authors{8200};

  static constexpr kit::TextField<255> Line(int screen, int line) {
    return lines.At(static_cast<std::size_t>((screen - 1) * kLinesPerScreen + (line - 1)));
  }
  static constexpr kit::IntegerField Colour(int screen) {
    return {colours + static_cast<std::size_t>(screen - 1) * 2};
  }
  static constexpr kit::TextField<255> Header(int screen) {
    return headers.At(static_cast<std::size_t>(screen - 1));
  }
  static constexpr kit::TextField<255> Author(int screen) {
    return authors.At(static_cast<std::size_t>(screen - 1));
  }

  // The bytes as the door writes them: every byte after a text's length is zero.
  MessageBoard WithZeroTails() const;
};

// One screen of the wall, taken out or put back as a whole.
struct MessageScreen {
  kit::CountedString<255> header;
  kit::CountedString<255> author;
  std::int16_t colour = 0;
  std::array<kit::CountedString<255>, kLinesPerScreen> lines;

  bool operator==(const MessageScreen&) const = default;
};
MessageScreen ScreenOf(const MessageBoard& board, int screen);
// The screen's seven lines as texts.
std::array<std::string, kLinesPerScreen> LinesOf(const MessageScreen& screen);
void PutScreen(MessageBoard& board, int screen, const MessageScreen& content);

// A new message as message entry hands it over.
using EnteredLines = std::array<kit::CountedString<60>, kLinesPerScreen>;

// The wall's state for the whole run.
struct WallState {
  CommandLine commandLine;
  MessageBoard Board;             // empty until loaded
  bool BoardLoaded = false;       // the board file existed at start-up
  std::int16_t TargetScreen = 0;  // the screen the next save replaces; 0 rotates
  bool artBulletins = false;      // the bulletins are for a BBS that shows them as art
};
extern WallState& wall;  // the run's (door_run.h)

std::string BoardFileName();

// Reading a board file: each full record replaces the board, so the last one wins; a short
// last piece is left out.  A file that cannot be opened leaves the board as it was.
struct BoardFileRead {
  int openError = 0;  // 0 when the file was opened
  int records = 0;
  bool shortPiece = false;
};
BoardFileRead ReadBoardFile(std::string_view dosPath, MessageBoard& board);

// The wall's lock, held by the door that applies the saves handed over.
using BoardLock = platform::FileLock;

// Called once at start-up.  A batch of saves that a door left unfinished is finished first,
// and messages still handed over are applied (wall_commit.h).  A file that ends in a piece
// shorter than a record is recreated empty; the board then holds the last full record before
// that piece (or stays empty).  The wall's lock comes back still held, for what start-up does
// with the wall next; not held when the lock file was refused (logged) or cannot be made.
BoardLock LoadBoard();

// The lock file of the wall in boardFile, which every writer of that wall takes.
std::string WallLockFileName(std::string_view boardFile);

// The caller's new message as it stands on the wall: header, author, colour and lines.
MessageScreen NewMessage(const EnteredLines& lines, std::int16_t colour);

// Whether the board holds any message at all.
bool HasMessages(const MessageBoard& board);

// The default second screen of a fresh wall.
MessageScreen DefaultSecondScreen();

// Places the message on the wall, replaces the board file and writes the bulletins named
// (host paths with their forms, see BulletinOrdersOfDoor), together with the saves of other
// nodes at the same moment; returns the screen the message took.  When the wall cannot be
// read or written, the message is kept for the sysop (unsaved_message.h) before the run-time
// error.
struct BulletinOrder {
  std::string path;  // a host path, absolute
  bool ansi = true;
  bool fourScreens = false;
  bool art = false;  // the form for a BBS that shows the bulletin as art (BulletinForm::kArt)
  // The ANSI bulletin's web files (web_files.h) beside it: written, with the archive's newest
  // messages, under the BBS's name.
  bool web = false;
  bool webArchive = false;
  std::string bbsName;

  bool operator==(const BulletinOrder&) const = default;
};
// A bulletin in the door's own form, without web files.
inline BulletinOrder PlainBulletin(std::string path, bool ansi, bool fourScreens) {
  BulletinOrder order;
  order.path = std::move(path);
  order.ansi = ansi;
  order.fourScreens = fourScreens;
  return order;
}
int SaveMessage(const EnteredLines& lines, std::int16_t colour, const std::vector<BulletinOrder>& bulletins = {});

}  // namespace door
