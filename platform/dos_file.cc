// DOS files on Linux: path translation, case-blind lookup, sharing locks, and file operations
// whose failures after a successful open are run-time errors.
#include "platform/dos_file.h"

#include <dirent.h>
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

// "X:" becomes DOSDRIVE_X (or "/"), "\" becomes "/", runs of "/" fold into one.
std::string Translate(std::string_view dosPath) {
  std::string path;
  if (dosPath.size() >= 2 && dosPath[1] == ':' &&
      ((dosPath[0] >= 'A' && dosPath[0] <= 'Z') || (dosPath[0] >= 'a' && dosPath[0] <= 'z'))) {
    char drive = dosPath[0];
    if (drive >= 'a') drive = static_cast<char>(drive - 'a' + 'A');
    const std::string var = std::string("DOSDRIVE_") + drive;
    const char* root = std::getenv(var.c_str());
    path = root && *root ? root : "/";
    path += '/';
    dosPath.remove_prefix(2);
  }
  path += dosPath;
  std::string out;
  for (char c : path) {
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Letters fold as DOS folded them: a-z and the code-page-437 letters with an upper-case form.
unsigned char FoldCase(unsigned char c) {
  static constexpr unsigned char kLower[] = {129, 130, 132, 134, 135, 145, 148, 164};
  static constexpr unsigned char kUpper[] = {154, 144, 142, 143, 128, 146, 153, 165};
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
  for (std::size_t i = 0; i < sizeof kLower; ++i) {
    if (c == kLower[i]) return kUpper[i];
  }
  return c;
}

bool SameButForCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The entry of dir whose name equals name but for letter case, or name itself.
std::string MatchInDirectory(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return name;
  std::string found = name;
  while (dirent* e = readdir(d)) {
    if (SameButForCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

std::string DirectoryOf(const std::string& hostPath) {
  const std::size_t slash = hostPath.find_last_of('/');
  return slash == std::string::npos ? "." : hostPath.substr(0, slash + 1);
}

namespace {

// A symbolic link is trusted when the door's user, root or the owner of the directory that
// holds it made it.  In a directory that others may write to, anyone could otherwise plant a
// link at the door's file name and have the door read or write wherever it leads.
bool TrustedLink(const std::string& link, const struct stat& st) {
  if (st.st_uid == ::geteuid() || st.st_uid == 0) return true;
  struct stat dir {};
  return ::stat(DirectoryOf(link).c_str(), &dir) == 0 && dir.st_uid == st.st_uid;
}

}  // namespace

std::optional<std::string> TrustedTarget(const std::string& hostPath, bool report) {
  std::string path = hostPath;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (!TrustedLink(path, st)) {
      if (report) {
        Notice("Symbolic link " + path + " of user " + std::to_string(st.st_uid) +
               " not followed: another user made it");
      }
      return std::nullopt;
    }
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) break;
    const std::string to(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.find_last_of('/');
    path = to.starts_with("/") || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
  }
  if (path == hostPath) return hostPath;
  char resolved[PATH_MAX];
  // A dangling chain leads to the name where its file is to be made.
  if (::realpath(hostPath.c_str(), resolved) == nullptr) return path;
  return std::string(resolved);
}

namespace {

// Opens one of the door's own files (a log, a note, a journal): a symbolic link at its name is
// followed only when it is trusted, so that a sysop may link the file elsewhere but nobody
// else can.  An untrusted link fails with ELOOP.
int OpenOwnFile(const std::string& hostPath, int flags, bool report = false) {
  const int fd = ::open(hostPath.c_str(), flags | O_NOFOLLOW, 0666);
  if (fd >= 0 || errno != ELOOP) return fd;
  const std::optional<std::string> target = TrustedTarget(hostPath, report);
  if (!target || *target == hostPath) {
    errno = ELOOP;
    return -1;
  }
  return ::open(target->c_str(), flags | O_NOFOLLOW, 0666);
}

}  // namespace

// A missing file is error 2, a missing directory on its way error 3.
int DosError(int err, const std::string& hostPath) {
  switch (err) {
    case ENOENT:
      return hostPath.empty() || Exists(DirectoryOf(hostPath)) ? dos_error::kFileNotFound
                                                              : dos_error::kPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return dos_error::kPathNotFound;
    case EMFILE:
    case ENFILE: return dos_error::kTooManyOpenFiles;
    default: return dos_error::kAccessDenied;
  }
}

namespace {

int LockFor(Share share) {
  switch (share) {
    case Share::kDenyWrite: return F_RDLCK;
    case Share::kDenyAll: return F_WRLCK;
    default: return -1;
  }
}

}  // namespace

std::string HostPath(std::string_view dosPath) {
  const std::string path = Translate(dosPath);
  std::string resolved = path.starts_with("/") ? "/" : "";
  bool searching = true;  // once a component is missing, the rest cannot exist either
  std::size_t start = resolved.size();
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    const bool last = end == std::string::npos;
    if (last) end = path.size();
    std::string part = path.substr(start, end - start);
    if (searching && part != "." && part != "..") {
      if (!Exists(resolved + part)) part = MatchInDirectory(resolved, part);
      searching = Exists(resolved + part);
    }
    resolved += part;
    if (!last) resolved += '/';
    start = end + 1;
  }
  return resolved;
}

std::string ExpandPath(std::string_view dosPath) {
  std::string path = Translate(dosPath);
  if (!path.starts_with("/")) {
    std::string cwd = CurrentDirectory();
    if (!cwd.ends_with("/")) cwd += '/';
    path = cwd + path;
  }
  return path;
}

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

bool FileExists(std::string_view dosPath) { return Exists(HostPath(dosPath)); }

bool IsSymbolicLink(std::string_view dosPath) {
  struct stat st {};
  return lstat(HostPath(dosPath).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool RenameFile(std::string_view from, std::string_view to) {
  return ::rename(HostPath(from).c_str(), HostPath(to).c_str()) == 0;
}

}  // namespace platform
