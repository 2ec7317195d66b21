// Group commit on the wall: the saves of many nodes at one moment share one write of the wall,
// one append to its archive, one write of each bulletin and one round of flushes.
//
// A door that saves hands its message over as a file of its own in the wall's spool
// ("Q-Rolv.dat.spool", beside the wall), then waits for the wall's lock.  Whoever holds the
// lock applies every message handed over so far, in the order of their names (the moment of
// the hand-over, then the process), each placed by the rules of a single save; writes a batch
// journal ("Q-Rolv.dat.batch") that says what the batch does; replaces the wall; appends to
// the archive; flushes the three and their directory once; writes the bulletins; answers each
// message's file with its screen and removes it; removes the journal and lets the lock go.  A
// door learns its screen from its own file, which it still holds open: the answer written
// there ends its wait for the lock (an inotify watch on the file), and only its own.
//
// A holder that dies leaves its lock to the next waiter, which first finishes the batch of a
// journal left behind: the journal is complete before the wall is touched, so finishing it
// gives the wall, the archive and the answers that the batch would have given, and its
// messages, answered and removed, are never applied again.  A message whose door died is
// applied all the same by a later holder, also at a door's start.  A batch that cannot reach
// the wall answers each message as failed and keeps its file as NAME.fail: its door keeps the
// message in UNSAVED.TXT as a failed single save did, or a later holder does for a door that
// has ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/message_board.h"
#include "platform/spool.h"

namespace door {

// A message handed over, with what its placement needs from the door that saved it.
struct SaveRequest {
  MessageScreen message;
  std::int16_t sysopChoice = 0;  // the sysop's screen, 0 when not asked
  std::int16_t keptTarget = 0;   // the screen kept from an earlier save of the run
  bool boardLoaded = false;      // the wall was on disk when the door started
  bool archive = true;           // the door keeps the archive (no /NOARCHIVE)
  int node = 0;
  int pid = 0;
  std::string time;     // "YYYY-MM-DD HH:MM:SS", the save's moment for the archive
  std::string keepDir;  // where the door keeps a message that fails (its start directory)
  std::vector<BulletinOrder> bulletins;

  bool operator==(const SaveRequest&) const = default;
};

std::string EncodeRequest(const SaveRequest& request);
std::optional<SaveRequest> DecodeRequest(std::string_view bytes);

// The answer in a request's file: none yet, the screen the placement aimed at, or a failure.
struct Answer {
  enum Kind : std::uint8_t { kNone = 0, kPlaced = 1, kFailed = 2 } kind = kNone;
  std::int16_t target = 0;  // kPlaced: the screen aimed at, 0 (or one out of range) for the rotation
  int error = 0;            // kFailed: the DOS error number
};

// The answer that a request's file holds now.
Answer ReadAnswer(const platform::SpoolPiece& piece);
// The answer in a request's file as read whole.
Answer AnswerInRequest(std::string_view bytes);
// Writes the answer into a request's file; 0 or a DOS error number.
int WriteAnswer(const platform::SpoolPiece& piece, const Answer& answer);

// Places one message on the board as a single save does: into the sysop's choice, else the
// caller's own screen (the lowest), else into screen 1 with the others moving down.  A fresh
// wall (none on disk and none when the caller's door started) gets its default second screen.
// Returns the screen aimed at, as Answer::target.
std::int16_t PlaceMessage(MessageBoard& board, bool wallOnDisk, const SaveRequest& request);

// The screen a target lands in: the rotation puts the message into screen 1.
inline int ScreenOfTarget(std::int16_t target) { return target >= 1 && target <= kScreens ? target : 1; }

// The batch journal: what a batch does, complete before the wall is touched.
struct BatchJournal {
  struct Applied {
    std::string name;  // the request's file in the spool
    std::int16_t target = 0;
    bool operator==(const Applied&) const = default;
  };
  std::vector<Applied> applied;
  std::uint64_t oldWallHash = 0;  // of the wall file's bytes before the batch
  std::string newWall;            // the wall file's bytes after it
  std::uint64_t archiveOffset = 0;
  std::string archiveText;        // the entries appended at archiveOffset
  std::vector<BulletinOrder> bulletins;

  bool operator==(const BatchJournal&) const = default;
};

std::string EncodeJournal(const BatchJournal& journal);
std::optional<BatchJournal> DecodeJournal(std::string_view bytes);
std::uint64_t BytesHash(std::string_view bytes);

// The wall's files, resolved once: the wall, its archive, journal, spool and lock file.
struct WallFiles {
  std::string wall;
  std::string archive;
  std::string archiveName;  // as the sysop names it: beside the wall, before its links
  std::string journal;
  std::string spool;
  std::string lock;  // WallLockFileName's file
};
WallFiles WallFilesOf(std::string_view boardFile);

// The unnamed file made ready for the next save (PrepareSave), and the spool it was made in.
struct HandOverState {
  std::string readySpool;
  platform::SpoolPiece ready;
};

// Made ready while the caller is asked whether to save: the unnamed file that the message is
// handed over in, so that the hand-over only writes and names it.  Nothing is made where the
// spool cannot be kept; the save then makes what it needs.
void PrepareSave(std::string_view boardFile);

// Hands the message over and returns its answer once it is on the wall (or failed); applies
// the batch itself when it gets the lock first.  Where no spool can be kept (a directory the
// door may not write to), the message is applied alone under the lock, as one batch.
Answer CommitSave(const SaveRequest& request, std::string_view boardFile);

// With the wall's lock held: finishes a batch that a holder left (its journal), keeps the
// messages of failed batches whose doors have ended, and, with applyPending, applies what is
// still handed over.  Returns whether it changed anything.
bool SettleWall(const WallFiles& files, bool applyPending);

}  // namespace door
