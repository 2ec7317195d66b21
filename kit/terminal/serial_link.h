// The caller's line through the FOSSIL driver.  Port 255 means no port: every operation then
// does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fossil.h"

namespace kit {

constexpr std::uint16_t kNoFossilPort = 255;

struct LinkState {
  std::uint16_t port = kNoFossilPort;
  bool giveUpLogged = false;  // the driver gave the line up for taking no output, and we said so
  std::string putBack;        // caller bytes read ahead and given back, oldest first
  std::size_t putBackAt = 0;  // how many of putBack have been received again
};

void SetFossilPort(std::uint16_t port);
std::uint16_t FossilPort();
void OpenFossil();  // stops the door when the driver does not answer
// Opens the driver on the port: "" once it answers (or with no port), else why the line
// cannot be used, for the start-up to report; the port is then no port.
std::string TryOpenFossil();
void CloseFossil();
std::uint16_t LineStatus();
void SendByte(std::uint8_t b);
void SendText(std::string_view text);
std::uint8_t ReceiveByte();
bool ByteWaiting();
// Bytes read from the caller ahead of their time (typed while the terminal was being asked),
// to be received again before anything newer.
void PutBackReceived(std::string_view bytes);
bool CarrierPresent();
void WaitOutputDrained();
// See platform::fossil::EarlyInputWaiting: a caller's byte waits that came while output was
// on its way; and dropping those.
bool EarlyCallerByteWaiting();
void DropEarlyCallerInput();
void PushLineOutput();  // hands the driver's buffered output to the line now, not waiting
void PurgeOutput();
void SetDtr(bool on);

// A wait until the output has left: Pending while the carrier is there and output is left,
// Wait gives the processor away until it may have left.  A line that takes no output for a
// few seconds is given up (logged; the output is dropped and the carrier counts as lost).
class OutputDrain {
 public:
  bool Pending();
  void Wait();

 private:
  platform::fossil::OutputProgress progress_;
  unsigned attempt_ = 0;
};

}  // namespace kit
