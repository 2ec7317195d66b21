// Keys from the caller and the local keyboard as one stream of PC key codes: an ordinary key
// is one code, an extended key is 0 and its scan code.  The caller's cursor and editing keys
// (ANSI, xterm, rxvt) and a few control keys arrive as the same extended keys as the local
// ones.  The poll is the kit's heartbeat: it runs the watches, the sysop's status-page keys
// and hot keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

struct KeyboardState {
  std::string LocalKeyBuffer;   // codes not yet delivered, oldest first
  std::string RemoteKeyBuffer;
  bool RemotePairPending = false;
  std::optional<std::uint8_t> CallerBytePending;  // read with a sequence it turned out to end
  bool LastKeyLocal = false;
  bool DelIsDelete = false;  // the caller's terminal sends 127 for Delete and 8 for Backspace
  bool HotKeysEnabled = true;
  bool MultitaskerPresent = false;
  // At the end of a display: only the caller's bytes that came while its output was on its
  // way are taken; later ones wait in the line driver for the next key wait.
  bool OnlyEarlyCallerBytes = false;
  std::uint16_t ScreenSegment = 0xB800;
};
extern KeyboardState& keyboard;  // the run's (run.h)

constexpr std::size_t kKeyBufferRoom = 250;  // a source is read only while its buffer has room

void DetectMultitasker();
bool KeyAvailable();
std::uint8_t ReadKeyWait();
void FlushKeys();
// The end of a display (with OnlyEarlyCallerBytes set): the caller's keys that came while its
// output was on its way are dropped, those that came after its last byte left stay for the
// next key wait (the line driver tells which is which); the local keyboard's keys all go.
void FlushKeysFromBeforeOutputLeft();
std::uint8_t WaitForKeyIn(std::string_view accepted);
void PauseMs(std::uint16_t milliseconds);
void ReleaseTimeSlice();

// What a byte from the caller adds to the key stream, for the bytes that need no further
// byte (all but NUL and ESC); the final byte of ESC "[" without parameters; a whole ESC "["
// sequence with parameters; the letter after ESC "O".  Nothing for a sequence that makes no
// key of the door's: it is dropped whole.
std::string TranslateCallerByte(std::uint8_t b);
std::string TranslateCursorFinal(std::uint8_t final);
std::string TranslateCsi(std::string_view parameters, std::uint8_t final);
std::string TranslateSs3(std::uint8_t letter);

}  // namespace kit
