#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <span>
#include <string>

#include "platform/dos_file.h"
#include "platform/program.h"
#include "platform/replace_file.h"

namespace platform {
namespace {

// Whether the file ends inside a line, as a piece cut short by a crash leaves it.
bool EndsInsideALine(const std::string& path, std::uint64_t size) {
  if (size == 0) return false;
  DosFile file;
  if (file.Open(path, Access::kRead, Share::kDenyNone) != 0 || file.TrySeek(size - 1) != 0) return false;
  std::uint8_t last = '\n';
  std::size_t got = 0;
  return file.TryRead(std::span(&last, 1), got) == 0 && got == 1 && last != '\n';
}

}  // namespace

int AppendToJournal(std::string_view dosPath, std::string_view piece) {
  const std::string path = FinalHostPath(dosPath);
  DosFile file;
  if (const int err = file.OpenAppend(path, true)) return err;
  struct stat st {};
  if (::fstat(file.Descriptor(), &st) != 0) return dos_error::kDiskRead;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const bool regular = S_ISREG(st.st_mode);
  // One write for the whole piece where the system allows, so that a crash rarely leaves a part.
  std::string bytes = EndsInsideALine(path, size) ? "\n" : "";
  bytes += piece;
  int err = file.TryWrite(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (err != 0) {
    // Back to the old end where it can be; the write's error is what the caller hears of.
    [[maybe_unused]] const int truncated = regular ? ::ftruncate(file.Descriptor(), static_cast<off_t>(size)) : 0;
  } else if (regular && ::fdatasync(file.Descriptor()) != 0) {
    err = dos_error::kDiskWrite;
  }
  const int closed = file.TryClose();
  return err != 0 ? err : closed;
}

int ReadJournalFrom(const std::string& hostPath, std::uint64_t offset, std::string& bytes, std::uint64_t& size) {
  bytes.clear();
  size = 0;
  DosFile file;
  bool notRegular = false;
  if (const int err = file.OpenRegularForReading(hostPath, Share::kDenyNone, &notRegular)) {
    return err == dos_error::kFileNotFound ? 0 : err;
  }
  if (const int err = file.TrySize(size)) return err;
  if (size <= offset) return 0;
  if (const int err = file.TrySeek(offset)) return err;
  bytes.resize(static_cast<std::size_t>(size - offset));
  std::size_t got = 0;
  if (const int err = file.TryRead(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()), got)) {
    return err;
  }
  bytes.resize(got);
  return 0;
}

int AppendToResolvedJournal(const std::string& path, std::string_view piece, bool lineFirst) {
  // The path is final: a link still at the name is another user's and is not written through.
  // Opened for reading too, to see how the file ends without opening it again; a file that
  // the door may only write is appended to all the same.  A FIFO at the name never holds the
  // door: the open and the writes do not wait.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  bool readable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP || errno == ENXIO ? dos_error::kAccessDenied : DosError(errno, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return dos_error::kDiskRead;
  }
  if (S_ISFIFO(st.st_mode) && readable) {
    // Opened for reading too, a FIFO would always open; written to only, it refuses when
    // nobody reads it, as a FIFO put in the journal's place must.
    ::close(fd);
    readable = false;
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENXIO || errno == ELOOP ? dos_error::kAccessDenied : DosError(errno, path);
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return dos_error::kDiskRead;
    }
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const bool regular = S_ISREG(st.st_mode);
  if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  char last = '\n';
  if (lineFirst && regular && size > 0 && readable && ::pread(fd, &last, 1, static_cast<off_t>(size - 1)) != 1) last = '\n';
  // One write for the whole piece where the system allows, so that a crash rarely leaves a part.
  std::string bytes = last != '\n' ? "\n" : "";
  bytes += piece;
  int err = 0;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = WriteErrorOf(errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (err != 0) {
    [[maybe_unused]] const int truncated = regular ? ::ftruncate(fd, static_cast<off_t>(size)) : 0;
  } else if (regular && ::fdatasync(fd) != 0) {
    err = dos_error::kDiskWrite;
  }
  if (::close(fd) != 0 && err == 0) err = dos_error::kDiskWrite;
  return err;
}

}  // namespace platform
