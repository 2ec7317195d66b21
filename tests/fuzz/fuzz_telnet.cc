// The telnet decoder: whatever arrives, the caller's bytes, the replies and the window size
// are the same whether the input came whole or split at any point; neither data nor replies
// outgrow the input; a subnegotiation ends in time; and a request said twice is not answered
// twice, except by a refusal.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/line_telnet.h"

namespace {

using platform::line::TelnetDecoder;

struct Result {
  std::string data;
  std::string replies;
};

void Decode(TelnetDecoder& decoder, const std::uint8_t* bytes, std::size_t size, Result& out) {
  for (std::size_t i = 0; i < size; ++i) {
    platform::line::TelnetReply reply;
    if (auto b = platform::line::Feed(decoder, bytes[i], &reply)) out.data.push_back(static_cast<char>(*b));
    if (reply.length > 3) std::abort();
    out.replies.append(reply.bytes.begin(), reply.bytes.begin() + reply.length);
  }
}

void Decode(TelnetDecoder& decoder, const std::string& bytes, Result& out) {
  Decode(decoder, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
}

TelnetDecoder Opened() {
  TelnetDecoder decoder;
  std::array<std::uint8_t, platform::line::kOpeningLength> out{};
  platform::line::OpenNegotiation(decoder, out);
  return decoder;
}

bool SameWindow(const TelnetDecoder& a, const TelnetDecoder& b) {
  return a.windowReported == b.windowReported && a.windowRows == b.windowRows &&
         a.windowColumns == b.windowColumns;
}

// Whatever state the input left, a request said twice gets no answer the second time, unless
// it is refused again: the door never keeps an exchange going.
void RepeatIsQuiet(const TelnetDecoder& after, std::uint8_t option) {
  for (std::uint8_t verb = 251; verb >= 251 && verb <= 254; ++verb) {
    TelnetDecoder decoder = after;
    decoder.state = TelnetDecoder::State::kData;
    const std::string command{'\xff', static_cast<char>(verb), static_cast<char>(option)};
    Result first, second;
    Decode(decoder, command, first);
    Decode(decoder, command, second);
    const bool refusal = second.replies.size() == 3 && (second.replies[1] == '\xfe' || second.replies[1] == '\xfc');
    if (!second.replies.empty() && !(refusal && second.replies == first.replies)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TelnetDecoder whole = Opened();
  Result expected;
  Decode(whole, data, size, expected);
  if (expected.data.size() > size || expected.replies.size() > size) std::abort();
  if (size > 0) RepeatIsQuiet(whole, data[0]);
  // A run of plain data after the limit always comes through.
  const std::string tail(platform::line::kMaxSubnegotiation + 8, 'k');
  Result after;
  Decode(whole, tail, after);
  if (after.data.find("kkkkkkkk") == std::string::npos) std::abort();

  // Every point of a short input, and 8 points spread over a longer one.
  const std::size_t step = size <= 16 ? 1 : size / 8;
  for (std::size_t cut = 0; cut <= size; cut += step) {
    TelnetDecoder decoder = Opened();
    Result got;
    Decode(decoder, data, cut, got);
    Decode(decoder, data + cut, size - cut, got);
    if (got.data != expected.data || got.replies != expected.replies) std::abort();
    TelnetDecoder again = Opened();
    Result ignored;
    Decode(again, data, size, ignored);
    if (!SameWindow(decoder, again)) std::abort();
  }
  return 0;
}
