// A message handed over in the wall's spool and a batch journal, as a holder reads them; what
// reads must be written back as the same.  The input is tried as a whole file, and as the
// body of a file sealed with its right hash, so that the fields themselves are reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "door/wall_commit.h"

namespace {

std::string Sealed(std::string_view head, std::string_view body) {
  std::string out(head);
  out += body;
  const std::uint64_t hash = door::BytesHash(body);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((hash >> (8 * i)) & 0xFF));
  return out;
}

void Check(std::string_view bytes) {
  if (const auto request = door::DecodeRequest(bytes)) {
    if (door::DecodeRequest(door::EncodeRequest(*request)) != request) std::abort();
  }
  if (const auto journal = door::DecodeJournal(bytes)) {
    if (door::DecodeJournal(door::EncodeJournal(*journal)) != journal) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  Check(Sealed(std::string_view("PSREQ1\r\n\0\0\0\0\0\0\0\0", 16), bytes));
  Check(Sealed("PSBATCH1", bytes));
  return 0;
}
