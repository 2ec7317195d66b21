// The telnet side of a line: what a "+telnet" line does to the bytes that cross it.
//
// Input goes through TelnetDecoder, a state machine fed one byte at a time that hands back the
// caller's data byte, if the byte completed one: IAC IAC is a data 255; option negotiation
// (IAC WILL/WONT/DO/DONT x), subnegotiation (IAC SB ... IAC SE) and every other command are
// taken out; CR NUL and CR LF arrive as CR.  Negotiation is not answered: the BBS set the
// session up before the door started, and a late reply to the BBS's own requests, answered
// again here, would contradict what the BBS agreed.  A subnegotiation longer than
// kMaxSubnegotiation bytes is taken as broken and ended, so that a client that never sends
// IAC SE cannot swallow everything typed after it.  The decoder keeps no buffer and does no I/O.
//
// Output: a data 255 is sent as IAC IAC.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::line {

constexpr std::uint8_t kIac = 255;
// Far above what terminal type, window size or environment subnegotiations need.
constexpr std::uint16_t kMaxSubnegotiation = 512;

struct TelnetDecoder {
  enum class State : std::uint8_t {
    kData,        // plain data
    kAfterCr,     // a CR was passed on; a NUL or LF right after it is dropped
    kCommand,     // after IAC
    kOption,      // after IAC WILL/WONT/DO/DONT: the option byte follows
    kSub,         // inside IAC SB ..., up to IAC SE
    kSubCommand,  // after IAC inside a subnegotiation
  };
  State state = State::kData;
  std::uint16_t subLength = 0;  // bytes taken inside the current subnegotiation
};

// Feeds one received byte; answers the data byte it yields, if any.
std::optional<std::uint8_t> Feed(TelnetDecoder& decoder, std::uint8_t b);

// Encodes one data byte for the line into out (room for 2); answers the number of bytes.
inline int EncodeTelnet(std::uint8_t b, std::uint8_t* out) {
  out[0] = b;
  if (b != kIac) return 1;
  out[1] = kIac;
  return 2;
}

}  // namespace platform::line
