// The wall's archive as ranode reads it; every entry read must be written back as the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "door/wall_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const door::ArchiveContents read = door::ParseArchive(text);
  for (const door::ArchiveEntry& entry : read.entries) {
    const door::ArchiveContents again = door::ParseArchive(door::FormatArchiveEntry(entry));
    if (again.entries.size() != 1 || !(again.entries[0] == entry) || !again.cutShort.empty()) std::abort();
  }
  return 0;
}
