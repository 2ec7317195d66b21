// Trusted symbolic links: the chain of links at a name walked, each made by a user the door
// trusts, and the door's own files opened through them.
#include "platform/trusted_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/host_path.h"
#include "platform/notice_log.h"

namespace platform {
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

// Opens one of the door's own files (a log, a note, a journal): a symbolic link at its name is
// followed only when it is trusted, so that a sysop may link the file elsewhere but nobody
// else can.  An untrusted link fails with ELOOP.
int OpenOwnFile(const std::string& hostPath, int flags, bool report) {
  const int fd = ::open(hostPath.c_str(), flags | O_NOFOLLOW, 0666);
  if (fd >= 0 || errno != ELOOP) return fd;
  const std::optional<std::string> target = TrustedTarget(hostPath, report);
  if (!target || *target == hostPath) {
    errno = ELOOP;
    return -1;
  }
  return ::open(target->c_str(), flags | O_NOFOLLOW, 0666);
}

}  // namespace platform
