// The merged key stream and the poll.
#include "kit/terminal/keyboard_input.h"

#include <array>
#include <utility>

#include "kit/console/hot_keys.h"
#include "kit/console/status_line.h"
#include "kit/console/watch.h"
#include "kit/session/bbs_files.h"
#include "kit/terminal/line_input.h"
#include "kit/terminal/serial_link.h"
#include "platform/clock.h"
#include "platform/console_socket.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/wait.h"

namespace kit {

KeyboardState keyboard;

namespace {

constexpr std::uint8_t kF1 = 0x3B, kF7 = 0x41, kF8 = 0x42, kF9 = 0x43, kF10 = 0x44;
constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kAltJ = 0x24;  // the DOS shell

constexpr char kNoShellOverConsole[] =
    "Alt-J: no DOS shell over the console; it needs the node's own terminal.";

// Control bytes from the caller that stand for extended keys.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 7> kCallerControlKeys{{
    {1, 0x73},    // Ctrl-A: Ctrl-Left
    {3, 0x51},    // Ctrl-C: PgDn
    {6, 0x74},    // Ctrl-F: Ctrl-Right
    {7, 0x53},    // Ctrl-G: Del
    {18, 0x49},   // Ctrl-R: PgUp
    {22, 0x52},   // Ctrl-V: Ins
    {127, 0x53},  // DEL: Del
}};

// Final bytes of the caller's ESC "[" cursor sequences.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 6> kCursorFinals{{
    {'A', 0x48}, {'B', 0x50}, {'C', 0x4D}, {'D', 0x4B}, {'H', 0x47}, {'K', 0x4F},
}};

std::string Extended(std::uint8_t scan) { return {'\0', static_cast<char>(scan)}; }

// A hot key's own output must not be stopped by, nor mark, a display's stop set.
void RunHotKey(HotKeyHandler handler) {
  std::string stopKeys = std::move(lineInput.StopKeys);
  lineInput.StopKeys.clear();
  keyboard.HotKeysEnabled = false;
  handler();
  keyboard.HotKeysEnabled = true;
  lineInput.StopKeys = std::move(stopKeys);
}

void TakeLocalKey() {
  if (!platform::keyboard::KeyPressed() || keyboard.LocalKeyBuffer.size() >= kKeyBufferRoom) return;
  const std::uint8_t code = platform::keyboard::ReadKey();
  if (code != 0) {
    keyboard.LocalKeyBuffer += static_cast<char>(code);
    return;
  }
  const std::uint8_t scan = platform::keyboard::ReadKey();
  if ((scan >= kF1 && scan <= kF7) || scan == kF10) {
    ShowStatusPage(scan - 0x3A, true);
    return;
  }
  const HotKeyHandler handler = scan < kHotKeyCount ? HotKeyTable[scan] : nullptr;
  // A shell started for a console would run on the door's own standard input and output,
  // which may be the caller's line: the console is told no instead.
  if (handler != nullptr && keyboard.HotKeysEnabled && scan == kAltJ &&
      platform::keyboard::LastKeyFromConsole()) {
    platform::console_socket::Notice(kNoShellOverConsole);
    return;
  }
  if (handler != nullptr && keyboard.HotKeysEnabled) {
    RunHotKey(handler);
  } else if (scan != kF8 && scan != kF9) {
    keyboard.LocalKeyBuffer += Extended(scan);
  }
  if (scan == kF8 || scan == kF9) ShowStatusPage(scan - 0x3A, true);
}

// A NUL from the caller carries the next byte with it, when one comes soon.
void TakeNulPair() {
  for (int ask = 0; ask < 255; ++ask) {
    if (ByteWaiting()) {
      keyboard.RemoteKeyBuffer += '\0';
      keyboard.RemoteKeyBuffer += static_cast<char>(ReceiveByte());
      return;
    }
    if (ask % 16 == 15) platform::DelayMs(1);
  }
}

void TakeEscape() {
  bool more = false;
  for (int i = 0; i < 10 && !(more = ByteWaiting()); ++i) platform::DelayMs(10);
  if (!more) {
    keyboard.RemoteKeyBuffer += static_cast<char>(kEsc);
    return;
  }
  const std::uint8_t next = ReceiveByte();
  if (next != '[') {
    keyboard.RemoteKeyBuffer += static_cast<char>(kEsc);
    keyboard.RemoteKeyBuffer += static_cast<char>(next);
    return;
  }
  // The final byte may take as long as it takes; the watch keeps the call honest meanwhile,
  // and a line that is gone leaves the two bytes as they came.
  for (;;) {
    WatchTimeAndCarrier();
    if (platform::TerminationRequested()) platform::Halt(0);
    if (ByteWaiting()) break;
    if (!CarrierPresent()) {
      keyboard.RemoteKeyBuffer += "\x1b[";
      return;
    }
    ReleaseTimeSlice();
  }
  keyboard.RemoteKeyBuffer += TranslateCursorFinal(ReceiveByte());
}

void TakeCallerByte() {
  if (session.LocalMode || keyboard.RemoteKeyBuffer.size() >= kKeyBufferRoom || !ByteWaiting()) return;
  const std::uint8_t b = ReceiveByte();
  if (b == 0) {
    TakeNulPair();
  } else if (b == kEsc) {
    TakeEscape();
  } else {
    keyboard.RemoteKeyBuffer += TranslateCallerByte(b);
  }
}

// A door waiting for a key sleeps until input comes, the line goes or 750 ms pass: the
// watches count the ticks between two polls, so they lose nothing by the longer sleep, and a
// lost carrier that no descriptor reports (a serial port's DCD) is still seen within a second.
void IdleWait() {
  constexpr unsigned kIdleWaitMs = 750;
  if (keyboard.MultitaskerPresent) platform::WaitForInput(kIdleWaitMs);
}

char TakeFront(std::string& buffer) {
  const char c = buffer.front();
  buffer.erase(0, 1);
  return c;
}

}  // namespace

std::string TranslateCallerByte(std::uint8_t b) {
  for (const auto& [control, scan] : kCallerControlKeys) {
    if (b == control) return Extended(scan);
  }
  return std::string(1, static_cast<char>(b));
}

std::string TranslateCursorFinal(std::uint8_t final) {
  for (const auto& [letter, scan] : kCursorFinals) {
    if (final == letter) return Extended(scan);
  }
  return {static_cast<char>(kEsc), '[', static_cast<char>(final)};
}

void DetectMultitasker() {
  // Linux is the multitasker: waits block in poll() and the screen memory is the platform's.
  keyboard.ScreenSegment = 0xB800;
  keyboard.MultitaskerPresent = true;
}

bool KeyAvailable() {
  if (!session.KitStarted) return platform::keyboard::KeyPressed();
  if (platform::TerminationRequested()) platform::Halt(0);
  WatchTimeAndCarrier();
  TakeLocalKey();
  TakeCallerByte();
  const bool available = !keyboard.LocalKeyBuffer.empty() || !keyboard.RemoteKeyBuffer.empty();
  if (available) ResetIdleCounters();
  CheckInactivity();
  return available;
}

std::uint8_t ReadKeyWait() {
  if (!session.KitStarted) return platform::keyboard::ReadKey();
  while (!KeyAvailable()) IdleWait();
  std::string& remote = keyboard.RemoteKeyBuffer;
  if ((keyboard.RemotePairPending && !remote.empty()) || keyboard.LocalKeyBuffer.empty()) {
    const bool pairFollows = remote.size() > 1;
    const char c = TakeFront(remote);
    keyboard.RemotePairPending = c == '\0' && pairFollows;
    keyboard.LastKeyLocal = false;
    return static_cast<std::uint8_t>(c);
  }
  keyboard.LastKeyLocal = true;
  return static_cast<std::uint8_t>(TakeFront(keyboard.LocalKeyBuffer));
}

void FlushKeys() {
  while (KeyAvailable()) ReadKeyWait();
}

std::uint8_t WaitForKeyIn(std::string_view accepted) {
  for (;;) {
    const std::uint8_t code = ReadKeyWait();
    if (code == 0) ReadKeyWait();  // an extended key counts as its 0
    if (accepted.find(static_cast<char>(code)) != std::string_view::npos) return code;
  }
}

void PauseMs(std::uint16_t milliseconds) {
  if (!session.KitStarted) {
    platform::DelayMs(milliseconds);
    return;
  }
  const std::uint16_t ticks = static_cast<std::uint16_t>(static_cast<std::uint16_t>(milliseconds + 27) / 55);
  const std::uint32_t start = platform::TickCount();
  auto passed = [start] {
    const std::uint32_t now = platform::TickCount();
    return now >= start ? now - start : now + platform::kTicksPerDay - start;
  };
  while (passed() < ticks) {
    KeyAvailable();
    ReleaseTimeSlice();
  }
}

void ReleaseTimeSlice() {
  if (keyboard.MultitaskerPresent) platform::ReleaseTimeSlice();
}

}  // namespace kit
