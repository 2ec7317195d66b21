// The telnet decoder: whatever arrives, the caller's bytes are the same whether the input came
// whole or split at any point, never more than came in, and a subnegotiation ends in time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/line_telnet.h"

namespace {

void Decode(platform::line::TelnetDecoder& decoder, const std::uint8_t* data, std::size_t size,
            std::string& out) {
  for (std::size_t i = 0; i < size; ++i) {
    if (auto b = platform::line::Feed(decoder, data[i])) out.push_back(static_cast<char>(*b));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::line::TelnetDecoder whole;
  std::string expected;
  Decode(whole, data, size, expected);
  if (expected.size() > size) std::abort();
  // A run of plain data after the limit always comes through.
  const std::string tail(platform::line::kMaxSubnegotiation + 8, 'k');
  std::string after;
  Decode(whole, reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size(), after);
  if (after.find("kkkkkkkk") == std::string::npos) std::abort();

  // Every point of a short input, and 8 points spread over a longer one.
  const std::size_t step = size <= 16 ? 1 : size / 8;
  for (std::size_t cut = 0; cut <= size; cut += step) {
    platform::line::TelnetDecoder decoder;
    std::string got;
    Decode(decoder, data, cut, got);
    Decode(decoder, data + cut, size - cut, got);
    if (got != expected) std::abort();
  }
  return 0;
}
