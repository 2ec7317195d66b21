// Placeholder waits until the line and the terminal view arrive.
#include "platform/wait.h"

#include <chrono>
#include <thread>

namespace platform {
void ReleaseTimeSlice() { std::this_thread::sleep_for(std::chrono::milliseconds(55)); }
void DelayMs(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
}  // namespace platform
