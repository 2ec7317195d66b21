// The check of the door's set-up before the caller types: the files a save writes (the wall
// and its lock, the bulletins) and the log must be writable where they are named, or the
// caller's message would be typed and then lost.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace door {

// Why the door could not write a file: its host path, the reason and what the sysop can do.
struct WriteFault {
  std::string path;
  std::string why;
  std::string remedy;
  bool notRegular = false;  // something other than a regular file stands at the path, or a
                            // link that the door may neither follow nor replace
};

// Nothing when the door can replace the file (or make it): its directory takes new files, or
// the file exists and may be written in place.  A path that exists as anything but a regular
// file (a FIFO, a device, a directory) is a fault too: the door would wait on it forever.
std::optional<WriteFault> CheckWritable(std::string_view dosPath);
// The same for a path already resolved to its final host path (FinalHostPath).
std::optional<WriteFault> CheckWritableResolved(const std::string& hostPath);

// The whole check, at start-up before the menu.  A fault is named with its path and remedy in
// the log (where the log can be written), on the sysop's screen and on standard error when
// nobody watches; the caller is told briefly and the door ends with the set-up exit code.
void CheckSetUp();

}  // namespace door
