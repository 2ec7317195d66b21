// Where a program may keep its files: the system's own directories are never such a place.
#pragma once

#include <string>

namespace platform {

// Whether the directory (a host path) is, or lies below, one of the system's directories:
// /usr, /bin, /sbin, /lib and its kin, /etc, /boot, /dev, /proc, /sys, or / itself.  Links
// are resolved first, so a link elsewhere that leads there counts as there.
bool InSystemDirectory(const std::string& hostDir);

}  // namespace platform
