// For the benches: medians of runs, and what the door's figures are set beside: a raw socket
// copy of the same size, and printf's exec to its one byte on a socket.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A child writes the bytes into a socket pair in 64 KiB writes; first to last byte received.
inline double RawSocketCopyMs(std::size_t bytes, int runs) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      close(sv[1]);
      const std::string chunk(1 << 16, 'x');
      for (std::size_t sent = 0; sent < bytes;) {
        const ssize_t n = write(sv[0], chunk.data(), std::min(chunk.size(), bytes - sent));
        if (n <= 0) _exit(1);
        sent += static_cast<std::size_t>(n);
      }
      _exit(0);
    }
    close(sv[0]);
    std::vector<char> buffer(1 << 16);
    std::size_t got = 0;
    Clock::time_point first{};
    while (got < bytes) {
      const ssize_t n = read(sv[1], buffer.data(), buffer.size());
      if (n <= 0) break;
      if (got == 0) first = Clock::now();
      got += static_cast<std::size_t>(n);
    }
    times.push_back(Ms(Clock::now() - first));
    close(sv[1]);
    waitpid(pid, nullptr, 0);
  }
  return Median(times);
}

// For comparison with the door's start: printf writing one byte to the socket, exec to that byte.
inline double PrintfFirstByteMs(int runs) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    int sv[2], execTime[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || pipe2(execTime, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(sv[0], 1);
      const Clock::time_point now = Clock::now();
      if (write(execTime[1], &now, sizeof now) != sizeof now) _exit(127);
      execlp("printf", "printf", "x", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(execTime[1]);
    close(sv[0]);
    Clock::time_point exec{};
    const bool told = read(execTime[0], &exec, sizeof exec) == sizeof exec;
    char byte = 0;
    if (told && read(sv[1], &byte, 1) == 1) times.push_back(Ms(Clock::now() - exec));
    close(execTime[0]);
    close(sv[1]);
    waitpid(pid, nullptr, 0);
  }
  return Median(times);
}

}  // namespace bench
