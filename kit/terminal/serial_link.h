// The caller's line through the FOSSIL driver.  Port 255 means no port: every operation then
// does nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

constexpr std::uint16_t kNoFossilPort = 255;

void SetFossilPort(std::uint16_t port);
std::uint16_t FossilPort();
void OpenFossil();
void CloseFossil();
std::uint16_t LineStatus();
void SendByte(std::uint8_t b);
void SendText(std::string_view text);
std::uint8_t ReceiveByte();
bool ByteWaiting();
bool CarrierPresent();
void WaitOutputDrained();
void PurgeOutput();
void SetDtr(bool on);

}  // namespace kit
