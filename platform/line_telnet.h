// The telnet side of a line: what a "+telnet" line does to the bytes that cross it.
//
// Input goes through TelnetDecoder, a state machine fed one byte at a time that hands back the
// caller's data byte, if the byte completed one: IAC IAC is a data 255; option negotiation
// (IAC WILL/WONT/DO/DONT x), subnegotiation (IAC SB ... IAC SE) and every other command are
// taken out; CR NUL and CR LF arrive as CR.  A subnegotiation longer than kMaxSubnegotiation
// bytes is taken as broken and ended, so that a client that never sends IAC SE cannot swallow
// everything typed after it.
//
// Negotiation: when the line opens, the door asks for character mode as BBSes do (it echoes
// and suppresses go-ahead, and asks the client to suppress go-ahead too), for 8-bit data both
// ways (BINARY, so that code page 437 passes) and for the client's window size (NAWS).  Every
// request of the client is answered after RFC 1143: options the door does not do are refused,
// a request that changes nothing gets no answer, so that two sides can never loop.  The door
// never changes its mind about an option, so the states "want no" and the queue of RFC 1143
// never arise.  A client that is asked again for what it already agreed (a BBS may have asked
// before the door started) stays silent, as the RFC has it.
//
// The decoder keeps no buffer and does no I/O: a reply that a byte calls for is handed back
// through TelnetReply for the driver to send.
//
// Output: a data 255 is sent as IAC IAC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform::line {

constexpr std::uint8_t kIac = 255;
// Far above what terminal type, window size or environment subnegotiations need.
constexpr std::uint16_t kMaxSubnegotiation = 512;

constexpr std::uint8_t kOptionBinary = 0;
constexpr std::uint8_t kOptionEcho = 1;
constexpr std::uint8_t kOptionSuppressGoAhead = 3;
constexpr std::uint8_t kOptionWindowSize = 31;  // NAWS

// One side of one option.  kWantYes: the door asked and has no answer yet.
enum class OptionState : std::uint8_t { kNo, kYes, kWantYes };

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
  std::uint8_t verb = 0;        // the WILL/WONT/DO/DONT before the option byte
  std::uint16_t subLength = 0;  // bytes taken inside the current subnegotiation
  // The start of the current subnegotiation: its option and up to four parameter bytes (IAC
  // IAC counted once); subCount above that size marks it too long or malformed.
  std::array<std::uint8_t, 5> sub{};
  std::uint8_t subCount = 0;

  std::array<OptionState, 256> door{};    // what the door does (the client's DO and DONT)
  std::array<OptionState, 256> client{};  // what the client does (its WILL and WONT)
  bool windowReported = false;
  std::uint16_t windowColumns = 0;  // as the client reported them; 0 is "unknown"
  std::uint16_t windowRows = 0;
};

// IAC and a verb and an option: what one received byte may call for.
struct TelnetReply {
  std::array<std::uint8_t, 3> bytes{};
  std::uint8_t length = 0;
};

// Feeds one received byte; answers the data byte it yields, if any.  A reply that the byte
// calls for is put into *reply (length 0 when none); without one, it is not sent.
std::optional<std::uint8_t> Feed(TelnetDecoder& decoder, std::uint8_t b, TelnetReply* reply = nullptr);

// A line whose BBS has negotiated with the client before the door started (a DOOR32.SYS
// telnet socket): the door asks for nothing, and takes what BBSes agree on (the door echoes,
// no go-ahead, 8-bit data) as agreed, so that a repeated request of the client gets no answer.
// The window size stays unknown.
void AssumeHostAgreed(TelnetDecoder& decoder);

// The door's requests when it opens the line, marked as asked in the decoder; kOpeningLength
// bytes go into out.
constexpr std::size_t kOpeningLength = 18;
void OpenNegotiation(TelnetDecoder& decoder, std::array<std::uint8_t, kOpeningLength>& out);

// Whether the client's window size is known or will not come: reported, refused, or never
// asked for.
bool WindowSizeSettled(const TelnetDecoder& decoder);

// Encodes one data byte for the line into out (room for 2); answers the number of bytes.
inline int EncodeTelnet(std::uint8_t b, std::uint8_t* out) {
  out[0] = b;
  if (b != kIac) return 1;
  out[1] = kIac;
  return 2;
}

}  // namespace platform::line
