// The merged key stream and the poll.
#include "kit/terminal/keyboard_input.h"

#include <array>
#include <optional>
#include <utility>

#include "kit/console/hot_keys.h"
#include "kit/console/status_line.h"
#include "kit/console/watch.h"
#include "kit/session/bbs_files.h"
#include "kit/session/run.h"
#include "kit/terminal/line_input.h"
#include "kit/terminal/serial_link.h"
#include "kit/util/control_codes.h"
#include "platform/clock.h"
#include "platform/console_socket.h"
#include "platform/keyboard.h"
#include "platform/keyboard_decode.h"
#include "platform/program.h"
#include "platform/wait.h"

namespace kit {

KeyboardState& keyboard = theRun.underWay.keyboard;

namespace {

constexpr std::uint8_t kF1 = 0x3B, kF7 = 0x41, kF8 = 0x42, kF9 = 0x43, kF10 = 0x44;
constexpr std::uint8_t kAltJ = 0x24;  // the DOS shell

constexpr char kNoShellOverConsole[] =
    "Alt-J: no DOS shell over the console; it needs the node's own terminal.";

// Control bytes from the caller that stand for extended keys.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 6> kCallerControlKeys{{
    {1, 0x73},    // Ctrl-A: Ctrl-Left
    {3, 0x51},    // Ctrl-C: PgDn
    {6, 0x74},    // Ctrl-F: Ctrl-Right
    {7, 0x53},    // Ctrl-G: Del
    {18, 0x49},   // Ctrl-R: PgUp
    {22, 0x52},   // Ctrl-V: Ins
}};
// DEL (127) is what the Backspace key of most of today's terminals sends, and the BBSes that
// start the door pass it on as it came: it is Backspace here, unless the caller's terminal is
// a CTerm-type one, whose Backspace sends 8 and whose Delete key sends 127 (kDel, kBackspace).
constexpr std::uint8_t kDelScan = 0x53;

// Final bytes of the caller's ESC "[" sequences without parameters: the cursor keys, and the
// editing keys of CTerm-type terminals (Insert, PgUp, PgDn), Shift-Tab and keypad 5.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 13> kCursorFinals{{
    {'A', 0x48}, {'B', 0x50}, {'C', 0x4D}, {'D', 0x4B}, {'H', 0x47}, {'K', 0x4F}, {'F', 0x4F},
    {'@', 0x52}, {'V', 0x49}, {'U', 0x51}, {'Z', 0x0F}, {'G', 0x4C}, {'E', 0x4C},
}};

// The keys of xterm-like terminals, by the curses names of the local keyboard's table so that
// a caller's key gives the very codes of the sysop's.
struct TerminalKey {
  std::uint8_t code;       // the final byte, or the number before "~"
  std::string_view plain;  // the key's curses name
  std::string_view stem;   // with Ctrl or Alt its name is "k", the stem and 5 or 3
};
constexpr TerminalKey kLetterKeys[] = {
    {'A', "KEY_UP", "UP"},   {'B', "KEY_DOWN", "DN"}, {'C', "KEY_RIGHT", "RIT"},
    {'D', "KEY_LEFT", "LFT"}, {'H', "KEY_HOME", "HOM"}, {'F', "KEY_END", "END"},
};
constexpr TerminalKey kTildeKeys[] = {
    {1, "KEY_HOME", "HOM"}, {2, "KEY_IC", "IC"},     {3, "KEY_DC", "DC"},   {4, "KEY_END", "END"},
    {5, "KEY_PPAGE", "PRV"}, {6, "KEY_NPAGE", "NXT"}, {7, "KEY_HOME", "HOM"}, {8, "KEY_END", "END"},
};
// ESC "[" n "~" for the function keys: F1 to F12 with the gaps of the VT220's numbering.
constexpr std::array<std::pair<int, int>, 12> kFunctionTildes{{
    {11, 1}, {12, 2}, {13, 3}, {14, 4}, {15, 5}, {17, 6},
    {18, 7}, {19, 8}, {20, 9}, {21, 10}, {23, 11}, {24, 12},
}};
// ESC "O" and a letter: the cursor keys in the terminal's application mode, F1 to F4; rxvt's
// lower-case letters are the Ctrl-arrows.
constexpr std::array<std::pair<std::uint8_t, std::string_view>, 14> kSs3Keys{{
    {'A', "KEY_UP"}, {'B', "KEY_DOWN"}, {'C', "KEY_RIGHT"}, {'D', "KEY_LEFT"}, {'H', "KEY_HOME"},
    {'F', "KEY_END"}, {'a', "kUP5"}, {'b', "kDN5"}, {'c', "kRIT5"}, {'d', "kLFT5"},
    {'P', "KEY_F(1)"}, {'Q', "KEY_F(2)"}, {'R', "KEY_F(3)"}, {'S', "KEY_F(4)"},
}};
constexpr std::size_t kMaxParameterBytes = 16;

std::string Extended(std::uint8_t scan) { return {'\0', static_cast<char>(scan)}; }

std::string Codes(const platform::keyboard::BiosKey& key) {
  return std::string(reinterpret_cast<const char*>(key.codes.data()), static_cast<std::size_t>(key.count));
}

// The local keyboard's codes of a terminal key with the xterm modifier number (5 Ctrl, 3 Alt;
// the others, Shift among them, as the plain key).
std::string TerminalKeyCodes(const TerminalKey& key, int modifier) {
  if (modifier != 5 && modifier != 3) return Codes(platform::keyboard::DecodeNamedKey(key.plain));
  const std::string name = "k" + std::string(key.stem) + static_cast<char>('0' + modifier);
  return Codes(platform::keyboard::DecodeNamedKey(name));
}

// F1 to F12 with the xterm modifier number: Shift, Ctrl and Alt give the PC's shifted
// function keys (curses numbers them on from F13, F25 and F49), the others the plain key.
std::string FunctionKeyCodes(int function, int modifier) {
  const int offset = modifier == 2 ? 12 : modifier == 5 ? 24 : modifier == 3 ? 48 : 0;
  return Codes(platform::keyboard::DecodeNamedKey("KEY_F(" + std::to_string(function + offset) + ")"));
}

bool IsParameterByte(std::uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool IsFinalByte(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// "N" or "N;M" (an empty number is 1) into the key number and the modifier; false for more
// numbers or other characters.
bool ParseParameters(std::string_view text, int& number, int& modifier) {
  int values[2] = {1, 1};
  std::size_t field = 0;
  bool digits = false;
  for (const char c : text) {
    if (c == ';') {
      if (++field > 1) return false;
      digits = false;
      continue;
    }
    if (c < '0' || c > '9') return false;
    values[field] = (digits ? values[field] : 0) * 10 + (c - '0');
    if (values[field] > 999) return false;
    digits = true;
  }
  number = values[0];
  modifier = values[1];
  return true;
}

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

// The next byte of an escape sequence within about 100 ms, or none.
std::optional<std::uint8_t> ShortWaitByte() {
  bool more = false;
  for (int i = 0; i < 10 && !(more = ByteWaiting()); ++i) platform::DelayMs(10);
  if (!more) return std::nullopt;
  return ReceiveByte();
}

// The next byte of an ESC "[" sequence, as long as it takes: the watches keep the call honest
// meanwhile, the inactivity limit included, so that a caller who sends half a sequence and
// nothing more is still disconnected.  None when the line is gone.
std::optional<std::uint8_t> LongWaitByte() {
  for (;;) {
    WatchTimeAndCarrier();
    if (platform::TerminationRequested()) platform::Halt(0);
    if (ByteWaiting()) return ReceiveByte();
    if (!CarrierPresent()) return std::nullopt;
    CheckInactivity();
    ReleaseTimeSlice();
  }
}

bool IsIntermediateByte(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool IsLetter(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// After ESC "[": parameter and intermediate bytes up to the final byte, taken whole however
// long (only the first kMaxParameterBytes are kept, a longer one makes no key).  A byte that
// belongs to no sequence breaks it off: what came is dropped and that byte is the caller's
// next key.  A line that is gone leaves ESC "[" as it came.
void TakeCsi() {
  std::string parameters;
  bool intermediate = false;
  bool tooLong = false;
  for (;;) {
    const std::optional<std::uint8_t> b = LongWaitByte();
    if (!b) {
      keyboard.RemoteKeyBuffer += "\x1b[";
      return;
    }
    if (IsParameterByte(*b)) {
      tooLong = tooLong || parameters.size() >= kMaxParameterBytes;
      if (!tooLong) parameters += static_cast<char>(*b);
    } else if (IsIntermediateByte(*b)) {
      intermediate = true;
    } else if (IsFinalByte(*b)) {
      if (intermediate || tooLong) return;
      if (parameters.empty() && *b == '[') {
        // The Linux console's F1 to F5: ESC "[" "[" and a letter.
        const std::optional<std::uint8_t> letter = ShortWaitByte();
        if (letter && *letter >= 'A' && *letter <= 'E') {
          keyboard.RemoteKeyBuffer += Extended(static_cast<std::uint8_t>(kF1 + (*letter - 'A')));
        } else if (letter) {
          keyboard.CallerBytePending = *letter;
        }
        return;
      }
      keyboard.RemoteKeyBuffer +=
          parameters.empty() ? TranslateCursorFinal(*b) : TranslateCsi(parameters, *b);
      return;
    } else {
      keyboard.CallerBytePending = *b;
      return;
    }
  }
}

// ESC alone within the short wait is Escape.  ESC "[" starts a CSI sequence and ESC "O" with
// a letter is an SS3 one, each one key or nothing; ESC "O" with no letter is ESC and "O" (the
// byte after it, if any, a key of its own), and ESC with another byte is ESC and that byte.
void TakeEscape() {
  const std::optional<std::uint8_t> next = ShortWaitByte();
  if (!next) {
    keyboard.RemoteKeyBuffer += static_cast<char>(kEsc);
    return;
  }
  if (*next == '[') {
    TakeCsi();
    return;
  }
  if (*next == 'O') {
    const std::optional<std::uint8_t> letter = ShortWaitByte();
    if (letter && IsLetter(*letter)) {
      keyboard.RemoteKeyBuffer += TranslateSs3(*letter);
      return;
    }
    keyboard.RemoteKeyBuffer += {static_cast<char>(kEsc), 'O'};
    if (letter) keyboard.CallerBytePending = *letter;
    return;
  }
  keyboard.RemoteKeyBuffer += static_cast<char>(kEsc);
  keyboard.RemoteKeyBuffer += static_cast<char>(*next);
}

void TakeCallerByte() {
  if (session.LocalMode || keyboard.RemoteKeyBuffer.size() >= kKeyBufferRoom) return;
  std::uint8_t b = 0;
  if (keyboard.CallerBytePending) {
    b = *keyboard.CallerBytePending;
    keyboard.CallerBytePending.reset();
  } else if (keyboard.OnlyEarlyCallerBytes ? EarlyCallerByteWaiting() : ByteWaiting()) {
    b = ReceiveByte();
  } else {
    return;
  }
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
// Caller bytes that the driver holds already (behind a sequence that made no key) wake no
// poll: the next pass takes them at once instead.
void IdleWait() {
  constexpr unsigned kIdleWaitMs = 750;
  if (!session.LocalMode && ByteWaiting()) return;
  if (keyboard.MultitaskerPresent) platform::WaitForInput(kIdleWaitMs);
}

char TakeFront(std::string& buffer) {
  const char c = buffer.front();
  buffer.erase(0, 1);
  return c;
}

}  // namespace

std::string TranslateCallerByte(std::uint8_t b) {
  if (b == kDel) return keyboard.DelIsDelete ? Extended(kDelScan) : std::string(1, static_cast<char>(kBackspace));
  for (const auto& [control, scan] : kCallerControlKeys) {
    if (b == control) return Extended(scan);
  }
  return std::string(1, static_cast<char>(b));
}

std::string TranslateCursorFinal(std::uint8_t final) {
  for (const auto& [letter, scan] : kCursorFinals) {
    if (final == letter) return Extended(scan);
  }
  return {};
}

std::string TranslateCsi(std::string_view parameters, std::uint8_t final) {
  int number = 1, modifier = 1;
  if (!ParseParameters(parameters, number, modifier)) return {};
  if (final == '~') {
    for (const TerminalKey& key : kTildeKeys) {
      if (key.code == number) return TerminalKeyCodes(key, modifier);
    }
    for (const auto& [tilde, function] : kFunctionTildes) {
      if (tilde == number) return FunctionKeyCodes(function, modifier);
    }
  } else if (number == 1) {
    for (const TerminalKey& key : kLetterKeys) {
      if (key.code == final) return TerminalKeyCodes(key, modifier);
    }
  }
  return {};
}

std::string TranslateSs3(std::uint8_t letter) {
  for (const auto& [code, name] : kSs3Keys) {
    if (code == letter) return Codes(platform::keyboard::DecodeNamedKey(name));
  }
  return {};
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

void FlushKeysFromBeforeOutputLeft() {
  if (session.LocalMode) {
    FlushKeys();
    return;
  }
  DropEarlyCallerInput();  // the early bytes that the driver holds, at once
  FlushKeys();             // what the kit holds, and early bytes that came meanwhile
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
