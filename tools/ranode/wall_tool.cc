// ranode wall: the sysop's tool for a live wall.  It lists the four screens, empties one,
// writes the bulletins from the wall as a save of the door does, and prints the archive of
// every saved message.  What changes the wall takes the lock that the doors' saves take, so
// it is safe while callers are in the door.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "door/bulletin.h"
#include "door/echo_area.h"
#include "door/echo_mail.h"
#include "door/message_board.h"
#include "door/message_entry.h"
#include "door/wall_archive.h"
#include "door/wall_commit.h"
#include "door/web_files.h"
#include "kit/util/text.h"
#include "platform/cp437.h"
#include "platform/dos_file.h"
#include "platform/program.h"
#include "platform/replace_file.h"
#include "tools/ranode/commands.h"

namespace ranode {
namespace {

using door::MessageBoard;
using door::MessageScreen;

// Appended only when WALL is a directory; a wall with another name, such as that of a second
// language, must be given as a file.
constexpr std::string_view kBoardFile = "Q-Rolv.dat";

int Usage(std::FILE* out = stderr, int exitCode = 2) {
  std::fputs(
      "usage: ranode wall WALL list [--json]\n"
      "       ranode wall WALL clear N [BULLETIN [/4] [/ART] [/NOWEB]]\n"
      "       ranode wall WALL bulletin BULLETIN [/4] [/ART] [/NOWEB]\n"
      "       ranode wall WALL archive [--json]\n"
      "       ranode wall WALL import [BULLETIN [/4] [/ART] [/NOWEB]]\n"
      "       ranode wall WALL export N\n"
      "WALL: the door directory that holds Q-Rolv.dat, or a wall's data file itself (Q-Rolv.3\n"
      "  for the wall of language 3).  Texts are shown in UTF-8.\n"
      "list: the four screens: colour, author, header and the seven lines.\n"
      "clear: empties screen N (1-4) and withdraws its message from the web files' archive\n"
      "  (listed in Q-Rolv.withdrawn beside the wall); with BULLETIN, also writes the bulletins.\n"
      "bulletin: writes BULLETIN.ANS and BULLETIN.ASC from the wall as the door's save does\n"
      "  (a name with .ANS: that file alone); /4 for four screens, /ART for a BBS that shows\n"
      "  them as art (no pause line, no Ctrl-A and Ctrl-L), as the door writes them there.\n"
      "archive: every message saved on the wall, from the archive beside it (Q-Rolv.log); those\n"
      "  that clear withdrew are marked.\n"
      "import: the wall messages of other systems that the tosser put into the wall's echo\n"
      "  area (Q-Rolv.ftn) onto the wall; with BULLETIN, also writes the bulletins.  For the\n"
      "  tosser to run after each toss.\n"
      "export: screen N into the echo area again, as a new message (one the network lost).\n"
      "Where clear, bulletin and import write the bulletins, they also write the web page, feed\n"
      "  and JSON beside the .ANS (BULLETIN.html, .atom, .json), unless /NOWEB; the BBS's name\n"
      "  on them is PARLOSIGN_BBS_NAME, else the one they had.\n"
      "clear, bulletin and import wait for the wall's lock, so doors may be saving meanwhile.\n",
      out);
  return exitCode;
}

// Returns 1, so a command can report and leave in one statement; scripts can tell this from the 2
// of a wrong command line.
int Fail(const std::string& what) {
  std::fprintf(stderr, "ranode wall: %s\n", what.c_str());
  return 1;
}

// Nothing is refused here: a path that does not exist comes back as a file path, and the command
// that opens it reports the error.
std::string BoardPath(const std::string& wall) {
  struct stat st {};
  const std::string host = platform::HostPath(wall);
  if (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return platform::HostPath(host + "/" + std::string(kBoardFile));
  }
  return host;
}

// ---- Output: plain text for the sysop, JSON for scripts; texts from code page 437 to UTF-8.

std::string Utf8(std::string_view cp437) { return platform::cp437::ToUtf8(cp437); }

// A JSON string of UTF-8 text (a host path) ...
std::string JsonUtf8(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Backslash, u, four digits and the closing null take seven bytes. The casts matter where
      // char is signed: without the one in the test, a UTF-8 byte such as 0xC3 would be negative
      // and count as a control character.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// ... and of code-page-437 text (the wall's).
std::string Json(std::string_view cp437) { return JsonUtf8(Utf8(cp437)); }

// Works for any container with size() and an index whose elements convert to a string view; it
// serves both the wall's lines and the archive's. An empty one gives "[]".
template <typename Lines>
std::string JsonLines(const Lines& lines) {
  std::string out = "[";
  for (std::size_t l = 0; l < lines.size(); ++l) out += (l > 0 ? "," : "") + Json(lines[l]);
  return out + "]";
}

std::string ColourName(int colour) {
  // Covers negative numbers and those past the table, so a colour from a data file cannot index
  // outside it.
  if (colour < 0 || colour >= static_cast<int>(door::kColourNames.size())) return "none";
  return std::string(door::kColourNames[static_cast<std::size_t>(colour)]);
}

// A line of code-page-437 text, after `prefix` (a host path or ASCII, written as it is).
void PrintLine(const std::string& prefix, const std::string& text = {}) {
  std::printf("%s%s\n", prefix.c_str(), Utf8(text).c_str());
}

void PrintScreenText(const std::string& header, const std::array<std::string, door::kLinesPerScreen>& lines) {
  PrintLine("  Header: ", header);
  for (std::size_t l = 0; l < lines.size(); ++l) PrintLine("  " + std::to_string(l + 1) + ": ", lines[l]);
}

bool HoldsText(const MessageScreen& screen) {
  if (!screen.author.Empty() || !screen.header.Empty()) return true;
  for (const auto& line : screen.lines) {
    if (!line.Empty()) return true;
  }
  return false;
}

// ---- The commands.

// The lock that the doors' saves take, held in lock until the command returns; 0, else the
// command's exit code after the complaint.
int TakeWallLock(platform::FileLock& lock, const std::string& path) {
  const std::string name = door::WallLockFileName(path);
  if (const int err = lock.Acquire(name)) {
    return Fail("cannot take the wall's lock " + name + " (DOS error " + std::to_string(err) + ")");
  }
  return 0;
}

// 0 when the wall has an echo area, else the exit code after the complaint.
int NeedEchoArea(const std::string& path) {
  if (platform::FileExists(door::EchoAreaFileName(path))) return 0;
  return Fail("the wall has no echo area: write " + door::EchoAreaFileName(path) + " (man parlosign)");
}

int ReadWall(const std::string& path, MessageBoard& board, door::BoardFileRead& read) {
  read = door::ReadBoardFile(path, board);
  if (read.openError != 0) {
    return Fail("no wall at " + path + " (DOS error " + std::to_string(read.openError) +
                "): name the door directory or the wall's data file");
  }
  return 0;
}

int List(const std::string& path, bool json) {
  MessageBoard board;
  door::BoardFileRead read;
  if (const int err = ReadWall(path, board, read)) return err;
  if (json) {
    // The path is a host path in UTF-8 and takes JsonUtf8; the texts of the wall are in code page
    // 437 and take Json. Swapping the two would garble any character outside ASCII.
    std::string out = "{\"wall\":" + JsonUtf8(path) + ",\"records\":" + std::to_string(read.records) +
                      ",\"shortPiece\":" + (read.shortPiece ? "true" : "false") + ",\"screens\":[";
    // Screens count from 1 here and in ScreenOf, so the comma goes before each one but the first.
    for (int s = 1; s <= door::kScreens; ++s) {
      const MessageScreen screen = door::ScreenOf(board, s);
      out += std::string(s > 1 ? "," : "") + "{\"screen\":" + std::to_string(s) +
             ",\"colour\":" + std::to_string(screen.colour) + ",\"author\":" + Json(screen.author) +
             ",\"header\":" + Json(screen.header) + ",\"lines\":" + JsonLines(LinesOf(screen)) + "}";
    }
    std::puts((out + "]}").c_str());
    return 0;
  }
  // An empty wall is not an error: the note is added and the screens are still listed.
  PrintLine(path + (read.records == 0 ? ": empty, no message saved yet" : ""));
  for (int s = 1; s <= door::kScreens; ++s) {
    const MessageScreen screen = door::ScreenOf(board, s);
    PrintLine("Screen " + std::to_string(s) + ", colour " + std::to_string(screen.colour) + " (" +
                  ColourName(screen.colour) + "), by ",
              screen.author.Empty() ? std::string("nobody") : screen.author.Str());
    PrintScreenText(screen.header.Str(), LinesOf(screen));
  }
  return 0;
}

struct BulletinOptions {
  std::string bulletin;  // empty: none written
  bool fourScreens = false;
  bool art = false;  // without RA's codes and the pause line
  bool web = true;
};

// The bulletins from the wall, by the door's own writer, and the web files beside them; the
// caller holds the wall's lock.
int WriteBulletins(const MessageBoard& board, const std::string& path, const BulletinOptions& o) {
  door::wall.commandLine = {o.bulletin, o.fourScreens ? "/4" : "", ""};
  door::wall.artBulletins = o.art;
  door::wall.Board = board;
  door::wall.BoardLoaded = true;
  int err = 0;
  try {
    err = door::WriteBulletinFiles();
  } catch (const platform::ProgramEnd& end) {
    err = end.exitCode;
  }
  if (err != 0) {
    return Fail("cannot write the bulletin " + o.bulletin + " (DOS error " + std::to_string(err) +
                "): check its directory and permissions");
  }
  if (!o.web) return 0;
  // Without the setting, the name stays what the door last wrote there.
  const std::string ansi = door::BulletinFileNames()[0];
  const std::string before = door::BbsNameBeside(ansi);
  const std::vector<std::string> faults = door::WriteWebFiles(
      board, path, ansi, door::WebBbsName(before.empty() ? door::kFallbackBbsName : before), true);
  for (const std::string& fault : faults) std::fprintf(stderr, "ranode wall: %s\n", fault.c_str());
  return faults.empty() ? 0 : 1;
}

// BULLETIN, then /4, /ART and /NOWEB in any order, each at most once (any letter case for the
// words).
bool BulletinArgs(const Args& args, std::size_t from, BulletinOptions& o) {
  if (args.size() <= from) return true;
  o.bulletin = args[from];
  for (std::size_t i = from + 1; i < args.size(); ++i) {
    const std::string flag = kit::UpCaseAscii(args[i]);
    if (args[i] == "/4" && !o.fourScreens) {
      o.fourScreens = true;
    } else if (flag == door::kArtParameter && !o.art) {
      o.art = true;
    } else if (flag == door::kNoWebParameter && o.web) {
      o.web = false;
    } else {
      return false;
    }
  }
  return true;
}

// clear N [BULLETIN ...], or bulletin BULLETIN ... (screen 0: nothing cleared).
int Change(const std::string& path, int screen, const BulletinOptions& options) {
  platform::FileLock lock;
  if (const int err = TakeWallLock(lock, path)) return err;
  // A batch of saves that a door left unfinished is finished first, so that the change below
  // is not undone by the next door that finishes it.
  door::SettleWall(door::WallFilesOf(path), false);
  MessageBoard board;
  door::BoardFileRead read;
  if (const int err = ReadWall(path, board, read)) return err;
  if (screen != 0) {
    if (read.records == 0) return Fail(path + " holds no message yet: nothing to clear");
    const MessageScreen cleared = door::ScreenOf(board, screen);
    const std::string author = cleared.author.Str();
    // The message leaves the web files' archive too: recorded before the wall changes, so a
    // clear that happened is never missing from the list.
    if (HoldsText(cleared)) {
      if (const int err = door::WithdrawMessage(path, cleared, screen)) {
        return Fail("cannot record the message as withdrawn in " +
                    door::WithdrawnFileName(platform::FinalHostPath(path)) + " (DOS error " + std::to_string(err) +
                    "); the wall is as it was");
      }
    }
    door::PutScreen(board, screen, MessageScreen{});
    board = board.WithZeroTails();
    if (const int err = platform::ReplaceFile(path, board.Bytes())) {
      return Fail("cannot write " + path + " (DOS error " + std::to_string(err) + "); the wall is as it was");
    }
    PrintLine("Screen " + std::to_string(screen) + " cleared" +
                  (author.empty() ? std::string() : ", the message by "),
              author);
  }
  if (options.bulletin.empty()) return 0;
  return WriteBulletins(board, path, options);
}

// import [BULLETIN ...]: the echo area's new wall messages, under the wall's lock.
int Import(const std::string& path, const BulletinOptions& options) {
  platform::FileLock lock;
  if (const int err = TakeWallLock(lock, path)) return err;
  if (const int err = NeedEchoArea(path)) return err;
  MessageBoard board;
  (void)door::ReadBoardFile(path, board);  // a wall not yet made starts empty
  const door::ImportResult result = door::ImportMessages(path, board, [](const std::string& line) {
    std::fprintf(stderr, "ranode wall: %s\n", line.c_str());
  });
  std::printf("%d message%s from the echo area put on the wall\n", result.imported, result.imported == 1 ? "" : "s");
  if (result.imported > 0 && !options.bulletin.empty()) {
    if (const int err = WriteBulletins(board, path, options)) return err;
  }
  return result.failed ? 1 : 0;
}

// export N: screen N as the door's save sends it, under the wall's lock.
int Export(const std::string& path, int screen) {
  platform::FileLock lock;
  if (const int err = TakeWallLock(lock, path)) return err;
  MessageBoard board;
  door::BoardFileRead read;
  if (const int err = ReadWall(path, board, read)) return err;
  const MessageScreen message = door::ScreenOf(board, screen);
  if (message.author.Empty()) return Fail("screen " + std::to_string(screen) + " holds no message: nothing to export");
  if (const int err = NeedEchoArea(path)) return err;
  bool failed = false;
  door::ExportMessage(path, message, screen, [&failed](const std::string& line) {
    std::fprintf(stderr, "ranode wall: %s\n", line.c_str());
    failed = true;
  });
  if (failed) return 1;
  PrintLine("Screen " + std::to_string(screen) + " put into the echo area, the message by ", message.author.Str());
  return 0;
}

// False means only that the file could not be opened, and content is then left alone. An empty
// file gives true and an empty string.
bool ReadWholeFile(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  content = bytes.str();
  return true;
}

int Archive(const std::string& path, bool json) {
  const std::string name = door::ArchiveFileName(platform::FinalHostPath(path));
  std::string content;
  if (!ReadWholeFile(platform::HostPath(name), content)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Fail("no wall at " + path + ": name the door directory or the wall's data file");
  }
  const door::ArchiveContents archive = door::ParseArchive(content);
  int unread = 0;
  const std::set<std::string> withdrawn = door::ReadWithdrawn(path, unread).value_or(std::set<std::string>());
  auto isWithdrawn = [&withdrawn](const door::ArchiveEntry& e) {
    return !withdrawn.empty() && withdrawn.contains(door::WithdrawnKey(e));
  };
  if (json) {
    std::string out = "{\"archive\":" + JsonUtf8(name) + ",\"entries\":[";
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
      const door::ArchiveEntry& e = archive.entries[i];
      out += std::string(i > 0 ? "," : "") + "{\"time\":" + Json(e.time) + ",\"node\":" + std::to_string(e.node) +
             ",\"screen\":" + std::to_string(e.screen) + ",\"colour\":" + std::to_string(e.colour) +
             ",\"author\":" + Json(e.author) + ",\"header\":" + Json(e.header) +
             // Only a message from the echo area has an origin; a local one reads as before.
             (e.origin.empty() ? std::string() : ",\"origin\":" + Json(e.origin)) + ",\"lines\":" + JsonLines(e.lines) +
             (isWithdrawn(e) ? ",\"withdrawn\":true" : "") + "}";
    }
    out += "],\"cutShort\":[";
    for (std::size_t i = 0; i < archive.cutShort.size(); ++i) {
      out += (i > 0 ? "," : "") + std::to_string(archive.cutShort[i]);
    }
    std::puts((out + "],\"strayLines\":" + std::to_string(archive.strayLines) + "}").c_str());
    return 0;
  }
  PrintLine(name + ": " + std::to_string(archive.entries.size()) +
            (archive.entries.size() == 1 ? " message" : " messages"));
  for (const door::ArchiveEntry& e : archive.entries) {
    PrintLine(e.time + "  node " + std::to_string(e.node) + "  screen " + std::to_string(e.screen) +
                  "  colour " + std::to_string(e.colour) + " (" + ColourName(e.colour) + ")  by ",
              e.author);
    if (!e.origin.empty()) PrintLine("  From the echo area: ", e.origin);
    if (isWithdrawn(e)) PrintLine("  Withdrawn: cleared from the wall, left out of the web files");
    PrintScreenText(e.header, e.lines);
  }
  for (const int line : archive.cutShort) {
    std::printf("line %d: an entry cut short (a save that ended while writing it), left out\n", line);
  }
  if (archive.strayLines > 0) {
    std::printf("%d line%s outside any entry, passed over\n", archive.strayLines,
                archive.strayLines == 1 ? "" : "s");
  }
  return 0;
}

// Takes exactly one digit from 1 up to the number of screens, so "0", "12" and an empty text are
// refused. On refusal screen keeps its value. The single digit holds only while there are at most
// nine screens.
bool ScreenNumber(const std::string& text, int& screen) {
  if (text.size() != 1 || text[0] < '1' || text[0] > '0' + door::kScreens) return false;
  screen = text[0] - '0';
  return true;
}

}  // namespace

int WallTool(const Args& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return Usage(stdout, 0);
  }
  if (args.size() < 2) return Usage();
  const std::string path = BoardPath(args[0]);
  const std::string& command = args[1];
  const bool json = args.size() == 3 && args[2] == "--json";
  if ((command == "list" || command == "archive") && (args.size() == 2 || json)) {
    return command == "list" ? List(path, json) : Archive(path, json);
  }
  BulletinOptions options;
  int screen = 0;
  if (command == "clear" && args.size() >= 3 && ScreenNumber(args[2], screen) && BulletinArgs(args, 3, options)) {
    return Change(path, screen, options);
  }
  if (command == "export" && args.size() == 3 && ScreenNumber(args[2], screen)) return Export(path, screen);
  if (command == "import" && BulletinArgs(args, 2, options)) return Import(path, options);
  if (command == "bulletin" && args.size() >= 3 && BulletinArgs(args, 2, options)) {
    return Change(path, 0, options);
  }
  return Usage();
}

}  // namespace ranode
