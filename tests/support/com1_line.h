// Test support for a caller's line in process: a socket pair whose first end becomes COM1's
// line (FOSSIL_COM1=fd:N) and whose second end the test holds as the caller.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace testsupport {

// False when the pair cannot be made.  The caller's end is non-blocking unless asked otherwise,
// so that a test reads what has come without waiting.
inline bool OpenCom1SocketPair(int (&fds)[2], bool callerNonBlocking = true) {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
  if (callerNonBlocking) fcntl(fds[1], F_SETFL, O_NONBLOCK);
  setenv("FOSSIL_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
  return true;
}

// Closes what is still open of the pair (an end set to -1 is closed already) and unbinds COM1.
inline void CloseCom1SocketPair(int (&fds)[2]) {
  for (int& fd : fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  unsetenv("FOSSIL_COM1");
}

}  // namespace testsupport
