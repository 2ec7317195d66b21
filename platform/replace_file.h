// Files that several nodes share: replacing a file whole, and exclusive locks on lock files.
//
// ReplaceFile writes the new content to a temporary file beside the old one, flushes it to
// the disk and renames it over the old one, so that a crash, a dropped line or a full disk at
// any moment leaves either the old file or the new one, never a piece.  The temporary file is
// one that only this writer holds (an unnamed file, or a fresh name made exclusively), so a
// name planted beforehand in a directory that others may write to leads nowhere, and a crash
// leaves nothing or a file nobody opens.  The new file keeps the old one's owner, group and
// mode where the process may set them.  A symbolic link at the name is followed only when the
// door's user, root or the directory's owner made it.  Where no new file can be
// made beside the old one (a directory the door may not write to), or the old one is no
// regular file, the old file is rewritten in place under its lock instead.  Paths go through
// HostPath: an existing file or directory is found in any letter case, a new file is made
// under the name as spelled.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

class Bell;

// The host path of the file that a path names, through its trusted symbolic links.
// report: another user's link on the way is named in a notice.
std::string FinalHostPath(std::string_view dosPath, bool report = false);

// The DOS error that the errno of a failed write or a failed new name comes to.
int WriteErrorOf(int err);
// Links the file open as fd (an unnamed one) at name in the directory open as dirFd (AT_FDCWD:
// name is a path); 0 or the errno of the failure.
int LinkOpenFile(int fd, int dirFd, const std::string& name);

// The owner of another user's symbolic link at the path that a replacement can neither follow
// nor put its file in place of: the link lies in a sticky directory (as /tmp) that, like the
// link, is not the door's user's, and that user is not root.  Nothing otherwise.
std::optional<unsigned> UnreplaceableLink(std::string_view dosPath);
// The same for a host path already resolved (HostPath, FinalHostPath).
std::optional<unsigned> UnreplaceableResolvedLink(const std::string& hostPath);

// Returns 0 or a DOS error number; on failure the old file is left as it was (unless it was
// being rewritten in place) and the temporary file is removed.  Of writers of the same file at
// the same time, the last rename wins, whole.  heldFd: the file already open for writing under the caller's own
// exclusive lock, which a rewrite in place then uses instead of locking it again.
int ReplaceFile(std::string_view dosPath, std::span<const std::uint8_t> bytes, int heldFd = -1);
int ReplaceFile(std::string_view dosPath, std::string_view bytes, int heldFd = -1);
// The same for a path of the host's own (a setting's), taken as it is spelled.
int ReplaceHostFile(const std::string& hostPath, std::string_view bytes);

// How far a replacement is flushed before it returns.  A file that a crash must not lose is
// flushed with the directory that names it; several files of one directory can share one
// directory flush (kFile, then SyncDirectoryOf).  A file derived from others, written again
// when found behind them, needs no flush at all: the rename alone keeps it whole for readers.
enum class Flush { kFileAndDirectory, kFile, kNone };

// ReplaceFile for a target already resolved by FinalHostPath, so that a writer that names the
// same file again and again walks its path once.
int ReplaceResolvedFile(const std::string& target, std::span<const std::uint8_t> bytes, Flush flush);
int ReplaceResolvedFile(const std::string& target, std::string_view bytes, Flush flush);

// Flushes the directory that holds hostPath, for the names made or replaced in it.
void SyncDirectoryOf(const std::string& hostPath);

// An exclusive lock on a lock file, made when missing and never removed (removing it would
// let a waiter lock a file that is no longer the one others open).  Where the lock file cannot
// be made, the lock is on its directory.  Acquire waits until the
// lock is granted; the lock is held until Release or destruction, and the system drops it
// when the process ends, however it ends.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();

  // 0 or a DOS error number.  A symbolic link or anything but a regular file at the lock
  // file's name is refused (error 5) with a notice.
  int Acquire(std::string_view dosPath);
  // As Acquire, but the wait also ends once over() holds, with woken set.  With a bell,
  // over() is asked before the wait and again at each ring, when the lock is asked for again
  // too, and at least every 50 ms; woken then, no lock is taken.  Without one (or where no
  // lock file can be made), and when the lock is granted as the wait ends, over() is asked
  // once the lock is taken: the lock is then held with woken set, for the caller to let go
  // (and to tell whoever waits for it).  The lock file's path is a host path, as
  // FinalHostPath gives it.
  int AcquireUnless(const std::string& hostPath, const Bell* bell, const std::function<bool()>& over, bool& woken);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int AcquireDirectory(const std::string& lockPath);
  int fd_ = -1;
  std::string kept_;  // the lock file's path when its descriptor is kept open after the lock
};

}  // namespace platform
