// Directory listings and file times on Linux.
#include "platform/file_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include "platform/dos_file.h"

namespace platform {

bool IsDirectory(std::string_view dosPath) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory counts; a path it cannot reach answers
  // false.
  return stat(HostPath(dosPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::int64_t> ModifiedSeconds(std::string_view dosPath) {
  struct stat st {};
  if (stat(HostPath(dosPath).c_str(), &st) != 0) return std::nullopt;
  // Nanoseconds are dropped, so two files changed within the same second compare equal.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

std::vector<std::string> NamesIn(std::string_view dosDir) {
  std::vector<std::string> names;
  const std::string host = HostPath(dosDir);
  // opendir fails on an empty string, so an empty path lists the current directory.
  DIR* d = opendir(host.empty() ? "." : host.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    // Copied, because the next readdir or closedir may invalidate d_name.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(d);
  return names;
}

}  // namespace platform
