// The program frame: arguments, directories, environment, signals and the one exit step.
#include "platform/program.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/dos_file.h"
#include "platform/fossil.h"
#include "platform/screen.h"

namespace platform {
namespace {

struct ProgramState {
  std::vector<std::string> args;
  std::string programFile;
  ExitStep exitStep = nullptr;
  bool inExitStep = false;
  int exitCode = 0;
  ErrorAddress errorAddress;
};
ProgramState state;

volatile sig_atomic_t terminationRequested = 0;
volatile sig_atomic_t hangupSignalled = 0;

extern "C" void OnTerminate(int) { terminationRequested = 1; }
extern "C" void OnHangup(int) { hangupSignalled = 1; }

void InstallSignalHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnTerminate;
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = OnHangup;
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A write over the file-size limit then fails as on a full disk, and the door ends through
  // its shut-down instead of dying with nothing written back.
  signal(SIGXFSZ, SIG_IGN);
}

// Joins a relative path to the current directory and folds "." and ".." by name only, so
// that symbolic links along the path are kept.
std::string Absolute(const std::string& path) {
  std::string full;
  if (path.empty() || path[0] != '/') {
    full = CurrentDirectory();
    full += '/';
  }
  full += path;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= full.size()) {
    std::size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

std::string FindProgramFile(const std::string& argv0) {
  if (argv0.find('/') != std::string::npos) return Absolute(argv0);
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir.push_back('.');
    const std::string candidate = dir + "/" + argv0;
    if (access(candidate.c_str(), X_OK) == 0) return Absolute(candidate);
    start = end + 1;
  }
  return Absolute(argv0);
}

// 16-bit FNV-1a of the file's base name: the "segment" of a run-time error address.
std::uint16_t UnitNumber(const char* file) {
  std::string_view name(file);
  const std::size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::uint32_t hash = 2166136261u;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFF));
}

std::string Hex4(std::uint16_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = kDigits[v & 15];
    v = static_cast<std::uint16_t>(v >> 4);
  }
  return s;
}

// The platform's own last word after a run-time error, as the PC's run-time library wrote it.
void ShowRunErrorLine() {
  if (state.exitCode == 0 || !state.errorAddress.known) return;
  const std::string line = "Runtime error " + std::to_string(state.exitCode) + " at " +
                           Hex4(state.errorAddress.segment) + ":" + Hex4(state.errorAddress.offset) + ".";
  console::WriteLine(line);
  EchoEndingLine(line);
}

bool SameFile(const struct stat& a, int fd) {
  struct stat st {};
  return fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == a.st_dev && st.st_ino == a.st_ino;
}

// Standard error leads where the caller or the sysop already reads.
bool StandardErrorIsWatched() {
  struct stat err {};
  if (fstat(2, &err) != 0) return true;  // closed: nowhere to write
  if (ViewActive() && (SameFile(err, 0) || SameFile(err, 1))) return true;
  const int line = fossil::LineDescriptor();
  if (line >= 0) return fossil::LineIsStdio() ? SameFile(err, 0) || SameFile(err, 1) : SameFile(err, line);
  // No line open yet: a socket or terminal on standard input or output may be the caller's.
  for (int fd : {0, 1}) {
    struct stat st {};
    if (SameFile(err, fd) && fstat(fd, &st) == 0 && (S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode))) return true;
  }
  return false;
}

}  // namespace

void EchoEndingLine(std::string_view cp437Line) {
  if (StandardErrorIsWatched()) return;
  const std::string text = "parlosign: " + cp437::ToUtf8(cp437Line) + "\n";
  [[maybe_unused]] ssize_t n = write(2, text.data(), text.size());
}

int RunProgram(int argc, char** argv, void (*body)()) {
  state = ProgramState{};
  for (int i = 0; i < argc; ++i) state.args.emplace_back(argv[i]);
  state.programFile = FindProgramFile(argc > 0 ? argv[0] : "parlosign");
  InstallSignalHandlers();
  int code = 0;
  try {
    try {
      body();
      Halt(0);
    } catch (const std::bad_alloc&) {
      RunError(dos_error::kHeapOverflow);
    } catch (const std::exception&) {
      // A fault of the door's own: still a run-time error, so the shut-down hands back.
      RunError(dos_error::kRangeCheck);
    }
  } catch (const ProgramEnd&) {
    code = state.exitCode;  // the first error's, whatever ended the exit step
  }
  ShowRunErrorLine();
  ShowScreenIfNeverViewed();
  DumpScreenIfAsked();
  return code;
}

void ResetProgramState() {
  std::vector<std::string> args = std::move(state.args);
  std::string programFile = std::move(state.programFile);
  state = ProgramState{};
  state.args = std::move(args);
  state.programFile = std::move(programFile);
}

int ParamCount() { return state.args.empty() ? 0 : static_cast<int>(state.args.size()) - 1; }

std::string ParamStr(int n) {
  if (n < 1 || n >= static_cast<int>(state.args.size())) return {};
  return state.args[static_cast<std::size_t>(n)];
}

std::string ProgramFile() { return state.programFile; }

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return "/";
  return buffer.data();
}

bool ChangeDirectory(std::string_view dosPath) {
  return chdir(HostPath(dosPath).c_str()) == 0;
}

std::string GetEnv(std::string_view name) {
  const std::string key(name);
  if (const char* value = std::getenv(key.c_str())) return value;
  if (key == "COMSPEC") {
    if (const char* shell = std::getenv("SHELL")) return shell;
    return "/bin/sh";
  }
  return {};
}

void SetEnv(std::string_view name, std::string_view value) {
  setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void RegisterExitStep(ExitStep step) { state.exitStep = step; }

namespace {

[[noreturn]] void End(int exitCode, ErrorAddress where) {
  // An error inside the exit step does not hide the one that ended the program.
  if (!state.inExitStep || state.exitCode == 0) {
    state.exitCode = exitCode;
    if (where.known) state.errorAddress = where;
  }
  if (state.inExitStep) throw ProgramEnd{exitCode, where};  // ends the part of the step it is in
  if (state.exitStep != nullptr) {
    state.inExitStep = true;
    state.exitStep();
  }
  throw ProgramEnd{state.exitCode, state.errorAddress};
}

}  // namespace

void Halt(int exitCode) { End(exitCode, {}); }

void RunError(int errorNumber, std::source_location where) {
  End(errorNumber, {true, UnitNumber(where.file_name()), static_cast<std::uint16_t>(where.line())});
}

ErrorAddress RunErrorAddress() { return state.errorAddress; }
int ExitCode() { return state.exitCode; }

void IgnoreBreak() {
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
}

namespace dos_error {

std::string_view Meaning(int errorNumber) {
  switch (errorNumber) {
    case kFileNotFound: return "file not found";
    case kPathNotFound: return "path not found";
    case kTooManyOpenFiles: return "too many open files";
    case kAccessDenied: return "access denied";
    case kInvalidHandle: return "invalid file handle";
    case kSharingViolation: return "sharing violation";
    case kDiskRead: return "disk read error";
    case kDiskWrite: return "disk write error";
    case kFileNotOpen: return "file not open";
    case kRangeCheck: return "range check error: a fault of the door's own";
    case kHeapOverflow: return "out of memory";
    case kRangeError: return "screen row out of range";
    default: return {};
  }
}

}  // namespace dos_error

bool TerminationRequested() { return terminationRequested != 0; }
bool HangupSignalled() { return hangupSignalled != 0; }

}  // namespace platform
