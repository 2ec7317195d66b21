// A small door on the kit, for end-to-end tests of the caller's line before the door's own
// flow can be driven: it starts the kit, optionally sends a long text (PROBE_SEND bytes, noting
// the line's write calls for it) and the text PROBE_SAY, then writes every key code it reads to
// the file named by PROBE_OUT, and stops at "q" or when the carrier is gone.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/session/bbs_files.h"
#include "kit/session/startup.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/serial_link.h"
#include "kit/util/text.h"
#include "platform/fossil.h"
#include "platform/program.h"

namespace {

void Note(const std::string& line) {
  const char* path = std::getenv("PROBE_OUT");
  if (path == nullptr) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

void Probe() {
  kit::DetectMultitasker();
  kit::KitInitialise();
  kit::KitStartUp();
  Note("started");
  if (const char* say = std::getenv("PROBE_SAY")) {  // a text for the caller, as it is
    kit::SendText(say);
    kit::WaitOutputDrained();
  }
  if (const char* send = std::getenv("PROBE_SEND")) {
    // The line's clock stands still during the send, so that the count of writes shows the
    // buffering alone and not how often a busy machine let 5 ms pass between two bytes.
    platform::fossil::SetLineClockForTest([]() -> std::int64_t { return 0; });
    const long total = std::atol(send);
    std::string chunk;
    for (int i = 0; i < 1024; ++i) chunk += static_cast<char>('A' + i % 26);
    for (long sent = 0; sent < total; sent += static_cast<long>(chunk.size())) kit::SendText(chunk);
    kit::WaitOutputDrained();
    platform::fossil::SetLineClockForTest(nullptr);
    Note("writes " + std::to_string(platform::fossil::LineWriteCalls()));
  }
  for (;;) {
    if (kit::KeyAvailable()) {
      const std::uint8_t code = kit::ReadKeyWait();
      Note("key " + kit::HexByte(code));
      if (code == 'q') platform::Halt(0);
    } else if (!kit::session.LocalMode && !kit::CarrierPresent()) {
      Note("carrier lost");
      platform::Halt(0);
    } else {
      kit::ReleaseTimeSlice();
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return platform::RunProgram(argc, argv, Probe); }
