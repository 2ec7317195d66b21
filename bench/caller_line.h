// The caller's line for the benches: a socket pair whose one end is the kit's line, with the
// kit started as a door with ANSI at 38400 bps, and a reader that drains the caller's end.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "kit/session/bbs_files.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"
#include "platform/fossil.h"

namespace bench {

// Opens fds as the line (fds[0]) and the caller (fds[1]) and the kit's line on fds[0];
// settings sets the rest of the session before the line opens.  False without a socket.
template <typename Settings>
bool OpenLineToCaller(int fds[2], Settings settings) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  setenv("FOSSIL_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
  settings();
  kit::session.KitStarted = true;
  kit::session.LocalMode = false;
  kit::session.AnsiEnabled = true;
  kit::session.exitInfo.Set(kit::ExitInfoRecord::baudRate, 38400);
  kit::SetFossilPort(0);
  kit::OpenFossil();
  kit::BindDoorChannels();
  return true;
}

// Reads until the caller has all the bytes; the time is taken when the last one arrives.
inline void Drain(int fd, std::size_t expected, std::chrono::steady_clock::time_point* done) {
  char chunk[65536];
  std::size_t got = 0;
  while (got < expected) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  *done = std::chrono::steady_clock::now();
}

}  // namespace bench
