// The caller's key decoder: bytes from the caller's line (a socket pair) turned into key
// codes.  A "zz" after the input ends any sequence it leaves open, so that no wait for a
// following byte is reached; every key must then come out and the line be drained, so that
// nothing of one input is left for the next.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/session/bbs_files.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/serial_link.h"
#include "platform/fossil.h"

namespace {

int peer = -1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 2048) return 0;  // the socket's buffer takes it in one write
  if (peer < 0) peer = fuzzing::OpenCallerLine();
  fuzzing::FreshSession();
  kit::session.KitStarted = true;
  kit::session.LocalMode = false;
  kit::session.exitInfo.Set(kit::ExitInfoRecord::minutesLeft, 60000);
  kit::keyboard = kit::KeyboardState{};
  kit::keyboard.MultitaskerPresent = true;
  kit::SetFossilPort(0);
  fuzzing::ToItsEnd([&] {
    kit::OpenFossil();
    std::string sent(reinterpret_cast<const char*>(data), size);
    sent += "zz";
    if (write(peer, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) std::abort();
    std::size_t codes = 0;
    // A pass that takes a sequence making no key finds no key while bytes still wait: those
    // are read too, or the next input would get them and more codes than its bytes make.
    while (kit::KeyAvailable() || kit::ByteWaiting() || platform::fossil::OutputPending()) {
      kit::ReadKeyWait();
      if (++codes > 2 * sent.size() + 2) std::abort();  // at most two codes a byte
    }
  });
  kit::CloseFossil();
  kit::SetFossilPort(kit::kNoFossilPort);
  return 0;
}
