// The program's frame on Linux: its directories and arguments, the environment, signals,
// the registered exit step, and ending with an exit code or a run-time error.
//
// Ending the program from anywhere (Halt, RunError) runs the exit step once, then unwinds to
// RunProgram, which returns the exit code from main.  A Halt inside the exit step unwinds to
// whatever part of the exit step catches it; the program's exit code stays the first error's.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace platform {

struct ErrorAddress {
  bool known = false;
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

// Thrown by Halt to unwind to RunProgram; caught elsewhere only by the exit step's parts.
struct ProgramEnd {
  int exitCode;
  ErrorAddress where{};  // known for a run-time error
};

// Runs body as the program: records argv, installs the signal handling, catches the end.
int RunProgram(int argc, char** argv, void (*body)());

// Forgets the exit step, the exit code and any run-time error (for tests that end in-process).
void ResetProgramState();

int ParamCount();
std::string ParamStr(int n);  // 1-based command-line parameter; "" beyond the last
std::string ProgramFile();    // argv[0] made absolute without resolving links, or found on PATH

std::string CurrentDirectory();  // the current directory as the platform reports it
bool ChangeDirectory(std::string_view dosPath);
std::string GetEnv(std::string_view name);  // "" when unset; COMSPEC falls back to SHELL, /bin/sh
void SetEnv(std::string_view name, std::string_view value);  // also for the programs it runs

using ExitStep = void (*)();
void RegisterExitStep(ExitStep step);

[[noreturn]] void Halt(int exitCode);

// A run-time error: the DOS error number and where it happened.  The segment names the source
// file (a 16-bit hash of its base name) and the offset is the source line.
[[noreturn]] void RunError(int errorNumber,
                           std::source_location where = std::source_location::current());

ErrorAddress RunErrorAddress();  // known only while ending after a run-time error (the first)
int ExitCode();

// A line that ends the run, also written to standard error (code page 437 as UTF-8) when
// standard error is neither the caller's line nor the sysop's terminal: a door that a BBS
// started without a terminal must not end without a word.
void EchoEndingLine(std::string_view cp437Line);

// Ctrl-Break check off: SIGINT and SIGQUIT are ignored from then on.
void IgnoreBreak();

// SIGTERM asks for a normal end at the next poll; SIGHUP counts as carrier lost.
bool TerminationRequested();
bool HangupSignalled();

// DOS error numbers of the run-time errors the platform raises.
namespace dos_error {
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;  // DosError gives it for EMFILE and ENFILE
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kSharingViolation = 32;
constexpr int kDiskRead = 100;
constexpr int kDiskWrite = 101;
constexpr int kFileNotOpen = 103;
constexpr int kRangeCheck = 201;
constexpr int kHeapOverflow = 203;
constexpr int kRangeError = 255;

// What the number means, for the log and the sysop ("access denied"); "" for one the door
// never raises.
std::string_view Meaning(int errorNumber);
}  // namespace dos_error

}  // namespace platform
