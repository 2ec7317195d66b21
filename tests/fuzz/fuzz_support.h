// Helpers of the fuzz harnesses: a directory in memory for the files a reader opens, the
// pieces of one input for readers of several files, and running a reader to its end.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kit/console/watch.h"
#include "kit/session/bbs_files.h"
#include "kit/terminal/keyboard_input.h"
#include "platform/clock.h"
#include "platform/wait.h"
#include "platform/program.h"

namespace fuzzing {

// A directory on tmpfs (/dev/shm), made once per process and removed at its exit; a file put
// there is rewritten in place, so that an input costs no directory changes once the file exists.
class MemoryDir {
 public:
  MemoryDir() {
    std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                          std::string("/parlosign-fuzz-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~MemoryDir() {
    const std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) return;
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  void Put(std::string_view name, std::string_view bytes) const {
    const std::string file = *this / name;
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
      std::abort();
    }
    close(fd);
  }
  void Remove(std::string_view name) const { unlink((*this / name).c_str()); }

 private:
  std::string path_;
};

// Codes that a harness's text makes on the way out may wait for Enter (^A, also from a
// repeat code) or pause (^W): each wait finds an Enter queued, and each tick read is a
// second later, with the caller's time frozen so that the watch ends nothing.
inline platform::DateTime FixedNow() { return {}; }
inline std::uint32_t FastTicks() {
  static std::uint32_t ticks = 0;
  ticks = (ticks + 20) % platform::kTicksPerDay;
  return ticks;
}
// The waits that a text makes through its codes (^A waiting for Enter, ^W, a "more" prompt)
// are answered by a caller who presses Enter whenever the door waits, with ticks running fast
// and the caller's time frozen so that the watch ends nothing.
inline void PressEnter() { kit::keyboard.LocalKeyBuffer += '\r'; }
inline void AnswerEveryWait(std::string keysFirst = "") {
  platform::SetClockForTest(FixedNow, FastTicks);
  platform::SetWaitStandInForTest(PressEnter);
  kit::watch = kit::WatchState{};
  kit::watch.TimeFrozen = true;
  kit::watch.IdleCounting = false;
  kit::keyboard.LocalKeyBuffer = std::move(keysFirst);
  kit::keyboard.MultitaskerPresent = true;  // the waits go through the platform's
}

// A text without the repeat codes after its first: one level of repeats can multiply the
// work 255-fold, and a text of many of them runs for minutes by design.
inline std::string WithOneRepeatCode(std::string_view text) {
  std::string kept;
  bool repeatSeen = false;
  for (const char c : text) {
    if (c == 25 && !kept.empty() && kept.back() == 22) {
      if (repeatSeen) continue;
      repeatSeen = true;
    }
    kept += c;
  }
  return kept;
}

inline const MemoryDir& Dir() {
  static const MemoryDir dir;
  return dir;
}

// An input for several files: the pieces between separators (the seeds are built the same way).
constexpr std::string_view kSeparator = "\n@@FILE@@\n";

inline std::vector<std::string_view> Pieces(const std::uint8_t* data, std::size_t size,
                                            std::size_t count) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces;
  while (pieces.size() + 1 < count) {
    const std::size_t at = rest.find(kSeparator);
    if (at == std::string_view::npos) break;
    pieces.push_back(rest.substr(0, at));
    rest.remove_prefix(at + kSeparator.size());
  }
  pieces.push_back(rest);
  pieces.resize(count);
  return pieces;
}

// The caller's line: a socket pair whose door end is COM1's line; returns the caller's end.
inline int OpenCallerLine() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  setenv("FOSSIL_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
  return fds[1];
}

// A fresh session whose start and BBS system directories are the memory directory.
inline void FreshSession() {
  kit::session = kit::SessionState{};
  kit::session.StartDir = Dir().path() + "/";
  kit::session.BbsSystemDir = Dir().path() + "/";
  kit::session.ExitInfoPath = Dir() / "EXITINFO.BBS";
  kit::session.config.Set(kit::ConfigRecord::logFileName, Dir() / "RA.LOG");
  platform::ResetProgramState();
}

// Runs a reader; an end of the program that it calls for (a run-time error for bad input,
// a message and a halt) is an outcome, not a failure.
template <typename Reader>
void ToItsEnd(Reader reader) {
  try {
    reader();
  } catch (const platform::ProgramEnd&) {
  }
  platform::ResetProgramState();
}

}  // namespace fuzzing
