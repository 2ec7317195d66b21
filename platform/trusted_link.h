// Symbolic links that the door follows: those that the door's user, root or the owner of the
// directory made.  In a directory that others may write to, anyone could otherwise plant a
// link at the door's file name and have the door read or write wherever it leads.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The file that a host path names through its symbolic links, each made by the door's user,
// root or the owner of its directory; nullopt when another user's link is on the way (with a
// notice when report is set).  A dangling chain gives the name it ends at.
std::optional<std::string> TrustedTarget(const std::string& hostPath, bool report);

// Opens one of the door's own files (a log, a note, a journal) with open(2)'s flags: a symbolic
// link at its name is followed only when it is trusted.  An untrusted link fails with ELOOP.
int OpenOwnFile(const std::string& hostPath, int flags, bool report = false);

}  // namespace platform
