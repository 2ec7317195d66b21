#include "door/wall_commit.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include "door/bulletin.h"
#include "door/door_run.h"
#include "door/echo_area.h"
#include "door/echo_mail.h"
#include "door/unsaved_message.h"
#include "door/wall_archive.h"
#include "door/web_files.h"
#include "kit/session/system_log.h"
#include "platform/append_file.h"
#include "platform/dos_file.h"
#include "platform/host.h"
#include "platform/host_path.h"
#include "platform/program.h"
#include "platform/replace_file.h"
#include "platform/spool.h"
#include "platform/wait.h"

namespace door {
namespace {

constexpr std::string_view kRequestSuffix = ".msg";
constexpr std::string_view kFailedSuffix = ".fail";
constexpr std::string_view kDamagedSuffix = ".bad";

void Log(const std::string& line) { kit::WriteLogLine("VESKO: " + line); }

// ---- The wall as the batch reads it.

struct WallOnDisk {
  int error = 0;        // 0, or a DOS error other than a missing file
  std::string bytes;    // the file as it is
  int records = 0;
  MessageBoard board;   // its last full record
};

WallOnDisk ReadWall(const std::string& path) {
  WallOnDisk w;
  const int err = platform::ReadResolvedFile(path, w.bytes);
  if (err == platform::dos_error::kFileNotFound || err == platform::dos_error::kPathNotFound) return w;
  w.error = err;
  if (err != 0) return w;
  w.records = static_cast<int>(w.bytes.size() / MessageBoard::kSize);
  if (w.records > 0) {
    const std::size_t last = static_cast<std::size_t>(w.records - 1) * MessageBoard::kSize;
    std::memcpy(w.board.Bytes().data(), w.bytes.data() + last, MessageBoard::kSize);
  }
  return w;
}

ArchiveEntry EntryOf(const SaveRequest& r, std::int16_t target) {
  ArchiveEntry entry;
  entry.time = r.time;
  entry.node = r.node;
  entry.screen = ScreenOfTarget(target);
  entry.colour = r.message.colour;
  entry.author = r.message.author.Str();
  entry.header = r.message.header.Str();
  entry.lines = LinesOf(r.message);
  return entry;
}

// The bulletins a batch writes: each path once, in the form that the last message naming it
// asked for, as the last of the same saves one after another would have left it.
std::vector<BulletinOrder> BulletinsOfBatch(const std::vector<const SaveRequest*>& requests) {
  std::vector<BulletinOrder> orders;
  for (const SaveRequest* r : requests) {
    for (const BulletinOrder& b : r->bulletins) {
      bool found = false;
      for (BulletinOrder& o : orders) {
        if (o.path == b.path) {
          o = b;
          found = true;
        }
      }
      if (!found) orders.push_back(b);
    }
  }
  return orders;
}

// Per applied message, under the lock, in the batch's order, once the wall and the archive
// that hold it are flushed: what else takes each saved message goes here.
// echoArea: the wall has an echo area, looked for once a batch.
void AfterMessageApplied(const SaveRequest& request, const Answer& answer, bool echoArea) {
  if (echoArea) ExportToEchoArea(request.message, ScreenOfTarget(answer.target));
}

// Derived files after the batch: written from the wall as the batch left it.  A failure is
// logged and ends no door (the batch's messages are on the wall); the next start writes a
// bulletin behind the wall again.
void WriteDerivedFiles(const WallFiles& files, const MessageBoard& board, const std::vector<BulletinOrder>& bulletins) {
  WriteBulletinsFor(board, bulletins);
  for (const BulletinOrder& b : bulletins) {
    if (!b.web) continue;
    for (const std::string& fault : WriteWebFiles(board, files.wall, b.path, b.bbsName, b.webArchive)) {
      Log(fault + "; the wall and its bulletins are saved");
    }
  }
}

// The process in a request's name ("TIME-PROCESS.msg", or its temporary ".TIME-PROCESS.msg..."),
// 0 when the name is no such name.
int ProcessOfName(std::string_view name) {
  if (name.starts_with('.')) name.remove_prefix(1);
  const std::size_t dash = name.find('-');
  const std::size_t dot = name.find('.');
  if (dash == std::string_view::npos || dot == std::string_view::npos || dot < dash) return 0;
  int pid = 0;
  const auto [end, ec] = std::from_chars(name.data() + dash + 1, name.data() + dot, pid);
  return ec == std::errc() && end == name.data() + dot ? pid : 0;
}

// The archive's part of a journal once more: what a holder that died appended is completed,
// never doubled.
void FinishArchive(const WallFiles& files, const BatchJournal& journal) {
  if (journal.archiveText.empty()) return;
  std::string tail;
  std::uint64_t size = 0;
  if (platform::ReadJournalFrom(files.archive, journal.archiveOffset, tail, size) != 0 || size < journal.archiveOffset) {
    Log("The archive " + files.archiveName + " is not as the batch left it; its messages are not added again");
    return;
  }
  // The append puts a line end first after a piece cut short.
  if (tail.starts_with('\n') && !journal.archiveText.starts_with('\n')) tail.erase(0, 1);
  if (!std::string_view(journal.archiveText).starts_with(tail)) {
    Log("The archive " + files.archiveName + " was changed after a batch that ended early; its messages are not added again");
    return;
  }
  const std::string_view rest = std::string_view(journal.archiveText).substr(tail.size());
  if (rest.empty()) return;
  if (const int err = platform::AppendToResolvedJournal(files.archive, rest, tail.empty())) {
    Log("The archive " + files.archiveName + " could not take a batch's messages (DOS error " + std::to_string(err) + ")");
  }
}

// Finishes the batch of a journal left behind; true when there was one.
bool FinishJournal(const WallFiles& files, const platform::Spool* spool) {
  std::string bytes;
  if (platform::ReadResolvedFile(files.journal, bytes) != 0) return false;
  const std::optional<BatchJournal> journal = DecodeJournal(bytes);
  if (!journal) {
    // A journal is named only once it is whole and flushed; one that does not read is a fault
    // of the disk or of a hand, and is kept for the sysop, out of the way.
    platform::RenameFile(files.journal, files.journal + std::string(kDamagedSuffix));
    Log("The batch journal " + files.journal + " does not read and is kept as " + files.journal +
        std::string(kDamagedSuffix) + "; the messages it names may be applied again");
    return true;
  }
  const WallOnDisk disk = ReadWall(files.wall);
  if (disk.bytes != journal->newWall) {
    if (disk.error == 0 && BytesHash(disk.bytes) == journal->oldWallHash) {
      if (const int err = platform::ReplaceResolvedFile(files.wall, journal->newWall, platform::Flush::kFile)) {
        platform::RunError(err);
      }
    } else {
      Log("The wall " + files.wall + " was changed after a batch that ended early; it stays as it is");
    }
  }
  FinishArchive(files, *journal);
  platform::SyncDirectoryOf(files.wall);
  MessageBoard board;
  std::memcpy(board.Bytes().data(), journal->newWall.data(), std::min(journal->newWall.size(), MessageBoard::kSize));
  WriteDerivedFiles(files, board, journal->bulletins);
  // The per-message step (AfterMessageApplied) is not run again: how far a holder that died
  // had come with it is not known.
  if (spool != nullptr) {
    for (const BatchJournal::Applied& a : journal->applied) {
      platform::SpoolPiece piece;
      if (spool->OpenPiece(a.name, piece) != 0) continue;  // answered and removed before the end
      WriteAnswer(piece, {Answer::kPlaced, a.target, 0});
      const int process = ProcessOfName(a.name);
      spool->RingBell(std::span(&process, 1));
      spool->Remove(a.name);
    }
  }
  platform::RemoveResolvedFile(files.journal);
  Log("A batch of " + std::to_string(journal->applied.size()) + " messages that ended early is finished");
  return true;
}

// Messages of failed batches whose doors have ended are kept where those doors would have
// kept them; a piece that a door left half written when it died (never handed over) goes.
void KeepOrphans(const platform::Spool& spool) {
  for (const std::string& name : spool.Names(".tmp", true)) {
    const int pid = ProcessOfName(name);
    if (pid > 0 && !platform::ProcessRuns(pid)) spool.Remove(name);
  }
  for (const std::string& name : spool.Names(kFailedSuffix)) {
    platform::SpoolPiece piece;
    std::string bytes;
    if (spool.OpenPiece(name, piece) != 0 || piece.ReadAll(bytes) != 0) continue;
    const std::optional<SaveRequest> r = DecodeRequest(bytes);
    if (r && platform::ProcessRuns(r->pid)) continue;
    if (r) {
      const std::string kept = KeepUnsavedMessage(r->message, r->keepDir);
      Log("Not saved: a batch failed after " + r->message.author.Str() + "'s door had ended; the message " +
          (kept.empty() ? "could not be kept anywhere" : "is kept in " + kept));
    }
    spool.Remove(name);
  }
}

struct Pending {
  SaveRequest request;
  platform::SpoolPiece piece;  // not open for a message applied without a spool
  Answer answer;
};

// Applies the batch: the wall, the archive, their flush, the bulletins.  0, or the DOS error
// that kept the batch from the wall (nothing of it is there then).
int ApplyBatch(const WallFiles& files, std::vector<Pending>& batch, const platform::Spool* spool) {
  const WallOnDisk disk = ReadWall(files.wall);
  if (disk.error != 0) return disk.error;
  // The wall as it is on disk now; an empty file leaves the wall as this door knows it.
  MessageBoard board = disk.records > 0 ? disk.board : wall.Board;
  bool wallOnDisk = disk.records > 0;
  std::string archiveText;
  std::vector<const SaveRequest*> requests;
  BatchJournal journal;
  for (Pending& p : batch) {
    const std::int16_t target = PlaceMessage(board, wallOnDisk, p.request);
    wallOnDisk = true;
    p.answer = {Answer::kPlaced, target, 0};
    if (p.request.archive) archiveText += FormatArchiveEntry(EntryOf(p.request, target));
    requests.push_back(&p.request);
    if (p.piece.IsOpen()) journal.applied.push_back({p.piece.Name(), target});
  }
  const std::string newWall(reinterpret_cast<const char*>(board.Bytes().data()), MessageBoard::kSize);
  journal.bulletins = BulletinsOfBatch(requests);

  if (spool != nullptr) {
    journal.oldWallHash = BytesHash(disk.bytes);
    journal.newWall = newWall;
    journal.archiveOffset = platform::FileStatus(files.archive).size;  // 0 when missing
    journal.archiveText = archiveText;
    if (const int err = platform::ReplaceResolvedFile(files.journal, EncodeJournal(journal), platform::Flush::kFile)) {
      return err;
    }
  }
  if (const int err = platform::ReplaceResolvedFile(files.wall, newWall, platform::Flush::kFile)) {
    platform::RemoveResolvedFile(files.journal);
    return err;
  }
  if (!archiveText.empty()) {
    if (const int err = platform::AppendToResolvedJournal(files.archive, archiveText)) {
      Log("The message is on the wall, but the archive " + files.archiveName + " could not take it (DOS error " +
          std::to_string(err) + "): check the disk and the file's permissions");
    }
  }
  // One flush of the directory for the journal's name, the wall's and the archive's.
  platform::SyncDirectoryOf(files.wall);
  wall.Board = board;

  const bool echoArea = ReadEchoArea(files.wall).present;
  for (const Pending& p : batch) AfterMessageApplied(p.request, p.answer, echoArea);
  WriteDerivedFiles(files, board, journal.bulletins);
  return 0;
}

// Answers the batch's messages and takes them out of the spool; the journal goes last.
void AnswerBatch(const WallFiles& files, std::vector<Pending>& batch, const platform::Spool* spool, int error) {
  for (Pending& p : batch) {
    if (error != 0) p.answer = {Answer::kFailed, 0, error};
    if (!p.piece.IsOpen() || spool == nullptr) continue;
    // A failure is moved out of the way first: a door that reads it removes the file itself.
    if (error != 0) spool->Rename(p.piece.Name(), p.piece.Name() + std::string(kFailedSuffix));
    WriteAnswer(p.piece, p.answer);
  }
  // Once every answer is there, the batch's doors wake, and they alone: the holder is not
  // held up by each door it wakes.
  if (spool != nullptr) {
    std::vector<int> doors;
    for (const Pending& p : batch) {
      if (p.piece.IsOpen()) doors.push_back(p.request.pid);
    }
    spool->RingBell(doors);
  }
  // Every door has its answer before the first name goes: each change of the spool directory
  // waits for the one before.  Until the names are gone the journal stays, and a holder that
  // finishes it answers again and removes what is left.
  if (spool != nullptr && error == 0) {
    for (const Pending& p : batch) {
      if (p.piece.IsOpen()) spool->Remove(p.piece.Name());
    }
  }
  if (spool != nullptr && error == 0) platform::RemoveResolvedFile(files.journal);
}

// The messages handed over so far, as they are read: each name once.
class PendingReader {
 public:
  explicit PendingReader(const platform::Spool& spool) : spool_(spool) {}

  // Reads the names not read yet; returns how many messages wait in all.
  std::size_t ReadNew() {
    std::size_t waiting = 0;
    for (const std::string& name : spool_.Names(kRequestSuffix)) {
      ++waiting;
      if (!read_.insert(name).second) continue;
      Pending p;
      std::string bytes;
      const int err = spool_.OpenPiece(name, p.piece);
      if (err != 0 && err != platform::dos_error::kAccessDenied) continue;  // taken meanwhile
      std::optional<SaveRequest> r;
      if (err == 0 && p.piece.ReadAll(bytes) == 0) {
        // Answered as placed (by a holder that died before it removed the name): done.
        if (AnswerInRequest(bytes).kind == Answer::kPlaced) {
          spool_.Remove(name);
          continue;
        }
        r = DecodeRequest(bytes);
      }
      if (!r) {
        spool_.Rename(name, name + std::string(kDamagedSuffix));
        Log("A message handed over in " + spool_.Path() + "/" + name + " does not read; it is kept as " + name +
            std::string(kDamagedSuffix));
        continue;
      }
      p.request = std::move(*r);
      batch_.push_back(std::move(p));
    }
    return waiting;
  }

  // Every message read, in the order of their names: one that took its name before another
  // may be seen after it.
  std::vector<Pending> Batch() {
    std::stable_sort(batch_.begin(), batch_.end(),
                     [](const Pending& a, const Pending& b) { return a.piece.Name() < b.piece.Name(); });
    return std::move(batch_);
  }

 private:
  const platform::Spool& spool_;
  std::set<std::string> read_;
  std::vector<Pending> batch_;
};

// Saves made at one moment by many callers reach the spool over a few milliseconds.  While
// more than one is waiting and more are still coming, the batch waits for them, a millisecond
// at a time and 10 at most: each one left to the next batch would wait for this whole batch
// first.  The spool is read once before and once after: whether more are coming the bell's
// count of arrivals tells, as a look at the directory would hold up every hand-over.  A save
// alone never waits.
std::vector<Pending> GatherPending(const platform::Spool& spool) {
  constexpr int kMostMs = 10;
  PendingReader reader(spool);
  const platform::Bell* bell = spool.OpenBell();
  if (reader.ReadNew() >= 2 && bell != nullptr) {
    std::uint32_t arrivals = bell->Arrivals();
    for (int waited = 0; waited < kMostMs; ++waited) {
      platform::DelayMs(1);
      const std::uint32_t now = bell->Arrivals();
      if (now == arrivals) break;
      arrivals = now;
    }
    reader.ReadNew();
  }
  return reader.Batch();
}

bool RunPending(const WallFiles& files, const platform::Spool& spool) {
  std::vector<Pending> batch = GatherPending(spool);
  if (batch.empty()) return false;
  const int err = ApplyBatch(files, batch, &spool);
  AnswerBatch(files, batch, &spool, err);
  return true;
}

// A name that sorts by the moment of the hand-over, then by the process.
std::string RequestName() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  char name[64];
  std::snprintf(name, sizeof name, "%020lld-%010d", static_cast<long long>(ns), platform::CurrentProcess());
  return name + std::string(kRequestSuffix);
}

}  // namespace

std::int16_t PlaceMessage(MessageBoard& board, bool wallOnDisk, const SaveRequest& r) {
  const std::string_view caller = r.message.author.View();
  std::int16_t target = r.keptTarget;
  // A screen kept from an earlier save of the run is used again only while it still holds
  // this caller's message; once another node has moved it, it holds someone else's.
  if (target >= 1 && target <= kScreens && board.Get(MessageBoard::Author(target)).View() != caller) target = 0;
  for (int s = kScreens; s >= 1; --s) {
    if (board.Get(MessageBoard::Author(s)).View() == caller) target = static_cast<std::int16_t>(s);
  }
  if (r.sysopChoice != 0) target = r.sysopChoice;

  if (target >= 1 && target <= kScreens) {
    PutScreen(board, target, r.message);
  } else {
    for (int s = kScreens; s >= 2; --s) PutScreen(board, s, ScreenOf(board, s - 1));
    PutScreen(board, 1, r.message);
  }
  // A fresh wall gets its second screen.  Once the wall is on disk, what stands in screen 2 is
  // a caller's message, maybe from another node that started the wall meanwhile.
  if (!r.boardLoaded && !wallOnDisk) PutScreen(board, 2, DefaultSecondScreen());
  board = board.WithZeroTails();
  return target;
}

WallFiles WallFilesOf(std::string_view boardFile) {
  WallFiles f;
  f.wall = platform::ExpandPath(platform::FinalHostPath(boardFile, true));
  f.archiveName = ArchiveFileName(f.wall);
  f.archive = platform::ExpandPath(platform::FinalHostPath(f.archiveName));
  f.journal = f.wall + ".batch";
  f.spool = f.wall + ".spool";
  f.lock = f.wall + ".lck";
  return f;
}

bool SettleWall(const WallFiles& files, bool applyPending) {
  platform::Spool spool;
  const bool spooled = spool.Open(files.spool, false) == 0;
  bool news = FinishJournal(files, spooled ? &spool : nullptr);
  if (!spooled) return news;
  KeepOrphans(spool);
  // Messages handed over while a batch was written make the next batch at once, by this
  // holder: handing the lock on would cost a wake of some waiter first.  A few rounds at most,
  // so that a holder's own caller is not kept from the menu by a steady stream of saves.
  constexpr int kRounds = 4;
  for (int round = 0; applyPending && round < kRounds && RunPending(files, spool); ++round) news = true;
  return news;
}

void PrepareSave(std::string_view boardFile) {
  HandOverState& next = theDoor.handOver;
  next.ready = platform::SpoolPiece();
  next.readySpool = WallFilesOf(boardFile).spool;
  platform::Spool spool;
  if (spool.Open(next.readySpool) == 0) spool.Reserve(next.ready);
}

Answer CommitSave(const SaveRequest& request, std::string_view boardFile) {
  const WallFiles files = WallFilesOf(boardFile);
  const std::string& lockFile = files.lock;
  platform::Spool spool;
  platform::SpoolPiece own;
  // A piece made ready for this spool serves; one made for another wall's is closed unused.
  HandOverState& next = theDoor.handOver;
  if (next.readySpool == files.spool) own = std::move(next.ready);
  next.ready = platform::SpoolPiece();
  if (spool.Open(files.spool) != 0 || spool.Put(RequestName(), EncodeRequest(request), own) != 0) {
    // No spool here: the message alone, as one batch under the lock.  A journal left behind is
    // finished with the spool that it names, where there is one, so that its messages are
    // answered and removed rather than applied again.
    BoardLock lock;
    if (const int err = lock.Acquire(lockFile)) return {Answer::kFailed, 0, err};
    platform::Spool left;
    FinishJournal(files, left.Open(files.spool, false) == 0 ? &left : nullptr);
    std::vector<Pending> batch(1);
    batch[0].request = request;
    const int err = ApplyBatch(files, batch, nullptr);
    AnswerBatch(files, batch, nullptr, err);
    return batch[0].answer;
  }

  // Handed over: from here the message reaches the wall whatever becomes of this door.
  if (const platform::Bell* bell = spool.OpenBell(true)) bell->CountArrival();
  BoardLock lock;
  bool answered = false;
  // Woken by the spool's bell: a holder rings this door when it has answered its message, and
  // when it lets the lock go with the message still waiting.
  const int err = lock.AcquireUnless(lockFile, spool.OpenBell(), [&] { return ReadAnswer(own).kind != Answer::kNone; },
                                     answered);
  if (err != 0) {
    // Taken back, unless a holder has it already.
    if (spool.Remove(own.Name()) == 0) return {Answer::kFailed, 0, err};
    lock.Acquire(lockFile);
  }
  if (lock.Held()) {
    if (!answered) SettleWall(files, true);
    lock.Release();
    // Whoever handed over since the last batch may take the lock now.
    std::vector<int> waiting;
    for (const std::string& name : spool.Names(kRequestSuffix)) waiting.push_back(ProcessOfName(name));
    spool.RingBell(waiting);
  }
  Answer answer = ReadAnswer(own);
  if (answer.kind == Answer::kFailed) {
    spool.Remove(own.Name() + std::string(kFailedSuffix));  // kept by this door, below
  } else if (answer.kind == Answer::kNone) {
    // Not applied (its file was damaged or removed by hand): nothing of it is on the wall.
    spool.Remove(own.Name());
    answer = {Answer::kFailed, 0, platform::dos_error::kDiskRead};
  }
  return answer;
}

}  // namespace door
