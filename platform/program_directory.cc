/*
 * Resolves a directory to its real path, then matches it against a fixed list of system roots.
 */
#include "platform/program_directory.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace platform {

bool InSystemDirectory(const std::string& hostDir) {
  char resolved[PATH_MAX];
  // A path that realpath cannot resolve, such as a missing directory, is compared as spelled.
  const std::string dir = ::realpath(hostDir.c_str(), resolved) != nullptr ? std::string(resolved) : hostDir;
  if (dir == "/") return true;
  static constexpr std::array<std::string_view, 12> kSystem = {
      "/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/boot", "/dev", "/proc", "/sys"};
  for (const std::string_view system : kSystem) {
    // The added slash keeps "/usrdata" from matching "/usr", while "/usr/share" does.
    if (dir == system || dir.starts_with(std::string(system) + "/")) return true;
  }
  return false;
}

}  // namespace platform
