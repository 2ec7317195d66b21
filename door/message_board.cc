/*
 * Loads the message wall at start-up, moves single screens between the packed record and separate
 * fields, and turns a caller's entry into a save request. LoadBoard fills the shared wall state
 * first; SaveMessage later copies the loaded flag and target screen from it. SaveMessage does not
 * write the board file itself: CommitSave does, and its answer supplies the target kept for the
 * next save. A save that is not placed has its message reported as unsaved before the run ends
 * with an error.
 */
#include "door/message_board.h"

#include <algorithm>

#include "door/door_run.h"
#include "door/sysop_question.h"
#include "door/unsaved_message.h"
#include "door/wall_archive.h"
#include "door/wall_commit.h"
#include "kit/session/bbs_files.h"
#include "kit/util/text.h"
#include "platform/dos_file.h"
#include "platform/program.h"
#include "platform/replace_file.h"
#include "platform/spool.h"

namespace door {

// An alias for the state inside theDoor, not a second copy: a change through either name is seen
// through both.
WallState& wall = theDoor.wall;

// Taken strictly by position, which is why main removes -D and its path before these parameters
// are read.
CommandLine CommandLineOfProgram() {
  return {platform::ParamStr(1), platform::ParamStr(2), platform::ParamStr(3)};
}

// Works on a copy, so the board itself keeps its bytes. Leftovers of longer, earlier texts would
// otherwise remain behind the current ones in the record.
MessageBoard MessageBoard::WithZeroTails() const {
  MessageBoard out = *this;
  auto clearTail = [&out](kit::TextField<255> field) {
    auto bytes = out.Bytes().subspan(field.offset, field.kSize);
    // The first byte is the text's length. A length of 5 keeps bytes 0 to 5 and clears 6 to 255; a
    // length of 255 makes the range empty, so the fill stays inside the field.
    std::fill(bytes.begin() + 1 + bytes[0], bytes.end(), std::uint8_t{0});
  };
  for (int s = 1; s <= kScreens; ++s) {
    clearTail(Header(s));
    clearTail(Author(s));
    for (int l = 1; l <= kLinesPerScreen; ++l) clearTail(Line(s, l));
  }
  return out;
}

// The screen number must be 1 to kScreens; it is not checked here, and another value would address
// a different part of the record.
MessageScreen ScreenOf(const MessageBoard& board, int screen) {
  MessageScreen content;
  content.header = board.Get(MessageBoard::Header(screen));
  content.author = board.Get(MessageBoard::Author(screen));
  content.colour = board.Get(MessageBoard::Colour(screen));
  for (int l = 1; l <= kLinesPerScreen; ++l) {
    // Lines count from 1 in the record but from 0 in the array, hence the subtraction here and in
    // PutScreen.
    content.lines[static_cast<std::size_t>(l - 1)] = board.Get(MessageBoard::Line(screen, l));
  }
  return content;
}

// Changes the board in memory and nothing on disk. The other screens keep their contents, because
// each field is set at its own offset.
void PutScreen(MessageBoard& board, int screen, const MessageScreen& content) {
  board.Set(MessageBoard::Header(screen), content.header);
  board.Set(MessageBoard::Author(screen), content.author);
  board.Set(MessageBoard::Colour(screen), content.colour);
  for (int l = 1; l <= kLinesPerScreen; ++l) {
    board.Set(MessageBoard::Line(screen, l), content.lines[static_cast<std::size_t>(l - 1)]);
  }
}

// Worked out anew on each call, so the command line and the caller's language must be known before
// the first one. With /N, language 3 gives "Q-Rolv.3" in the program directory.
std::string BoardFileName() {
  const std::string& dir = kit::session.ProgramDir;
  if (!wall.commandLine.PerLanguage()) return dir + "Q-Rolv.dat";
  return dir + "Q-Rolv." +
         kit::NumberText(kit::session.exitInfo.Get(kit::ExitInfoRecord::languageNumber));
}

// Beside the wall's own file, so that door directories that link one wall share its lock.
std::string WallLockFileName(std::string_view boardFile) {
  return platform::FinalHostPath(boardFile) + ".lck";
}

namespace {

// A save that cannot go on: the caller's message is kept before the run ends.
[[noreturn]] void SaveFailed(const MessageScreen& message, int err,
                             std::source_location where = std::source_location::current()) {
  namespace e = platform::dos_error;
  // Codes without a text of their own are shown by number, so that the sysop's report still tells
  // them apart.
  const std::string why = err == e::kDiskWrite           ? "a write failed: disk full?"
                          : err == e::kPathNotFound      ? "path not found"
                          : err == e::kAccessDenied      ? "access denied"
                          : err == e::kSharingViolation  ? "locked by another program"
                                                          : "DOS error " + kit::NumberText(err);
  // The report must come before RunError, which does not come back; after it the caller's text
  // would be lost.
  ReportUnsavedMessage(message, "the wall " + platform::FinalHostPath(BoardFileName()) +
                                    " could not be read or written (" + why + ")");
  // Passes on the place that called SaveFailed, taken by the default argument, so the error points
  // to the failed save and not to this helper.
  platform::RunError(err, where);
}

}  // namespace

MessageScreen DefaultSecondScreen() {
  MessageScreen screen;
  screen.header = "VESKO of Quellmoor said:";
  screen.author = "VESKO";
  screen.colour = 9;
  screen.lines = {"Hi Next User!",
                  "",
                  "Why don't you also leave a message in this door!",
                  "All the next callers can read this message!!!",
                  "So it is great for advertising something, ",
                  "or just say hello to all of them!",
                  "VESKO"};
  return screen;
}

MessageScreen NewMessage(const EnteredLines& lines, std::int16_t colour) {
  const std::string caller = kit::CallerName();
  MessageScreen message;
  // A caller without a location (DOOR32.SYS gives none) is not "of" anywhere.
  const std::string location = kit::CallerLocation();
  // With the location Utrecht, GUEST becomes "GUEST of Utrecht said:"; without one, "GUEST said:".
  message.header = caller + (location.empty() ? "" : " of " + location) + " said:";
  message.author = caller;
  message.colour = colour;
  for (std::size_t l = 0; l < lines.size(); ++l) message.lines[l] = lines[l].View();
  return message;
}

// Goes by author and header alone: a screen with text lines but neither of those does not count as
// a message.
bool HasMessages(const MessageBoard& board) {
  for (int s = 1; s <= kScreens; ++s) {
    if (!board.Get(MessageBoard::Author(s)).View().empty() ||
        !board.Get(MessageBoard::Header(s)).View().empty()) {
      return true;
    }
  }
  return false;
}

// A wall that is no regular file (a FIFO put in its place) is refused at once, never waited on.
BoardFileRead ReadBoardFile(std::string_view dosPath, MessageBoard& board) {
  BoardFileRead result;
  platform::DosFile file;
  result.openError = file.OpenRegularForReading(dosPath, platform::Share::kDenyNone);
  if (result.openError != 0) return result;
  // Read into a separate record, so that a short last piece cannot overwrite part of the board. A
  // file of 18548 bytes gives two full records and a piece of 100 bytes: the board holds the
  // second record and shortPiece is set.
  MessageBoard piece;
  for (;;) {
    const std::size_t got = file.Read(piece.Bytes());
    if (got == MessageBoard::kSize) {
      board = piece;
      ++result.records;
      continue;
    }
    // Nothing read means the file ended on a record boundary. An empty file thus opens without
    // error, with no records and no short piece.
    result.shortPiece = got > 0;
    break;
  }
  file.Close();
  return result;
}

std::array<std::string, kLinesPerScreen> LinesOf(const MessageScreen& screen) {
  std::array<std::string, kLinesPerScreen> lines;
  for (std::size_t l = 0; l < lines.size(); ++l) lines[l] = screen.lines[l].Str();
  return lines;
}

BoardLock LoadBoard() {
  // The lock keeps the recreation of a broken file from hitting a wall that another node has
  // just written.  Without a lock file (a read-only directory) the board is still read.
  BoardLock lock;
  const WallFiles files = WallFilesOf(BoardFileName());
  lock.Acquire(files.lock);
  // Settling needs the lock, and comes before the read so that the board loaded below includes the
  // saves it applies.
  if (lock.Held()) SettleWall(files, true);
  const BoardFileRead read = ReadBoardFile(BoardFileName(), wall.Board);
  // Without a readable file the run goes on with the board as it was and BoardLoaded still false.
  if (read.openError != 0) return lock;
  if (read.shortPiece) {
    // Empties the file on disk, while wall.Board keeps the last full record just read.
    if (const int err = platform::ReplaceFile(BoardFileName(), std::string_view())) {
      platform::RunError(err);
    }
  }
  // Says that the file could be opened, not that it held a message: it is also set for an empty
  // file.
  wall.BoardLoaded = true;
  return lock;
}

int SaveMessage(const EnteredLines& lines, std::int16_t colour, const std::vector<BulletinOrder>& bulletins) {
  const std::string caller = kit::CallerName();
  SaveRequest request;
  request.message = NewMessage(lines, colour);

  // The sysop's question comes before the hand-over: other nodes need not wait for the
  // sysop's typing.  Its answer wins over the own screen found when the message is placed.
  questionIo->ClearScreen();
  const std::string sysop = kit::session.config.Get(kit::ConfigRecord::sysopName).Str();
  // Names are compared without regard to ASCII case. For other callers sysopChoice keeps its
  // default.
  if (kit::UpCaseAscii(caller) == kit::UpCaseAscii(sysop)) request.sysopChoice = AskScreenToReplace(*questionIo);

  // The door that applies the request may be another node's, so everything it needs from this run
  // is copied in: target, flags, node, process and time.
  request.keptTarget = wall.TargetScreen;
  request.boardLoaded = wall.BoardLoaded;
  request.archive = archive.on;
  request.node = kit::session.NodeNumber;
  request.pid = platform::CurrentProcess();
  request.time = ArchiveTimeNow();
  // Expanded to a full path, because a relative one would mean something else to a process in
  // another directory.
  request.keepDir = platform::ExpandPath(kit::session.StartDir);
  request.bulletins = bulletins;
  const Answer answer = CommitSave(request, BoardFileName());
  // SaveFailed does not return, so the lines below run for a placed message alone.
  if (answer.kind != Answer::kPlaced) SaveFailed(request.message, answer.error);
  // Kept for this run's next save, which sends it along as keptTarget.
  wall.TargetScreen = answer.target;
  return ScreenOfTarget(answer.target);
}

}  // namespace door
