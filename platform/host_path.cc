// Host paths: DOS path translation and the case-blind lookup of each component.
#include "platform/host_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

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
      // One look for the name as given; the directory is read only when it is not there.
      searching = Exists(resolved + part);
      if (!searching) {
        const std::string found = MatchInDirectory(resolved, part);
        searching = found != part && Exists(resolved + found);
        part = found;
      }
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

bool FileExists(std::string_view dosPath) { return Exists(HostPath(dosPath)); }

bool IsSymbolicLink(std::string_view dosPath) {
  struct stat st {};
  return lstat(HostPath(dosPath).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace platform
