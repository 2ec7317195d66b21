// Test support for programs at a terminal: a pty for the program, the program started on it,
// reading what it writes until a text arrives, and waiting for a child's doings.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

using Settings = std::vector<std::pair<std::string, std::string>>;  // name, value

// A child's exec, made whole before the fork: the child of a process with threads must not
// allocate or change its environment (another thread may have held a lock at the fork), so it
// only calls execve with these.
struct ExecPlan {
  ExecPlan(const std::vector<std::string>& argv, const std::vector<std::string>& unset,
           const std::vector<std::string>& set);  // set: NAME=VALUE, replacing a NAME there
  std::vector<std::string> strings;
  std::vector<char*> args;
  std::vector<char*> envp;
  [[noreturn]] void Exec() const;
  // Runs the program as a shell at a terminal does: the calling process stays the leader of
  // its session, passes on the signals it gets and ends as the program ended.  A door that
  // leads the session of its terminal takes it for the caller's, never the sysop's.
  [[noreturn]] void ExecBehindALeader() const;
};

// Opens a pty; returns the master, kept from children, and names the slave; -1 on failure.
int OpenPty(std::string& slave);

// Starts argv on the pty named by slave as the sysop's shell would, behind a leader of the
// pty's session (see ExecBehindALeader) whose process id is returned, the slave on its
// standard input, output and error, in dir (unless empty) with the settings added to its
// environment.
pid_t StartOnPty(const std::string& slave, const std::string& dir, const Settings& env,
                 const std::vector<std::string>& argv);

// Reads fd into got until text is in it; false once the seconds are up or fd has ended.
bool ReadUntil(int fd, std::string& got, const std::string& text, int seconds = 30);

// The characters that a curses program wrote to its terminal, without its control sequences:
// a text that curses draws in two refreshes, with a cursor move between, reads whole.
std::string TextDrawn(const std::string& output);

// Waits for a condition on a child's doings, trying it every 25 ms (ten seconds by default).
template <typename Condition>
bool WaitFor(Condition condition, int tries = 400) {
  for (int i = 0; i < tries; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return condition();
}

}  // namespace testsupport
