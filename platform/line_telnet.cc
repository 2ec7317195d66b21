// The telnet input decoder: one switch over the state, one byte at a time; option requests
// answered from a table of what the door takes part in.
#include "platform/line_telnet.h"

#include <algorithm>

namespace platform::line {
namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kNul = 0;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kDont = 254;

// What each side may do, and the opening requests (door side with WILL, client side with DO):
// the door echoes, suppresses go-ahead and sends 8-bit data; the client suppresses go-ahead,
// sends 8-bit data and reports its window size.
constexpr std::array<std::uint8_t, 3> kAskDoor = {kOptionEcho, kOptionSuppressGoAhead, kOptionBinary};
constexpr std::array<std::uint8_t, 3> kAskClient = {kOptionSuppressGoAhead, kOptionBinary, kOptionWindowSize};

using State = TelnetDecoder::State;

template <typename Options>
bool Allowed(const Options& options, std::uint8_t option) {
  return std::find(options.begin(), options.end(), option) != options.end();
}

void Say(TelnetReply* reply, std::uint8_t verb, std::uint8_t option) {
  if (reply != nullptr) *reply = TelnetReply{{kIac, verb, option}, 3};
}

// A request or answer of the client about one side of an option, after RFC 1143.  `on` is
// WILL or DO; `yes` and `no` are the door's answers that agree or refuse (DO/DONT for the
// client's side, WILL/WONT for the door's).
void Negotiate(OptionState& state, bool allowed, bool on, std::uint8_t yes, std::uint8_t no,
               std::uint8_t option, TelnetReply* reply) {
  switch (state) {
    case OptionState::kNo:
      if (!on) return;  // already off
      if (allowed) {
        state = OptionState::kYes;
        Say(reply, yes, option);
      } else {
        Say(reply, no, option);
      }
      return;
    case OptionState::kYes:
      if (on) return;  // already on: an answer would start a loop
      state = OptionState::kNo;
      Say(reply, no, option);  // the client turns it off: agreed
      return;
    case OptionState::kWantYes:
      state = on ? OptionState::kYes : OptionState::kNo;  // the answer to the door's request
      return;
  }
}

void OptionByte(TelnetDecoder& decoder, std::uint8_t option, TelnetReply* reply) {
  const std::uint8_t verb = decoder.verb;
  if (verb == kWill || verb == kWont) {
    Negotiate(decoder.client[option], Allowed(kAskClient, option), verb == kWill, kDo, kDont,
              option, reply);
  } else {
    Negotiate(decoder.door[option], Allowed(kAskDoor, option), verb == kDo, kWill, kWont,
              option, reply);
  }
}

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
    decoder.verb = b;
  } else if (b == kSb) {
    decoder.state = State::kSub;
    decoder.subLength = 0;
    decoder.subCount = 0;
  } else {
    decoder.state = State::kData;  // NOP, GA, AYT, a stray SE, ...: nothing for the door
  }
  return std::nullopt;
}

// Keeps a byte of the subnegotiation's start; one more than fits marks it as too long.
void KeepSubByte(TelnetDecoder& decoder, std::uint8_t b) {
  if (decoder.subCount < decoder.sub.size()) decoder.sub[decoder.subCount] = b;
  if (decoder.subCount <= decoder.sub.size()) ++decoder.subCount;
}

// A subnegotiation has ended with IAC SE: a window size of exactly four bytes is taken.
void EndSub(TelnetDecoder& decoder) {
  if (decoder.subCount != decoder.sub.size() || decoder.sub[0] != kOptionWindowSize) return;
  decoder.windowColumns = static_cast<std::uint16_t>(decoder.sub[1] << 8 | decoder.sub[2]);
  decoder.windowRows = static_cast<std::uint16_t>(decoder.sub[3] << 8 | decoder.sub[4]);
  decoder.windowReported = true;
}

// Counts a byte taken inside a subnegotiation; past the limit the line is back to data.
std::optional<std::uint8_t> Inside(TelnetDecoder& decoder) {
  if (++decoder.subLength >= kMaxSubnegotiation) decoder.state = State::kData;
  return std::nullopt;
}

}  // namespace

std::optional<std::uint8_t> Feed(TelnetDecoder& decoder, std::uint8_t b, TelnetReply* reply) {
  if (reply != nullptr) reply->length = 0;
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
      OptionByte(decoder, b, reply);
      return std::nullopt;
    case State::kSub:
      if (b == kIac) {
        decoder.state = State::kSubCommand;
      } else {
        KeepSubByte(decoder, b);
      }
      return Inside(decoder);
    case State::kSubCommand:
      // IAC SE ends the subnegotiation; IAC IAC is a 255 inside it; anything else is malformed
      // and is taken as still inside, so that its parameters never reach the door.
      if (b == kSe) {
        decoder.state = State::kData;
        EndSub(decoder);
        return std::nullopt;
      }
      if (b == kIac) {
        KeepSubByte(decoder, b);
      } else {
        decoder.subCount = static_cast<std::uint8_t>(decoder.sub.size() + 1);
      }
      decoder.state = State::kSub;
      return Inside(decoder);
  }
  return std::nullopt;
}

void OpenNegotiation(TelnetDecoder& decoder, std::array<std::uint8_t, kOpeningLength>& out) {
  std::size_t n = 0;
  auto ask = [&](std::array<OptionState, 256>& side, std::uint8_t verb, std::uint8_t option) {
    if (side[option] == OptionState::kNo) side[option] = OptionState::kWantYes;  // else agreed
    out[n++] = kIac;
    out[n++] = verb;
    out[n++] = option;
  };
  for (std::uint8_t option : kAskDoor) ask(decoder.door, kWill, option);
  for (std::uint8_t option : kAskClient) ask(decoder.client, kDo, option);
}

void AssumeHostAgreed(TelnetDecoder& decoder) {
  for (std::uint8_t option : kAskDoor) decoder.door[option] = OptionState::kYes;
  for (std::uint8_t option : kAskClient) {
    if (option != kOptionWindowSize) decoder.client[option] = OptionState::kYes;
  }
}

bool WindowSizeSettled(const TelnetDecoder& decoder) {
  return decoder.windowReported || decoder.client[kOptionWindowSize] == OptionState::kNo;
}

}  // namespace platform::line
