// The BIOS keyboard over the terminal's keys.  Codes of one key wait in a small queue (0 and a
// scan code, or a lone Esc and the key after it); the terminal is read only when it is empty,
// so unread keys stay with curses and the kernel.  When the terminal has none, a key of the
// attached console is taken.  Headless and without a console, no key ever arrives.
#include "platform/keyboard.h"

#include <algorithm>
#include <array>

#include "platform/console_socket.h"
#include "platform/keyboard_decode.h"
#include "platform/program.h"
#include "platform/terminal_view.h"
#include "platform/wait.h"

namespace platform::keyboard {
namespace {

struct KeyboardState {
  std::array<std::uint8_t, 4> codes{};
  std::size_t count = 0;
  bool queuedFromConsole = false;  // the codes waiting are a console's key
  bool lastFromConsole = false;
};
KeyboardState keys;

void Push(BiosKey key) {
  for (int i = 0; i < key.count && keys.count < keys.codes.size(); ++i) {
    keys.codes[keys.count++] = key.codes[static_cast<std::size_t>(i)];
  }
}

std::uint8_t Pop() {
  keys.lastFromConsole = keys.queuedFromConsole;
  std::uint8_t code = keys.codes[0];
  std::copy(keys.codes.begin() + 1, keys.codes.begin() + static_cast<long>(keys.count), keys.codes.begin());
  --keys.count;
  return code;
}

BiosKey Decode(const TerminalKey& key) {
  return key.named ? DecodeNamedKey(key.name) : DecodeCharacter(key.character);
}

// ESC with a character right behind it is Alt and that key; curses hands out a lone ESC only
// after its escape delay, so what follows at once was sent with it.
void TakeEscape() {
  auto next = ReadTerminalKey();
  if (next && !next->named) {
    if (std::uint8_t alt = AltScanCode(next->character); alt != 0) {
      Push(BiosKey{2, {0, alt}});
      return;
    }
  }
  Push(BiosKey{1, {27, 0}});
  if (next) Push(Decode(*next));
}

void TakeConsoleKey() {
  auto key = console_socket::TakeKey();
  if (!key) return;
  for (int i = 0; i < key->count; ++i) keys.codes[keys.count++] = key->codes[static_cast<std::size_t>(i)];
  keys.queuedFromConsole = true;
}

// Takes terminal keys until one gives codes or none is waiting, then a console's key.
void TakeTerminalKeys() {
  while (keys.count == 0) {
    auto key = ReadTerminalKey();
    if (!key) {
      TakeConsoleKey();
      return;
    }
    keys.queuedFromConsole = false;
    if (!key->named && key->character == 27) {
      TakeEscape();
    } else {
      Push(Decode(*key));
    }
  }
}

}  // namespace

bool KeyPressed() {
  TakeTerminalKeys();
  return keys.count > 0;
}

std::uint8_t ReadKey() {
  while (!KeyPressed()) {
    if (TerminationRequested()) Halt(0);
    WaitForLocalKey();
  }
  return Pop();
}

bool LastKeyFromConsole() { return keys.lastFromConsole; }

void Reset() { keys = KeyboardState{}; }

}  // namespace platform::keyboard
