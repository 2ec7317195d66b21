// Any bytes on a "+utf8" line: the decoder hands back no more bytes than it took in, and the
// encoder never puts a 255 into a glyph's UTF-8 form, which a telnet line would double.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/line_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::line::Utf8Decoder decoder;
  platform::line::Utf8Encoder encoder;
  std::size_t decoded = 0;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t out[platform::line::kMaxDecodedBytes];
    const int n = platform::line::DecodeUtf8(decoder, data[i], out);
    if (n < 0 || n > platform::line::kMaxDecodedBytes) std::abort();
    decoded += static_cast<std::size_t>(n);
    if (decoded > i + 1) std::abort();  // one "?" at most for each byte taken in

    std::uint8_t sent[platform::line::kMaxUtf8Bytes];
    const int m = platform::line::EncodeUtf8(encoder, data[i], sent);
    if (m < 1 || m > platform::line::kMaxUtf8Bytes) std::abort();
    for (int k = 0; k < m; ++k) {
      if (m > 1 && sent[k] == 0xFF) std::abort();  // a telnet line relies on it
    }
  }
  return 0;
}
