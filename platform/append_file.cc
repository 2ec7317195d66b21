#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos_file.h"
#include "platform/program.h"
#include "platform/replace_file.h"

namespace platform {
namespace {

// Whether the file ends inside a line, as a piece cut short by a crash leaves it.
bool EndsInsideALine(int fd, off_t size) {
  char last = '\n';
  return size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

bool WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int AppendToJournal(std::string_view dosPath, std::string_view piece) {
  const std::string path = FinalHostPath(dosPath);
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return DosError(errno, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return dos_error::kDiskRead;
  }
  // One write for the whole piece where the system allows, so that a crash rarely leaves a part.
  std::string bytes = EndsInsideALine(fd, st.st_size) ? "\n" : "";
  bytes += piece;
  int err = 0;
  if (!WriteAll(fd, bytes)) {
    err = dos_error::kDiskWrite;
    if (S_ISREG(st.st_mode)) (void)::ftruncate(fd, st.st_size);
  } else if (S_ISREG(st.st_mode) && ::fdatasync(fd) != 0) {
    err = dos_error::kDiskWrite;
  }
  if (::close(fd) != 0 && err == 0) err = dos_error::kDiskWrite;
  return err;
}

}  // namespace platform
