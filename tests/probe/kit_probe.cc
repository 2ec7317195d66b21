// A small door on the kit, for end-to-end tests of the caller's line before the door's own
// flow can be driven: it starts the kit, optionally sends a long text (PROBE_SEND bytes, noting
// the line's write calls for it), the text PROBE_SAY and the display file PROBE_SHOW (paged, with
// the "more" prompt), then writes every key code it reads to
// the file named by PROBE_OUT and on its local screen (with PROBE_ECHO set, through the door's
// output, so the caller sees it too), and stops at "q" or when the carrier is gone.  Like the
// door, it moves the two time hot keys off the arrow keys; PROBE_NO_HOT_KEYS=1 empties the
// hot-key table instead.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/console/hot_keys.h"
#include "kit/session/bbs_files.h"
#include "kit/session/startup.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/line_input.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"
#include "kit/util/text.h"
#include "platform/clock.h"
#include "platform/fossil.h"
#include "platform/program.h"
#include "platform/screen.h"

namespace {

void Note(const std::string& line) {
  const char* path = std::getenv("PROBE_OUT");
  if (path == nullptr) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

void MoveTimeKeys() {
  using kit::HotKeyTable;
  namespace scan = kit::scan;
  if (const char* none = std::getenv("PROBE_NO_HOT_KEYS"); none != nullptr && *none == '1') {
    HotKeyTable.fill(nullptr);
    return;
  }
  HotKeyTable[scan::kCtrlPgUp] = HotKeyTable[scan::kUp];
  HotKeyTable[scan::kCtrlPgDn] = HotKeyTable[scan::kDown];
  HotKeyTable[scan::kUp] = nullptr;
  HotKeyTable[scan::kDown] = nullptr;
}

// The kit's watch ends the probe when the line goes: note it on the way out.
void ProbeShutDown() {
  if (kit::session.KitStarted && !kit::session.LocalMode && !kit::CarrierPresent()) {
    Note("carrier lost");
  }
  kit::KitShutDown();
}

void Probe() {
  kit::DetectMultitasker();
  kit::KitInitialise();
  platform::RegisterExitStep(ProbeShutDown);
  kit::KitStartUp();
  MoveTimeKeys();
  Note("started");
  if (const char* say = std::getenv("PROBE_SAY")) {  // a text for the caller, as it is
    kit::SendText(say);
    kit::WaitOutputDrained();
  }
  if (const char* show = std::getenv("PROBE_SHOW")) {  // a display file, paged
    kit::DisplayFile(show, "", true);
    Note("shown");
  }
  if (const char* send = std::getenv("PROBE_SEND")) {
    // The line's clock stands still during the send, so that the count of writes shows the
    // buffering alone and not how often a busy machine let 5 ms pass between two bytes.
    static std::int64_t frozenNs;
    frozenNs = platform::MonotonicNs();
    platform::SetMonotonicClockForTest([]() -> std::int64_t { return frozenNs; });
    const long total = std::atol(send);
    std::string chunk;
    for (int i = 0; i < 1024; ++i) chunk += static_cast<char>('A' + i % 26);
    for (long sent = 0; sent < total; sent += static_cast<long>(chunk.size())) kit::SendText(chunk);
    kit::WaitOutputDrained();
    platform::SetMonotonicClockForTest(nullptr);
    Note("writes " + std::to_string(platform::fossil::LineWriteCalls()));
  }
  for (;;) {
    if (kit::KeyAvailable()) {
      const std::uint8_t code = kit::ReadKeyWait();
      Note("key " + kit::HexByte(code));
      if (std::getenv("PROBE_ECHO") != nullptr) {
        kit::StandardWriteLine("key " + kit::HexByte(code));
      } else {
        platform::console::WriteLine("key " + kit::HexByte(code));
      }
      if (code == 'q') platform::Halt(0);
    } else {
      kit::ReleaseTimeSlice();
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return platform::RunProgram(argc, argv, Probe); }
