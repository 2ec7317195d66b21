// Appending a piece to a journal file, a file whose earlier pieces must survive every append.
//
// The piece goes to the end of the file and is flushed to the disk.  An append that the disk
// cuts short (full, or over a size limit) is taken back: the file is cut to its old length,
// so it ends with the last whole piece as before.  An append cut short by a crash can leave a
// part of its piece at the end; the next append puts a line end after that part first, so
// that its own piece starts on a line of its own.  Writers of one file take turns on a lock
// of their own around each append: taking a piece back must not cut another writer's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Returns 0 or a DOS error number.  The file is made when missing; a symbolic link leads to
// the file that is appended to.
int AppendToJournal(std::string_view dosPath, std::string_view piece);

// The same for a path already resolved by FinalHostPath.  lineFirst: a line end goes first
// where the file ends inside a line; off for the rest of a piece that a crash cut short.
int AppendToResolvedJournal(const std::string& hostPath, std::string_view piece, bool lineFirst = true);

// The journal's bytes from offset on ("" for a missing file, or one that is shorter); 0 or a
// DOS error number.  size receives the file's length (0 when missing).
int ReadJournalFrom(const std::string& hostPath, std::uint64_t offset, std::string& bytes, std::uint64_t& size);

}  // namespace platform
