// The sysop's chat: bytes from the caller's line (a socket pair) typed into a chat, after a
// screen of the door's output.  The first byte chooses the caller's emulation.  With no
// sysop's keyboard the chat ends once every byte is taken; a "zz" after the input closes any
// sequence it leaves open.  Then the door's screen comes back on both sides.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "kit/console/chat.h"
#include "kit/console/watch.h"
#include "kit/session/bbs_files.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"
#include "platform/clock.h"

namespace {

int peer = -1;

void OpenLine() {
  peer = fuzzing::OpenCallerLine();
  // The caller reads all the time, as a terminal does: the chat's drain waits for that.
  std::thread([] {
    char buffer[65536];
    while (recv(peer, buffer, sizeof buffer, 0) > 0) {
    }
  }).detach();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 2048) return 0;  // the socket's buffer takes it in one write
  if (peer < 0) OpenLine();
  fuzzing::FreshSession();
  kit::session.KitStarted = true;
  kit::session.LocalMode = false;
  kit::session.AnsiEnabled = (data[0] & 1) != 0;
  kit::session.AvatarEnabled = (data[0] & 2) != 0;
  kit::session.exitInfo.Set(kit::ExitInfoRecord::minutesLeft, 60000);
  kit::session.exitInfo.Set(kit::ExitInfoRecord::statusPage, (data[0] & 4) != 0 ? 10 : 1);
  // The chat's drain and its closing pause wait for real, with ticks running fast and the
  // caller's time frozen so that the watch ends nothing.
  platform::SetClockForTest(fuzzing::FixedNow, fuzzing::FastTicks);
  kit::watch = kit::WatchState{};
  kit::watch.TimeFrozen = true;
  kit::watch.IdleCounting = false;
  kit::keyboard = kit::KeyboardState{};
  kit::keyboard.MultitaskerPresent = true;
  kit::SetFossilPort(0);
  fuzzing::ToItsEnd([&] {
    kit::OpenFossil();
    kit::BindDoorChannels();
    kit::StandardWrite("\x1b[2J\x1b[1;33mThe door's screen\r\n\x1b[44m  in colour \x1b[0m\r\n");
    std::string sent(reinterpret_cast<const char*>(data + 1), size - 1);
    sent += "zz";
    if (write(peer, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) std::abort();
    kit::SysopChat();
    if (kit::chat.active) std::abort();
  });
  kit::RestoreStandardChannels();
  kit::CloseFossil();
  kit::SetFossilPort(kit::kNoFossilPort);
  return 0;
}
