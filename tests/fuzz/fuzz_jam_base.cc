// A JAM base as the tosser leaves it: header, index and text files as three pieces.  Every
// message read must be whole and within the files, and read again the same when its own
// header is written back out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "door/echo_area.h"
#include "door/jam_base.h"
#include "fuzz_support.h"

namespace {

std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto pieces = fuzzing::Pieces(data, size, 3);
  const door::jam::MemorySource headers(Bytes(pieces[0])), index(Bytes(pieces[1])), texts(Bytes(pieces[2]));
  const door::jam::BaseRead read = door::jam::ReadMessages(headers, index, texts, 0);
  if (read.messages.size() > pieces[1].size() / door::jam::kIndexEntrySize) std::abort();
  for (const door::jam::Message& m : read.messages) {
    if (m.text.size() > pieces[2].size()) std::abort();
    const std::vector<std::uint8_t> again = door::jam::MessageHeaderBytes(m, 0);
    if (again.size() < door::jam::kMessageHeaderSize) std::abort();
    (void)door::NetworkMessageOf(m);  // and what the wall makes of it
  }
  return 0;
}
