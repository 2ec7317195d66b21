// The stop keys: a set that a display arms, that the text device checks during output, and
// that a pressed key marks with a leading code 0 until the display reads the key.
#include "kit/terminal/line_input.h"

#include "kit/session/bbs_files.h"
#include "kit/session/run.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/serial_link.h"

namespace kit {

LineInputState& lineInput = theRun.underWay.lineInput;

CharSet CharRange(int from, int to) {
  CharSet set;
  for (int c = from; c <= to; ++c) set.set(static_cast<std::size_t>(c));
  return set;
}

CharSet CharsOf(std::string_view codes) {
  CharSet set;
  for (const char c : codes) set.set(static_cast<std::uint8_t>(c));
  return set;
}

void SetStopKeys(std::string_view keys) {
  lineInput.StopKeys = std::string(keys.substr(0, 255));
  if (!session.LocalMode) WaitOutputDrained();
}

bool StopKeyPressed() {
  std::string& keys = lineInput.StopKeys;
  if (keys.empty()) return KeyAvailable();
  if (keys[0] == '\0') return true;
  if (!KeyAvailable()) return false;
  const std::uint8_t code = ReadKeyWait();
  if (code == 0) {
    ReadKeyWait();  // an extended key never stops a display
    return false;
  }
  if (keys.find(static_cast<char>(code)) == std::string::npos) return false;
  // Back at the front of the queue it came from, for the display to read.
  std::string& queue = keyboard.LastKeyLocal ? keyboard.LocalKeyBuffer : keyboard.RemoteKeyBuffer;
  queue.insert(queue.begin(), static_cast<char>(code));
  return true;
}

char WaitStopKey() {
  while (!StopKeyPressed()) ReleaseTimeSlice();
  const char key = static_cast<char>(ReadKeyWait());
  if (!session.LocalMode) PurgeOutput();
  lineInput.StopKeys.clear();
  return key;
}

}  // namespace kit
