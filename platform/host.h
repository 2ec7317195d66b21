// What the door asks of the host system outside its own files: a file's kind, size, time and
// owner, whether the door's user may write somewhere, that user's name, a directory's names,
// the directory for temporary files, and the standard streams.
//
// Paths here are host paths (see HostPath in dos_file.h); nothing is translated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class FileKind { kMissing, kRegular, kDirectory, kFifo, kOther };

struct FileInfo {
  FileKind kind = FileKind::kMissing;  // kMissing also when the look failed (see error)
  int error = 0;                       // errno of a failed look; 0 when the file was found
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;         // nanoseconds since the epoch
  unsigned owner = 0;                  // user id
  bool Exists() const { return error == 0; }
};

// The file a host path names, through its symbolic links.
FileInfo FileStatus(const std::string& hostPath);

// What tells one state of a regular file from another: which file it is, its size and the
// times of its last change of content and of state.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modifiedNs = 0, changedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the regular file at a host path, itself no link; nullopt for anything else.
std::optional<FileIdentity> RegularFileIdentity(const std::string& hostPath);
// The identity of the regular file open as fd; nullopt for anything else.
std::optional<FileIdentity> OpenFileIdentity(int fd);
// Whether a file of that identity has not changed for so many seconds, by the system's real
// clock: a change within one tick of the file system's clock leaves its times as they were,
// so only a file settled for longer tells by its times that it has not changed since.
bool SettledFor(const FileIdentity& identity, int seconds);

// Why the door's user may not write the file (directory false) or make and remove names in
// the directory (directory true); "" when it may.
std::string WriteProblem(const std::string& hostPath, bool directory);

// The name of the user the door runs as; its number when the user has no name.
std::string UserName();

// The names in a directory ("." and ".." among them) in the order the system gives them;
// nullopt when it cannot be read.  An empty path is the current directory.
std::optional<std::vector<std::string>> ListDirectory(const std::string& hostDir);

// TMPDIR, or /tmp when that is unset or empty; with a trailing slash.
std::string TemporaryDirectory();

// Whether a descriptor number is open in the door; whether it is open and a socket.
bool DescriptorOpen(int fd);
bool DescriptorIsSocket(int fd);

// Standard input, output and error are all terminals.
bool StandardStreamsAreTerminal();

// Whether the process leads the session of the terminal on standard input: a program started
// on a pty made for it (forkpty), as a BBS starts a door for a remote caller.  A sysop's own
// terminal never is so: the shell that runs there leads it.
bool LeadsSessionOfStandardInput();

// The bytes to standard error as they are, in one write; a failure is dropped.
void WriteStandardError(std::string_view bytes);

}  // namespace platform
