// The list of withdrawn messages as the web writer and ranode read it: any bytes give keys of
// one shape only, and a line appended after any content (as an append after a crash puts it,
// on a line of its own) reads back as the key of its message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "door/wall_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& key : door::ParseWithdrawn(text)) {
    if (key.size() != 40 || !std::all_of(key.begin(), key.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        })) {
      std::abort();
    }
  }
  // A message whose texts are pieces of the input.
  door::MessageScreen screen;
  screen.author = text.substr(0, std::min<std::size_t>(size, 30));
  screen.header = text.substr(std::min<std::size_t>(size, 30), 60);
  screen.colour = static_cast<std::int16_t>(size > 0 ? data[0] - 128 : 0);
  for (std::size_t l = 0; l < screen.lines.size(); ++l) screen.lines[l] = text.substr(std::min(size, 90 + l * 20), 20);
  std::string appended(text);
  if (!appended.empty() && appended.back() != '\n') appended += '\n';
  appended += door::FormatWithdrawnLine(screen, 1 + static_cast<int>(size % 4), text.substr(0, 19));
  if (!door::ParseWithdrawn(appended).contains(door::WithdrawnKey(screen))) std::abort();
  return 0;
}
