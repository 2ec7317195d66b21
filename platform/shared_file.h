// A file that other programs keep open and change in place while the door works on it: the
// files of a message base that a tosser writes as well.  It is never replaced by a new file
// (the other program would go on writing the old one); new bytes go to its end, a fixed
// record is rewritten where it stands, and writers take turns on a byte-range lock of the
// kind the other programs take (a POSIX record lock, here on the open file description, so
// that two opens within the door do not drop each other's lock).
//
// An append that fails part way (a full disk) is taken back: the file is cut to its old
// length.  Sync flushes what was written to the disk, so that a later write that refers to it
// (an index entry to a header) never reaches the disk before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

class SharedFile {
 public:
  SharedFile() = default;
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;
  SharedFile(SharedFile&& other) noexcept;
  SharedFile& operator=(SharedFile&& other) noexcept;
  ~SharedFile();

  // Each returns 0 or a DOS error number.  Opened for writing, a symbolic link at the name is
  // followed only when trusted (TrustedTarget); only a regular file is opened, never waited on.
  int Open(std::string_view dosPath, bool createIfMissing);
  int OpenForReading(std::string_view dosPath);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  int Size(std::uint64_t& size) const;
  // Reads up to buffer.size() bytes at offset; got is less only at the end of the file.
  int ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) const;
  int WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Writes at the end of the file; at receives where the bytes begin.
  int Append(std::span<const std::uint8_t> bytes, std::uint64_t& at);
  int Truncate(std::uint64_t size);
  int Sync();

  // An exclusive lock on bytes [start, start + length), waiting up to waitSeconds for another
  // holder to let go (0: no wait).  0, or error 32 (sharing violation) when it stays taken.
  int Lock(std::uint64_t start, std::uint64_t length, int waitSeconds);
  void Unlock(std::uint64_t start, std::uint64_t length);

 private:
  int fd_ = -1;
};

}  // namespace platform
