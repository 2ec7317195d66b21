// The caller's line through the FOSSIL driver: a thin layer that tests for "no port" first.
#include "kit/terminal/serial_link.h"

#include "kit/session/bbs_files.h"
#include "kit/terminal/text_device.h"
#include "platform/fossil.h"
#include "platform/program.h"
#include "platform/wait.h"

namespace kit {
namespace {

struct LinkState {
  std::uint16_t port = kNoFossilPort;
};
LinkState link;

bool NoPort() { return link.port == kNoFossilPort; }

}  // namespace

void SetFossilPort(std::uint16_t port) { link.port = port; }
std::uint16_t FossilPort() { return link.port; }

std::string TryOpenFossil() {
  if (NoPort() || platform::fossil::Initialise(link.port) == platform::fossil::kDriverSignature) return {};
  link.port = kNoFossilPort;
  return "the line does not open";
}

void OpenFossil() {
  if (NoPort()) return;
  if (platform::fossil::Initialise(link.port) != platform::fossil::kDriverSignature) {
    StandardWriteLine("Unable to initialize fossil driver!!");
    platform::EchoEndingLine("Unable to initialize fossil driver!!");
    StandardWrite("\a\a\a");
    link.port = kNoFossilPort;
    platform::Halt(0);
  }
}

void CloseFossil() {
  if (!NoPort()) platform::fossil::Deinitialise(link.port);
}

std::uint16_t LineStatus() { return NoPort() ? 0 : platform::fossil::Status(link.port); }

void SendByte(std::uint8_t b) {
  if ((LineStatus() & platform::fossil::kCarrierDetect) == 0) return;
  if (session.LocalMode) return;
  if (!NoPort()) platform::fossil::Transmit(link.port, b);
}

void SendText(std::string_view text) {
  for (char c : text) SendByte(static_cast<std::uint8_t>(c));
}

std::uint8_t ReceiveByte() { return NoPort() ? 0 : platform::fossil::Receive(link.port); }

bool ByteWaiting() { return (LineStatus() & platform::fossil::kDataWaiting) != 0; }

bool CarrierPresent() { return (LineStatus() & platform::fossil::kCarrierDetect) != 0; }

// Waits while the carrier is there and output is left; the waits give the processor away
// and push the output on.  A request to end the door also ends the wait.
void WaitOutputDrained() {
  if (NoPort()) return;
  constexpr std::uint16_t kMask = platform::fossil::kOutputEmpty | platform::fossil::kCarrierDetect;
  while ((LineStatus() & kMask) == platform::fossil::kCarrierDetect) {
    if (platform::TerminationRequested()) return;
    platform::ReleaseTimeSlice();
  }
}

void PurgeOutput() {
  if (NoPort()) return;
  platform::fossil::PurgeOutput(link.port);
  if (session.modem.Get(ModemRecord::sendBreak)) {
    platform::fossil::SendBreak(link.port, true);
    platform::DelayMs(250);
    platform::fossil::SendBreak(link.port, false);
    platform::DelayMs(250);
  }
}

void SetDtr(bool on) {
  if (!NoPort()) platform::fossil::SetDtr(link.port, on);
}

}  // namespace kit
