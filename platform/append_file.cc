#include "platform/append_file.h"

#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace platform
