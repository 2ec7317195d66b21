// Whole-file replacement through a flushed temporary file and a rename (or, where that cannot
// be, a rewrite in place under the file's lock), and lock files.
#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/bell.h"
#include "platform/dos_file.h"
#include "platform/notice_log.h"
#include "platform/program.h"

namespace platform {
namespace {

// Waits for an exclusive open-file-description lock on the whole file.  A file system that
// keeps no such locks gives none and the writer goes on alone; a request to end the door ends
// the wait.
bool LockWait(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLKW, &lock) == 0) return true;
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return true;
    if (errno != EINTR) return false;
    if (TerminationRequested()) Halt(0);
  }
}

// The file that a path names, through its trusted symbolic links: replacing a linked bulletin
// or wall must change the file that every link leads to, not turn one link into a file of its
// own.  Where another user's link is on the way, the path is taken as it is: a replacement
// puts its file in place of the link, whose target stays untouched.
std::string FinalTarget(const std::string& hostPath, bool report) {
  return TrustedTarget(hostPath, report).value_or(hostPath);
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A name for a temporary file beside the target that nobody can have guessed beforehand.
std::string TemporaryName(const std::string& target) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[8] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    static unsigned counter = 0;
    const unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter * 40503u;
    for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 4));
  }
  std::string name = target + ".";
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name + ".tmp";
}

// Makes the new content's file beside the target, one that only this writer holds: an
// unnamed file where the file system offers one (a crash leaves nothing behind), otherwise a
// file of a fresh name made exclusively, never through a link planted in its place.
// named stays empty for the unnamed file.
int MakeTemporary(const std::string& target, std::string& named, int& fdOut) {
  named.clear();
  const int fd = ::open(DirectoryOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) {
    fdOut = fd;
    return 0;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return DosError(errno, target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName(target);
    const int made = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (made < 0 && errno == EEXIST) continue;
    if (made < 0) return DosError(errno, name);
    named = name;
    fdOut = made;
    return 0;
  }
  return dos_error::kAccessDenied;
}

// Gives the unnamed file a fresh name beside the target, so that a rename can put it there.
int NameTemporary(int fd, const std::string& target, std::string& named) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName(target);
    const int err = LinkOpenFile(fd, AT_FDCWD, name);
    if (err == 0) {
      named = name;
      return 0;
    }
    if (err != EEXIST) return WriteErrorOf(err);
  }
  return dos_error::kAccessDenied;
}

// A temporary file of the door before it made fresh names, left by a crash: it is the door's
// own only when it is a regular file of the door's user.
void RemoveOldTemporary(const std::string& target) {
  const std::string old = target + ".tmp";
  struct stat st {};
  if (::lstat(old.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    ::unlink(old.c_str());
  }
}

void SyncDirectory(const std::string& hostPath) {
  const int fd = ::open(DirectoryOf(hostPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems refuse to flush a directory; the rename has happened all the same.
  ::fsync(fd);
  ::close(fd);
}

// The new file gets the old one's owner, group and mode as far as the process may set them, so
// that a BBS running under another account can still read and write what the door replaced.
// The mode comes last: a change of owner clears the set-id bits.  fd is always a file that the
// replacement made itself.
void KeepOwnerAndMode(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    // A member may still give its group; without it the file keeps the door's.
    [[maybe_unused]] const int grouped = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  ::fchmod(fd, old.st_mode & 07777);
}

// Writes the content over the old file itself, for a file that is no regular file (a device)
// or when no new file can be made beside it.  Writers of a file take turns on its own lock,
// unless the caller already holds the file open under its lock.
int RewriteInPlace(const std::string& target, std::span<const std::uint8_t> bytes, int heldFd) {
  int fd = heldFd;
  // The open never waits: a FIFO put in the file's place would hold the door, and any lock it
  // holds, until someone read from it.  Such a target is refused.
  if (fd < 0) fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENXIO ? dos_error::kAccessDenied : DosError(errno, target);
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (fd != heldFd) {
    if (S_ISFIFO(st.st_mode)) {
      ::close(fd);
      return dos_error::kAccessDenied;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  // A device is no file that writers could tear; its lock would be every program's.
  if (fd != heldFd && regular && !LockWait(fd)) {
    ::close(fd);
    return dos_error::kAccessDenied;
  }
  int err = 0;
  if ((regular && ::lseek(fd, 0, SEEK_SET) != 0) || !WriteAll(fd, bytes)) err = dos_error::kDiskWrite;
  if (err == 0 && regular &&
      (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0)) {
    err = dos_error::kDiskWrite;
  }
  if (fd != heldFd) ::close(fd);
  return err;
}

// Whether a failed create of the temporary file leaves rewriting in place as the way: the
// directory exists but takes no new file from us.
bool NoNewFileHere(int err) { return err != dos_error::kFileNotFound && err != dos_error::kPathNotFound; }

}  // namespace

std::string FinalHostPath(std::string_view dosPath, bool report) { return FinalTarget(HostPath(dosPath), report); }

std::optional<unsigned> UnreplaceableLink(std::string_view dosPath) {
  return UnreplaceableResolvedLink(HostPath(dosPath));
}

std::optional<unsigned> UnreplaceableResolvedLink(const std::string& path) {
  // Past another user's link, a replacement puts its file in the place of the path itself.
  if (TrustedTarget(path, false)) return std::nullopt;
  struct stat link {}, dir {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || ::stat(DirectoryOf(path).c_str(), &dir) != 0) {
    return std::nullopt;
  }
  const uid_t me = ::geteuid();
  if ((dir.st_mode & S_ISVTX) == 0 || me == 0 || link.st_uid == me || dir.st_uid == me) return std::nullopt;
  return link.st_uid;
}

namespace {

int Replace(const std::string& target, std::span<const std::uint8_t> bytes, int heldFd, Flush flush) {
  struct stat old {};
  // A link left unfollowed is no old file: the new one takes its place.
  const bool exists = ::lstat(target.c_str(), &old) == 0 && !S_ISLNK(old.st_mode);
  if (exists && S_ISDIR(old.st_mode)) return dos_error::kAccessDenied;
  if (exists && !S_ISREG(old.st_mode)) return RewriteInPlace(target, bytes, heldFd);

  std::string named;
  int fd = -1;
  if (const int err = MakeTemporary(target, named, fd)) {
    return exists && NoNewFileHere(err) ? RewriteInPlace(target, bytes, heldFd) : err;
  }
  if (exists) KeepOwnerAndMode(fd, old);
  int err = 0;
  if (!WriteAll(fd, bytes) || (flush != Flush::kNone && ::fsync(fd) != 0)) err = dos_error::kDiskWrite;
  if (err == 0 && named.empty()) err = NameTemporary(fd, target, named);
  if (err == 0 && ::rename(named.c_str(), target.c_str()) != 0) err = WriteErrorOf(errno);
  if (err != 0 && !named.empty()) ::unlink(named.c_str());
  ::close(fd);
  if (err != 0) return err;
  if (flush == Flush::kFileAndDirectory) SyncDirectory(target);
  RemoveOldTemporary(target);
  return 0;
}

}  // namespace

int WriteErrorOf(int err) {
  return err == ENOSPC || err == EIO || err == EDQUOT || err == EFBIG ? dos_error::kDiskWrite
                                                                      : dos_error::kAccessDenied;
}

int LinkOpenFile(int fd, int dirFd, const std::string& name) {
  // Through /proc, as any user may; the empty path where /proc is not there (it takes a
  // privilege on older systems).
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == ENOENT && ::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

int ReplaceFile(std::string_view dosPath, std::span<const std::uint8_t> bytes, int heldFd) {
  return Replace(FinalTarget(HostPath(dosPath), true), bytes, heldFd, Flush::kFileAndDirectory);
}

int ReplaceHostFile(const std::string& hostPath, std::string_view bytes) {
  return Replace(FinalTarget(hostPath, true), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                 -1, Flush::kFileAndDirectory);
}

int ReplaceResolvedFile(const std::string& target, std::span<const std::uint8_t> bytes, Flush flush) {
  return Replace(target, bytes, -1, flush);
}

int ReplaceResolvedFile(const std::string& target, std::string_view bytes, Flush flush) {
  return Replace(target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), -1, flush);
}

void SyncDirectoryOf(const std::string& hostPath) { SyncDirectory(hostPath); }

int ReplaceFile(std::string_view dosPath, std::string_view bytes, int heldFd) {
  return ReplaceFile(
      dosPath, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), heldFd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_), kept_(std::move(other.kept_)) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    kept_ = std::move(other.kept_);
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

namespace {

constexpr int kNoLockFile = -1;

// The lock file is opened without following a link planted in its place, and only a regular
// file serves: a lock through a link would make or open a file wherever the link leads.
// kNoLockFile where none can be made (a directory the door may not write to).
int OpenLockFile(const std::string& path, int& fdOut) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0 && errno == ELOOP) {
    Notice("Lock file " + path + " refused: a symbolic link stands in its place");
    return dos_error::kAccessDenied;
  }
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) return kNoLockFile;
  if (fd < 0) return DosError(errno, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    Notice("Lock file " + path + " refused: it is not a regular file");
    return dos_error::kAccessDenied;
  }
  fdOut = fd;
  return 0;
}

// The lock file of AcquireUnless stays open from one save to the next: closing a file that
// another process holds a lock on makes the system go through that file's locks, and a
// thousand doors that wake at once to close theirs queue there.  It serves again only while
// the path still names the same file.
struct KeptLockFile {
  std::string path;
  int fd = -1;
} keptLockFile;

int TakeLockFile(const std::string& path, int& fdOut) {
  KeptLockFile& kept = keptLockFile;
  if (kept.fd >= 0) {
    // The same file, and one that a door opening it now could open too: where it could not, the
    // others take their turns on the directory instead, and so must this one.
    struct stat open {}, named {};
    const bool same = kept.path == path && ::fstat(kept.fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                      open.st_dev == named.st_dev && open.st_ino == named.st_ino &&
                      ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    const int fd = kept.fd;
    kept.fd = -1;
    if (same) {
      fdOut = fd;
      return 0;
    }
    ::close(fd);
  }
  return OpenLockFile(path, fdOut);
}

void KeepLockFile(std::string&& path, int fd) noexcept {
  if (keptLockFile.fd >= 0) ::close(keptLockFile.fd);
  keptLockFile.path = std::move(path);
  keptLockFile.fd = fd;
}

// How long a waiter that hears no ring sleeps before it asks for the lock again: a holder
// that ended without a word leaves the lock free and rings nothing.
constexpr int kQuietLockWaitMs = 50;

}  // namespace

int FileLock::Acquire(std::string_view dosPath) {
  Release();
  const std::string path = HostPath(dosPath);
  int fd = -1;
  const int opened = OpenLockFile(path, fd);
  if (opened == kNoLockFile) return AcquireDirectory(path);
  if (opened != 0) return opened;
  if (!LockWait(fd)) {
    ::close(fd);
    return dos_error::kAccessDenied;
  }
  fd_ = fd;
  return 0;
}

int FileLock::AcquireUnless(const std::string& path, const Bell* bell, const std::function<bool()>& over,
                            bool& woken) {
  Release();
  woken = false;
  int fd = -1;
  const int opened = TakeLockFile(path, fd);
  if (opened == kNoLockFile) {
    const int err = AcquireDirectory(path);
    woken = err == 0 && over();
    return err;
  }
  if (opened != 0) return opened;
  for (;;) {
    // The count is read before each question, so a ring after it ends the sleep below at once.
    const std::uint32_t seen = bell != nullptr ? bell->Count() : 0;
    if (bell != nullptr && over()) {
      woken = true;
      KeepLockFile(std::string(path), fd);
      return 0;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // With a bell, the lock is asked for and the sleep is on the bell; without one, the wait
    // is for the lock itself.
    if (::fcntl(fd, bell != nullptr ? F_OFD_SETLK : F_OFD_SETLKW, &lock) == 0) break;
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) break;  // no locks here
    if (bell != nullptr && (errno == EAGAIN || errno == EACCES)) {
      bell->Wait(seen, kQuietLockWaitMs);
    } else if (errno != EINTR) {
      ::close(fd);
      return dos_error::kAccessDenied;
    }
    if (TerminationRequested()) {
      ::close(fd);
      Halt(0);
    }
  }
  fd_ = fd;
  kept_ = path;
  // The last change may have come just before the lock was granted.
  woken = over();
  return 0;
}

// Where no lock file can be made (a directory the door may not write to), the writers take
// turns on the directory itself instead.  It is a different kind of lock from the one a
// replacement takes on its file, so the two never wait for each other.
int FileLock::AcquireDirectory(const std::string& lockPath) {
  const std::string dir = DirectoryOf(lockPath);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DosError(errno, dir);
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) break;
    if (errno != EINTR) break;  // no lock here: the writer goes on alone
    if (TerminationRequested()) {
      ::close(fd);
      Halt(0);
    }
  }
  fd_ = fd;
  return 0;
}

void FileLock::Release() {
  if (fd_ < 0) return;
  if (!kept_.empty()) {
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    if (::fcntl(fd_, F_OFD_SETLK, &unlock) == 0) {
      KeepLockFile(std::move(kept_), fd_);
    } else {
      ::close(fd_);
    }
    kept_.clear();
  } else {
    ::close(fd_);  // closing the description drops its lock
  }
  fd_ = -1;
}

}  // namespace platform
