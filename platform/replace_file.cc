// Whole-file replacement through a flushed temporary file and a rename (or, where that cannot
// be, a rewrite in place under the file's lock), and lock files.
#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/dos_file.h"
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

// The file that a path names, through any symbolic links: replacing a linked bulletin or wall
// must change the file that every link leads to, not turn one link into a file of its own.
std::string FinalTarget(const std::string& hostPath) {
  char resolved[PATH_MAX];
  struct stat st {};
  if (::lstat(hostPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return hostPath;
  if (::realpath(hostPath.c_str(), resolved) == nullptr) return hostPath;
  return resolved;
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

// Opens and locks the temporary file of a target.  Writers of one target share that file and
// take turns on its lock; a writer that gets the lock after the one before it has renamed the
// file away holds the new target, so it checks that the name still leads to its file and
// otherwise starts again.
int OpenTemporary(const std::string& temporary, int& fdOut) {
  for (;;) {
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return DosError(errno, temporary);
    if (!LockWait(fd)) {
      ::close(fd);
      return dos_error::kAccessDenied;
    }
    struct stat held {};
    struct stat named {};
    if (fstat(fd, &held) == 0 && ::stat(temporary.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      fdOut = fd;
      return 0;
    }
    ::close(fd);
  }
}

void SyncDirectory(const std::string& hostPath) {
  const std::size_t slash = hostPath.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : hostPath.substr(0, slash + 1);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems refuse to flush a directory; the rename has happened all the same.
  ::fsync(fd);
  ::close(fd);
}

// The new file gets the old one's owner, group and mode as far as the process may set them, so
// that a BBS running under another account can still read and write what the door replaced.
// The mode comes last: a change of owner clears the set-id bits.
void KeepOwnerAndMode(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);  // a member may still give its group
  }
  ::fchmod(fd, old.st_mode & 07777);
}

// Writes the content over the old file itself, for a file that is no regular file (a device)
// or when no new file can be made beside it.  Writers of a file take turns on its own lock,
// unless the caller already holds the file open under its lock.
int RewriteInPlace(const std::string& target, std::span<const std::uint8_t> bytes, int heldFd) {
  int fd = heldFd;
  if (fd < 0) fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return DosError(errno, target);
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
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

std::string FinalHostPath(std::string_view dosPath) { return FinalTarget(HostPath(dosPath)); }

int ReplaceFile(std::string_view dosPath, std::span<const std::uint8_t> bytes, int heldFd) {
  const std::string target = FinalTarget(HostPath(dosPath));
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return dos_error::kAccessDenied;
  if (exists && !S_ISREG(old.st_mode)) return RewriteInPlace(target, bytes, heldFd);

  const std::string temporary = target + ".tmp";
  int fd = -1;
  if (const int err = OpenTemporary(temporary, fd)) {
    return exists && NoNewFileHere(err) ? RewriteInPlace(target, bytes, heldFd) : err;
  }
  if (exists) KeepOwnerAndMode(fd, old);
  int err = 0;
  if (::ftruncate(fd, 0) != 0 || !WriteAll(fd, bytes) || ::fsync(fd) != 0) {
    err = dos_error::kDiskWrite;
  }
  if (err == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
    err = errno == ENOSPC || errno == EIO ? dos_error::kDiskWrite : dos_error::kAccessDenied;
  }
  if (err != 0) {
    ::unlink(temporary.c_str());  // still ours: the lock is held until the close below
    ::close(fd);
    return err;
  }
  ::close(fd);
  SyncDirectory(target);
  return 0;
}

int ReplaceFile(std::string_view dosPath, std::string_view bytes, int heldFd) {
  return ReplaceFile(
      dosPath, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), heldFd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

int FileLock::Acquire(std::string_view dosPath) {
  Release();
  const std::string path = FinalTarget(HostPath(dosPath));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) return AcquireDirectory(path);
  if (fd < 0) return DosError(errno, path);
  if (!LockWait(fd)) {
    ::close(fd);
    return dos_error::kAccessDenied;
  }
  fd_ = fd;
  return 0;
}

// Where no lock file can be made (a directory the door may not write to), the writers take
// turns on the directory itself instead.  It is a different kind of lock from the one a
// replacement takes on its file, so the two never wait for each other.
int FileLock::AcquireDirectory(const std::string& lockPath) {
  const std::size_t slash = lockPath.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : lockPath.substr(0, slash + 1);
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
  ::close(fd_);  // closing the description drops its lock
  fd_ = -1;
}

}  // namespace platform
