// DOS files on Linux: sharing locks, and file operations whose failures after a successful
// open are run-time errors.  Paths are host_path.cc's, links trusted_link.cc's.
#include "platform/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/notice_log.h"
#include "platform/program.h"

namespace platform {
namespace {

int LockFor(Share share) {
  switch (share) {
    case Share::kDenyWrite: return F_RDLCK;
    case Share::kDenyAll: return F_WRLCK;
    default: return -1;
  }
}

}  // namespace

DosFile::DosFile(DosFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DosFile::~DosFile() {
  if (fd_ >= 0) ::close(fd_);
}

int DosFile::Open(std::string_view dosPath, Access access, Share share) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::kRead: flags |= O_RDONLY; break;
    case Access::kWrite: flags |= O_WRONLY; break;
    case Access::kReadWrite: flags |= O_RDWR; break;
  }
  const std::string host = HostPath(dosPath);
  // A file opened for writing (a record written back in place) is never reached through
  // another user's link: that would write into whatever file the link leads to.
  const int fd = access == Access::kRead ? ::open(host.c_str(), flags) : OpenOwnFile(host, flags, true);
  if (fd < 0 && errno == ELOOP && access != Access::kRead) return dos_error::kAccessDenied;
  if (fd < 0) return DosError(errno, host);
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return dos_error::kAccessDenied;
  }
  int lockType = LockFor(share);
  // A shared lock needs read access and an exclusive one write access.
  if (lockType == F_RDLCK && access == Access::kWrite) lockType = F_WRLCK;
  if (lockType == F_WRLCK && access == Access::kRead) lockType = F_RDLCK;
  if (lockType >= 0) {
    struct flock lock {};
    lock.l_type = static_cast<short>(lockType);
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) {
      ::close(fd);
      return dos_error::kAccessDenied;  // what a sharing violation reported
    }
  }
  fd_ = fd;
  return 0;
}

int DosFile::OpenRegularForReading(std::string_view dosPath, Share share, bool* notRegular) {
  if (notRegular != nullptr) *notRegular = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  const std::string host = HostPath(dosPath);
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(host.c_str(), kFlags | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) {
    // A link is read through only when it is trusted; another user's would show its target.
    const std::optional<std::string> target = TrustedTarget(host, true);
    if (!target) return dos_error::kAccessDenied;
    fd = ::open(target->c_str(), kFlags);
  }
  if (fd < 0) return DosError(errno, host);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (notRegular != nullptr) *notRegular = true;
    return dos_error::kAccessDenied;
  }
  // Reads of a regular file never wait anyway; the flag goes so that nothing else sees it.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (LockFor(share) >= 0) {
    struct flock lock {};
    lock.l_type = F_RDLCK;  // what deny-write and deny-all come to for a reader
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) {
      ::close(fd);
      return dos_error::kAccessDenied;
    }
  }
  fd_ = fd;
  return 0;
}

int DosFile::Create(std::string_view dosPath) {
  if (fd_ >= 0) ::close(fd_);
  const std::string host = HostPath(dosPath);
  fd_ = OpenOwnFile(host, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC);
  return fd_ < 0 ? DosError(errno, host) : 0;
}

int DosFile::OpenAppend(std::string_view dosPath, bool createIfMissing) {
  if (fd_ >= 0) ::close(fd_);
  // A FIFO at the name (a log or journal in a directory that others write) would hold the
  // door in the open until someone read it, and in every write once nobody does, maybe with
  // the wall's lock held: the open never waits, and writes to a FIFO or socket stay
  // non-blocking, so that a line nobody takes is lost instead.
  int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC;
  if (createIfMissing) flags |= O_CREAT;
  const std::string host = HostPath(dosPath);
  fd_ = OpenOwnFile(host, flags);
  if (fd_ < 0) return DosError(errno, host);
  struct stat st {};
  if (fstat(fd_, &st) == 0 && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  return 0;
}

int DosFile::TryRead(std::span<std::uint8_t> buffer, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return dos_error::kFileNotOpen;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd_, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return dos_error::kDiskRead;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

int DosFile::TryWrite(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return dos_error::kFileNotOpen;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return dos_error::kDiskWrite;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int DosFile::TryClose() {
  if (fd_ < 0) return dos_error::kFileNotOpen;
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 || errno == EINTR ? 0 : dos_error::kDiskWrite;
}

std::size_t DosFile::Read(std::span<std::uint8_t> buffer, Where where) {
  std::size_t got = 0;
  if (const int err = TryRead(buffer, got)) RunError(err, where);
  return got;
}

void DosFile::Write(std::span<const std::uint8_t> bytes, Where where) {
  if (const int err = TryWrite(bytes)) RunError(err, where);
}

void DosFile::Write(std::string_view bytes, Where where) {
  Write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), where);
}

int DosFile::TrySeek(std::uint64_t position) {
  if (fd_ < 0) return dos_error::kFileNotOpen;
  return lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0 ? dos_error::kDiskRead : 0;
}

int DosFile::TrySize(std::uint64_t& size) {
  if (fd_ < 0) return dos_error::kFileNotOpen;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return dos_error::kDiskRead;
  size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

void DosFile::Seek(std::uint64_t position, Where where) {
  if (const int err = TrySeek(position)) RunError(err, where);
}

std::uint64_t DosFile::Size(Where where) {
  std::uint64_t size = 0;
  if (const int err = TrySize(size)) RunError(err, where);
  return size;
}

void DosFile::Close(Where where) {
  if (const int err = TryClose()) RunError(err, where);
}

int TextReader::Open(std::string_view dosPath) {
  buffer_.clear();
  position_ = 0;
  atEnd_ = false;
  return file_.Open(dosPath, Access::kRead, Share::kCompatibility);
}

int TextReader::OpenRegular(std::string_view dosPath, bool* notRegular) {
  buffer_.clear();
  position_ = 0;
  atEnd_ = false;
  return file_.OpenRegularForReading(dosPath, Share::kCompatibility, notRegular);
}

bool TextReader::fill(Where where) {
  if (atEnd_) return false;
  std::uint8_t chunk[4096];
  const std::size_t got = file_.Read(chunk, where);
  if (got == 0) {
    atEnd_ = true;
    return false;
  }
  buffer_.erase(0, position_);
  position_ = 0;
  buffer_.append(reinterpret_cast<const char*>(chunk), got);
  return true;
}

std::optional<std::string> TextReader::ReadLine(Where where) {
  std::string line;
  bool any = false;
  for (;;) {
    if (position_ >= buffer_.size() && !fill(where)) break;
    const char c = buffer_[position_];
    if (c == 26) {  // ^Z ends the text
      atEnd_ = true;
      buffer_.clear();
      position_ = 0;
      break;
    }
    ++position_;
    any = true;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    line += c;
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void TextReader::Close(Where where) { file_.Close(where); }

int DeleteFile(std::string_view dosPath) {
  const std::string host = HostPath(dosPath);
  return ::unlink(host.c_str()) == 0 ? 0 : DosError(errno, host);
}


bool RenameFile(std::string_view from, std::string_view to) {
  return ::rename(HostPath(from).c_str(), HostPath(to).c_str()) == 0;
}

}  // namespace platform
