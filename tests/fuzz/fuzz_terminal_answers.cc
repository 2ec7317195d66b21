// Any bytes from the caller while the door asks the terminal: the reader keeps every byte
// that is part of no answer, so that it costs the caller no key, and takes no more than came.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kit/terminal/terminal_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kit::ProbeReplyReader reader;
  for (std::size_t i = 0; i < size; ++i) reader.Feed(data[i]);
  reader.Finish();
  if (reader.other.size() > size) std::abort();
  for (const kit::CursorPosition& at : reader.positions) {
    if (at.row < 1 || at.column < 1 || at.row > 9999 || at.column > 9999) std::abort();
  }
  (void)kit::IsCtermAttributes(reader.attributes);
  return 0;
}
