/*
 * Opens a host file for a DOS path and reads, writes, locks and flushes it at explicit offsets.
 * Both open calls go through OpenRegular, which yields a descriptor that the object then owns
 * until Close, a move or its destructor. Reads and writes use pread and pwrite, so no file
 * position is shared between calls. Size, reads, writes and locks need an open file, and a writer
 * takes Lock before Append and Unlock after it.
 */
#include "platform/shared_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/dos_file.h"
#include "platform/program.h"

namespace platform {
namespace {

// Returns a descriptor, or a DOS error negated so that one int carries both; the callers turn the
// sign back.
int OpenRegular(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0 && errno == ELOOP) {
    // O_NOFOLLOW makes a link at the name fail with ELOOP, so the link is resolved here and the
    // target opened under the same flags.
    const std::optional<std::string> target = TrustedTarget(path, true);
    if (!target || *target == path) return -dos_error::kAccessDenied;
    fd = ::open(target->c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  }
  if (fd < 0) return -DosError(errno, path);
  // Checked on the descriptor, not the path, so the file tested is the one that was opened.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -dos_error::kAccessDenied;
  }
  // Reads and writes of a regular file do not wait anyway; the flag was for the open alone.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool SetLock(int fd, short type, std::uint64_t start, std::uint64_t length) {
  // Zeroed because an open-file-description lock requires l_pid to be 0.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

SharedFile::SharedFile(SharedFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

SharedFile::~SharedFile() { Close(); }

int SharedFile::Open(std::string_view dosPath, bool createIfMissing) {
  Close();
  const int fd = OpenRegular(HostPath(dosPath), O_RDWR | (createIfMissing ? O_CREAT : 0));
  if (fd < 0) return -fd;
  fd_ = fd;
  return 0;
}

int SharedFile::OpenForReading(std::string_view dosPath) {
  Close();
  const int fd = OpenRegular(HostPath(dosPath), O_RDONLY);
  if (fd < 0) return -fd;
  fd_ = fd;
  return 0;
}

void SharedFile::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

int SharedFile::Size(std::uint64_t& size) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return dos_error::kDiskRead;
  size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

int SharedFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) const {
  got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::pread(fd_, buffer.data() + got, buffer.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return dos_error::kDiskRead;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

int SharedFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as an error too, or the loop would never end.
    if (n <= 0) return dos_error::kDiskWrite;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int SharedFile::Append(std::span<const std::uint8_t> bytes, std::uint64_t& at) {
  // The end is read first and written to second, so without the lock two writers could pick the
  // same offset. If 200 of 300 bytes reach a file of 1000, it is cut back to 1000.
  if (const int err = Size(at)) return err;
  const int err = WriteAt(at, bytes);
  // Back to the old end where it can be; the write's error is what the caller hears of.
  [[maybe_unused]] const int truncated = err != 0 ? ::ftruncate(fd_, static_cast<off_t>(at)) : 0;
  return err;
}

int SharedFile::Truncate(std::uint64_t size) {
  return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : dos_error::kDiskWrite;
}

int SharedFile::Sync() { return ::fdatasync(fd_) == 0 ? 0 : dos_error::kDiskWrite; }

// Other programs hold such a lock for one write at a time, so a short poll serves; a holder
// that never lets go costs the door waitSeconds, never its run.
int SharedFile::Lock(std::uint64_t start, std::uint64_t length, int waitSeconds) {
  // The steady clock keeps the wait right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  for (;;) {
    if (SetLock(fd_, F_WRLCK, start, length)) return 0;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return dos_error::kSharingViolation;
    // Tested after an attempt, so waitSeconds 0 still tries once.
    if (std::chrono::steady_clock::now() >= deadline) return dos_error::kSharingViolation;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void SharedFile::Unlock(std::uint64_t start, std::uint64_t length) { (void)SetLock(fd_, F_UNLCK, start, length); }

}  // namespace platform
