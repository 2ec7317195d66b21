// The telnet input decoder: one switch over the state, one byte at a time.
#include "platform/line_telnet.h"

namespace platform::line {
namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kNul = 0;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kDont = 254;

using State = TelnetDecoder::State;

std::optional<std::uint8_t> Data(TelnetDecoder& decoder, std::uint8_t b) {
  if (b == kIac) {
    decoder.state = State::kCommand;
    return std::nullopt;
  }
  decoder.state = b == kCr ? State::kAfterCr : State::kData;
  return b;
}

std::optional<std::uint8_t> Command(TelnetDecoder& decoder, std::uint8_t b) {
  if (b == kIac) {
    decoder.state = State::kData;
    return kIac;
  }
  if (b >= kWill && b <= kDont) {
    decoder.state = State::kOption;
  } else if (b == kSb) {
    decoder.state = State::kSub;
    decoder.subLength = 0;
  } else {
    decoder.state = State::kData;  // NOP, GA, AYT, a stray SE, ...: nothing for the door
  }
  return std::nullopt;
}

// Counts a byte taken inside a subnegotiation; past the limit the line is back to data.
std::optional<std::uint8_t> Inside(TelnetDecoder& decoder) {
  if (++decoder.subLength >= kMaxSubnegotiation) decoder.state = State::kData;
  return std::nullopt;
}

}  // namespace

std::optional<std::uint8_t> Feed(TelnetDecoder& decoder, std::uint8_t b) {
  switch (decoder.state) {
    case State::kData:
      return Data(decoder, b);
    case State::kAfterCr:
      if (b == kNul || b == kLf) {
        decoder.state = State::kData;
        return std::nullopt;
      }
      return Data(decoder, b);
    case State::kCommand:
      return Command(decoder, b);
    case State::kOption:
      decoder.state = State::kData;
      return std::nullopt;
    case State::kSub:
      decoder.state = b == kIac ? State::kSubCommand : State::kSub;
      return Inside(decoder);
    case State::kSubCommand:
      // IAC SE ends the subnegotiation; IAC IAC is a 255 inside it; anything else is malformed
      // and is taken as still inside, so that its parameters never reach the door.
      if (b == kSe) {
        decoder.state = State::kData;
        return std::nullopt;
      }
      decoder.state = State::kSub;
      return Inside(decoder);
  }
  return std::nullopt;
}

}  // namespace platform::line
