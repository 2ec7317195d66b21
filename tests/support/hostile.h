// Test support for attacks through the real binary: the attacker as the user nobody, the door's
// arguments, the names a directory holds and the wall's texts.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/node.h"
#include "support/test_names.h"
#include "support/wall_caller.h"

namespace testsupport::hostile {

using namespace testsupport::names;

constexpr char kMenuEnd[] = "Your choice: ";
constexpr uid_t kNobody = 65534;
constexpr std::size_t kExitInfoSize = 2363;

using testsupport::WallCaller;

// The node's door with its parameters, after `prefix` (a shell that sets a limit first).
inline std::vector<std::string> DoorArgv(const Node& node, const std::vector<std::string>& args,
                                  const std::vector<std::string>& prefix = {}) {
  std::vector<std::string> argv = prefix;
  argv.push_back(node.doorProgram());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Runs the attacker's part in a child as nobody; true when every step of it worked.
inline bool AsNobody(const std::function<bool()>& attack) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(90);
    _exit(attack() ? 0 : 1);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

inline std::set<std::string> Temporaries(const std::string& dir) {
  std::set<std::string> found;
  for (const std::string& name : Names(dir)) {
    if (name.ends_with(".tmp")) found.insert(name);
  }
  return found;
}

inline std::string BoardText(const std::string& board, std::size_t offset) {
  if (board.size() < offset + 256) return "<short>";
  return board.substr(offset + 1, static_cast<unsigned char>(board[offset]));
}
inline std::string BoardHeader(const std::string& board, int screen) {
  return BoardText(board, 7176 + static_cast<std::size_t>(screen - 1) * 256);
}
inline std::string BoardAuthor(const std::string& board, int screen) {
  return BoardText(board, 8200 + static_cast<std::size_t>(screen - 1) * 256);
}
inline std::string BoardLine1(const std::string& board) { return BoardText(board, 0); }

inline bool HasControlBytes(std::string_view line) {
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
  }
  return false;
}

// A root-only file outside the node, for the attacker's links to lead to.
class Victim {
 public:
  Victim() {
    chmod(dir_.path().c_str(), 0755);
    WriteFile(path(), kContent);
    chmod(path().c_str(), 0600);
  }
  std::string path() const { return dir_ / "secret"; }
  bool Untouched() const {
    struct stat st {};
    return stat(path().c_str(), &st) == 0 && ReadFile(path()) == kContent && st.st_uid == 0 &&
           (st.st_mode & 07777) == 0600;
  }

 private:
  static constexpr char kContent[] = "root:x:0:0:root's own\n";
  testsupport::TempDir dir_{testsupport::ShortPaths{}};  // its path goes into log lines of 255
};

}  // namespace testsupport::hostile
