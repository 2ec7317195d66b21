// DOS files on Linux.
//
// Paths: a drive "X:" becomes the directory named by DOSDRIVE_X ("/" when unset) and "\"
// becomes "/"; names are found without regard to letter case, component by component.  A new
// file takes the name as spelled, unless that name exists in another letter case.
// Sharing modes are open-file-description locks taken without waiting; a conflict fails the
// open as a sharing violation did.
//
// Opens report a DOS error number and never end the program.  After a successful open, a
// failed read, write, seek or close is a run-time error (RunError) at the caller's source
// line, unless the Try form is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "platform/host_path.h"
#include "platform/trusted_link.h"

namespace platform {

using Where = std::source_location;

enum class Access { kRead, kWrite, kReadWrite };
enum class Share { kCompatibility, kDenyNone, kDenyWrite, kDenyAll };

class DosFile {
 public:
  DosFile() = default;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;
  ~DosFile();  // closes quietly if still open

  // Each returns 0 or a DOS error number.  Opened for writing, a symbolic link at the name
  // is followed only when trusted (see TrustedTarget); another user's is refused (error 5).
  int Open(std::string_view dosPath, Access access, Share share);
  // Open for reading of a file that others may put in place (display files): the open never
  // waits, as it would on a FIFO without a writer or on a device, and anything but a regular
  // file is refused as access denied, with notRegular set.  Another user's symbolic link at
  // the name is not read through (access denied, with a notice; see TrustedTarget).
  int OpenRegularForReading(std::string_view dosPath, Share share, bool* notRegular = nullptr);
  // Create or truncate, read/write, no lock.  The file is the door's own: another user's
  // symbolic link at the name is refused (error 5), a trusted one followed (TrustedTarget).
  int Create(std::string_view dosPath);
  // Writes go to the end, each write in one piece; a missing file fails unless asked to create.
  // Symbolic links as for Create.  The open never waits: a FIFO without a reader fails, and
  // a FIFO's or socket's writes never wait either.
  int OpenAppend(std::string_view dosPath, bool createIfMissing = false);

  bool IsOpen() const { return fd_ >= 0; }

  // Reads up to buffer.size() bytes; fewer only at the end of the file.
  std::size_t Read(std::span<std::uint8_t> buffer, Where where = Where::current());
  void Write(std::span<const std::uint8_t> bytes, Where where = Where::current());
  void Write(std::string_view bytes, Where where = Where::current());
  void Seek(std::uint64_t position, Where where = Where::current());
  std::uint64_t Size(Where where = Where::current());
  void Close(Where where = Where::current());

  int TryRead(std::span<std::uint8_t> buffer, std::size_t& got);
  int TryWrite(std::span<const std::uint8_t> bytes);
  int TryClose();
  int TrySeek(std::uint64_t position);
  int TrySize(std::uint64_t& size);

  // The host descriptor, for the platform's own helpers.
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

// A text file read line by line: a line ends at LF, a CR before it is dropped, ^Z ends the
// file.  Lines come back whole; the caller cuts them to its capacity.
class TextReader {
 public:
  int Open(std::string_view dosPath);  // 0 or a DOS error number
  // Open of a file that others may put in place, as DosFile::OpenRegularForReading.
  int OpenRegular(std::string_view dosPath, bool* notRegular = nullptr);
  std::optional<std::string> ReadLine(Where where = Where::current());
  void Close(Where where = Where::current());
  bool IsOpen() const { return file_.IsOpen(); }

 private:
  DosFile file_;
  std::string buffer_;
  std::size_t position_ = 0;
  bool atEnd_ = false;
  bool fill(Where where);
};

int DeleteFile(std::string_view dosPath);                  // 0 or a DOS error number
bool RenameFile(std::string_view from, std::string_view to);

}  // namespace platform
