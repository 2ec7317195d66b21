// Placeholder driver until the line arrives: no port answers.
#include "platform/fossil.h"

namespace platform::fossil {
std::uint16_t Initialise(std::uint16_t) { return 0; }
void Deinitialise(std::uint16_t) {}
std::uint16_t Status(std::uint16_t) { return 0; }
void Transmit(std::uint16_t, std::uint8_t) {}
std::uint8_t Receive(std::uint16_t) { return 0; }
void PurgeOutput(std::uint16_t) {}
void SendBreak(std::uint16_t, bool) {}
void SetDtr(std::uint16_t, bool) {}
int PollDescriptor() { return -1; }
bool OutputPending() { return false; }
void FlushTransmitBuffer() {}
bool LineIsStdio() { return false; }
int LineDescriptor() { return -1; }
}  // namespace platform::fossil
