// Placeholder until the line arrives: no port.
#include "kit/terminal/serial_link.h"

namespace kit {
namespace {
std::uint16_t port = kNoFossilPort;
}
void SetFossilPort(std::uint16_t p) { port = p; }
std::uint16_t FossilPort() { return port; }
void OpenFossil() {}
void CloseFossil() {}
std::uint16_t LineStatus() { return 0; }
void SendByte(std::uint8_t) {}
void SendText(std::string_view) {}
std::uint8_t ReceiveByte() { return 0; }
bool ByteWaiting() { return false; }
bool CarrierPresent() { return false; }
void WaitOutputDrained() {}
void PurgeOutput() {}
void SetDtr(bool) {}
}  // namespace kit
