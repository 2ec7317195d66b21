// Host paths for DOS paths: a drive "X:" becomes the directory named by DOSDRIVE_X ("/" when
// unset), "\\" becomes "/", and names are found without regard to letter case, component by
// component.  A new file takes the name as spelled, unless that name exists in another case.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The host path of a DOS or Unix path, letter case resolved against what exists.
std::string HostPath(std::string_view dosPath);

// The absolute form of a path against the current directory (DOS path expansion).
std::string ExpandPath(std::string_view dosPath);

// The directory part of a host path, with its slash; "." for a bare name.
std::string DirectoryOf(const std::string& hostPath);

// The DOS error number of a failed system call on a host path: 2 for a missing file, 3 for a
// missing directory on the way, 5 for the rest of what stops an open.
int DosError(int err, const std::string& hostPath = {});

bool FileExists(std::string_view dosPath);      // directory search, all attributes
bool IsSymbolicLink(std::string_view dosPath);  // the name itself, not followed

}  // namespace platform
