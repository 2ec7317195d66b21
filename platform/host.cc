// The host system's files, users and standard streams, on POSIX calls.
#include "platform/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

// Answers questions about files, users and descriptors with one or a few POSIX calls each, keeping
// no state between calls. Failures come back as values, such as an errno, nullopt, false or a
// message, and nothing is thrown for them here. A path and an open descriptor yield identities
// built by the same helper, so the two can be compared, and SettledFor tells whether an identity's
// times are old enough to rely on.
FileInfo FileStatus(const std::string& hostPath) {
  FileInfo info;
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0) {
    info.error = errno;
    return info;
  }
  info.kind = S_ISREG(st.st_mode)    ? FileKind::kRegular
              : S_ISDIR(st.st_mode)  ? FileKind::kDirectory
              : S_ISFIFO(st.st_mode) ? FileKind::kFifo
                                     : FileKind::kOther;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modifiedNs = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  info.owner = st.st_uid;
  return info;
}

namespace {

// Both lookups share this, so one file gives equal identities by path and by descriptor as long as
// it is unchanged.
std::optional<FileIdentity> IdentityOf(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.modifiedNs = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  // The change time moves even when a program sets the modification time back, so such a rewrite
  // still shows.
  id.changedNs = std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
  return id;
}

}  // namespace

std::optional<FileIdentity> RegularFileIdentity(const std::string& hostPath) {
  struct stat st {};
  // lstat does not follow a link, so a symbolic link fails the regular-file test instead of giving
  // its target's identity.
  if (::lstat(hostPath.c_str(), &st) != 0) return std::nullopt;
  return IdentityOf(st);
}

std::optional<FileIdentity> OpenFileIdentity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return IdentityOf(st);
}

bool SettledFor(const FileIdentity& identity, int seconds) {
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t nowNs = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  // The later time counts: modified at 4 s, changed at 10 s and asked at 11.5 s for 2 seconds
  // gives 1.5, not settled. A time ahead of the clock gives a negative age, so it is not settled
  // either.
  return nowNs - std::max(identity.modifiedNs, identity.changedNs) >= std::int64_t{seconds} * 1'000'000'000;
}

// The effective user is asked, as an open by the door would be judged.
std::string WriteProblem(const std::string& hostPath, bool directory) {
  // Making or removing a name in a directory takes search permission besides write permission.
  const int mode = directory ? W_OK | X_OK : W_OK;
  if (::faccessat(AT_FDCWD, hostPath.c_str(), mode, AT_EACCESS) == 0) return {};
  return std::strerror(errno);
}

std::string UserName() {
  // The entry lies in storage that a later lookup may overwrite, so the name is copied into the
  // returned string at once.
  const passwd* user = ::getpwuid(::geteuid());
  return user != nullptr ? user->pw_name : std::to_string(::geteuid());
}

std::optional<std::vector<std::string>> ListDirectory(const std::string& hostDir) {
  DIR* d = ::opendir(hostDir.empty() ? "." : hostDir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(d)) names.emplace_back(entry->d_name);
  ::closedir(d);
  return names;
}

std::string TemporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  // Callers can append a file name directly: "/var/tmp" becomes "/var/tmp/".
  if (!dir.ends_with('/')) dir += '/';
  return dir;
}

// F_GETFD only reads the descriptor's flags, so the test changes nothing.
bool DescriptorOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

bool DescriptorIsSocket(int fd) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool LeadsSessionOfStandardInput() {
  // Fails with -1 when standard input is not the process's controlling terminal, which counts as
  // not leading.
  const pid_t leader = ::tcgetsid(STDIN_FILENO);
  return leader != -1 && leader == ::getpid();
}

bool StandardStreamsAreTerminal() {
  return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
}

void WriteStandardError(std::string_view bytes) {
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
}

}  // namespace platform
