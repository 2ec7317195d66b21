// The door's text device.  A write statement is transferred in pieces of at most 128 bytes;
// each byte passes the stop-key check, the AVATAR filter and the code expander, goes to the
// caller and is shown on the local screen.  Runs of bytes that all of these pass unchanged go
// to the caller and the local screen as a whole.  Codes that write again (a clear, a plain-text
// cursor move, a repeated pattern, a display file) re-enter the device with texts of their
// own, so the outer transfer only ever reads the text it was handed.
#include "kit/terminal/text_device.h"

#include <algorithm>
#include <array>

#include "kit/session/run.h"
#include "kit/terminal/avatar_filter.h"
#include "kit/terminal/code_expander.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/line_input.h"
#include "kit/terminal/local_console.h"
#include "kit/terminal/local_screen.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/serial_link.h"
#include "kit/util/control_codes.h"
#include "platform/screen.h"

namespace kit {

TextDeviceState& textDevice = theRun.underWay.textDevice;

namespace {

constexpr std::size_t kBufferSize = 128;
constexpr std::size_t kLongestLine = kBufferSize - 2;  // the line end takes the last two bytes
constexpr std::size_t kLongestExpansion = 255;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsBacktickPart(char c) {
  const char u = Upper(c);
  return (u >= '0' && u <= '9') || u == '+' || u == ',' || u == '-' ||
         std::string_view("ABCDEFGHLSXY").find(u) != std::string_view::npos;
}

// The length the caller will see of a centred write: backtick codes removed, ^F and ^K fields
// by the length of their texts (measured without their effects), up to the first line end.
std::size_t VisibleLength(std::string_view text) {
  std::string s(text);
  for (std::size_t at; (at = s.find(kCodeCharacter)) != std::string::npos;) {
    std::size_t end = at + 1;
    while (end < s.size() && IsBacktickPart(s[end])) ++end;
    if (end < s.size() && s[end] == ':') ++end;
    s.erase(at, end - at);
  }
  std::string shown;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((s[i] == 6 || s[i] == 11) && i + 1 < s.size()) {
      shown += FieldText(s[i], s[i + 1]);
      ++i;
    } else {
      shown += s[i];
    }
  }
  // A line end at the end is not seen; anything after a line end is cut off too.
  shown.resize(std::min(shown.size(), shown.find('\n')));
  shown.resize(std::min(shown.size(), shown.find('\r')));
  return shown.size();
}

void CentreIfAsked(std::string_view text) {
  if (text.size() < 3 || text[0] != kCodeCharacter || Upper(text[1]) != 'C' || text[2] != ':') return;
  const std::size_t length = VisibleLength(text);
  MoveCursor(length > 80 ? 1 : 41 - static_cast<int>(length / 2), CursorRow());
}

// A key that may be a stop key has already arrived: in a key buffer or in the driver's.  The
// line and the local keyboard themselves are looked at by the poll after each piece.
bool KeyMayBeWaiting() {
  return !keyboard.LocalKeyBuffer.empty() || !keyboard.RemoteKeyBuffer.empty() || ByteWaiting();
}

// False when the byte is to be dropped because a stop key was pressed.
bool PassesStopKeys() {
  std::string& keys = lineInput.StopKeys;
  if (keys.empty()) return true;
  if (keys[0] == '\0') return false;
  if (!KeyMayBeWaiting() || !KeyAvailable()) return true;
  const std::uint8_t key = ReadKeyWait();
  if (key == 0) {
    ReadKeyWait();
  } else if (keys.find(static_cast<char>(key)) != std::string::npos) {
    keys.insert(keys.begin(), '\0');
    std::string& source = keyboard.LastKeyLocal ? keyboard.LocalKeyBuffer : keyboard.RemoteKeyBuffer;
    source.insert(source.begin(), static_cast<char>(key));
  }
  return true;
}

void ShowExpanded(std::string_view u) {
  SendText(u);
  LocalWriteRun(u);
}

void TransferByte(std::uint8_t b) {
  if (!PassesStopKeys()) return;
  if (AvatarPassesStraight(b) && ExpandsToItself(static_cast<char>(b))) {
    SendByte(b);
    LocalWrite(b);
    return;
  }
  const std::string t = AvatarFilter(b);
  std::string u;
  for (char c : t) {
    u += ExpandCode(c);
    if (u.size() >= kLongestExpansion) break;
  }
  if (u.size() > kLongestExpansion) u.resize(kLongestExpansion);
  ShowExpanded(u);
}

// Bytes that every stage passes on unchanged while no AVATAR code or embedded code is open:
// all but the AVATAR codes, the code character and the control codes.  ESC and the bytes of
// an ANSI sequence pass too; the local screen interprets them within the run.
constexpr std::array<bool, 256> kPassesUnchanged = [] {
  std::array<bool, 256> table{};
  table.fill(true);
  for (int b : {1, 6, 7, 11, 12, 22, 23, 24, 25, 26, static_cast<int>(kCodeCharacter)}) table[b] = false;
  return table;
}();

// No AVATAR code or embedded code is open and no insert mode shifts the row.
bool RunsPass() { return localScreen.AvatarPending.Empty() && ExpanderIdle() && !screenOutput.InsertMode; }

// One piece of at most 128 bytes, then the key poll that keeps the watches and hot keys going.
// Runs of bytes that pass unchanged go to the caller and to the local screen together, which
// gives the same bytes and the same screen as byte by byte.  With stop keys armed, a run goes
// only while no key has come that may be one; such a key is taken byte by byte as before.
void Transfer(std::string_view piece) {
  for (std::size_t i = 0; i < piece.size();) {
    const auto b = static_cast<std::uint8_t>(piece[i]);
    const std::string& stopKeys = lineInput.StopKeys;
    if (!kPassesUnchanged[b] || !RunsPass() || (!stopKeys.empty() && KeyMayBeWaiting())) {
      TransferByte(b);
      ++i;
      continue;
    }
    if (!stopKeys.empty() && stopKeys[0] == '\0') break;  // a stop key was pressed: the rest is dropped
    std::size_t end = i + 1;
    while (end < piece.size() && kPassesUnchanged[static_cast<std::uint8_t>(piece[end])]) ++end;
    ShowExpanded(piece.substr(i, end - i));
    i = end;
  }
  platform::RefreshView();
  KeyAvailable();
}

}  // namespace

void BindDoorChannels() { textDevice.bound = true; }
void RestoreStandardChannels() { textDevice.bound = false; }
bool DoorChannelsBound() { return textDevice.bound; }

void StandardWrite(std::string_view text) {
  if (!textDevice.bound) {
    LocalConsoleWrite(text);
    return;
  }
  CentreIfAsked(text);
  if (text.empty()) {
    Transfer(text);
    return;
  }
  for (std::size_t at = 0; at < text.size(); at += kBufferSize) Transfer(text.substr(at, kBufferSize));
}

void StandardWriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  StandardWrite(line);
}

std::string StandardReadLine() {
  std::string line;
  for (;;) {
    const std::uint8_t key = ReadKeyWait();
    if (key == kEnter) {
      StandardWrite("\r\n");
      break;
    }
    if (key == 0) {
      ReadKeyWait();
    } else if (key == kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        StandardWrite("\b \b");
      }
    } else if (key >= 32 && line.size() < kLongestLine) {
      // The code character is written twice so that the code expander shows one.
      const char typed = static_cast<char>(key);
      line += typed;
      StandardWrite(typed == kCodeCharacter ? std::string_view("``") : std::string_view(&typed, 1));
    }
  }
  if (textDevice.bound) KeyAvailable();
  return line;
}

// Writes go to the driver as they are made; a flush hands what the driver still holds to the
// line, so that it goes out before anything that another writer puts there next.
void FlushDoorOutput() {
  PushLineOutput();
}

}  // namespace kit
