// The sysop's chat with the caller, on Alt-C.  Both type on one screen, the sysop's lines in
// one colour and the caller's in another; words wrap at the right edge, Backspace takes back
// a character and Enter ends a line.  Esc or Alt-C at the sysop's side ends the chat, and the
// door goes on where it was, both screens as they were.  The caller's time stands still and
// the inactivity count rests while the chat lasts.
#pragma once

#include <cstdint>

namespace kit {

// Colours of the two sides and of the chat's own prompts.
inline constexpr std::uint8_t kChatSysopColour = 14;   // yellow
inline constexpr std::uint8_t kChatCallerColour = 11;  // light cyan
inline constexpr std::uint8_t kChatPromptColour = 15;  // white
// A chat line fills columns 1 to 79; the word that reaches column 80 starts the next line.
inline constexpr int kChatLineWidth = 79;

struct ChatState {
  bool active = false;  // a chat is running: Alt-C inside it does not start another
};
extern ChatState& chat;  // the run's (run.h)

// The Alt-C handler: runs the chat to its end inside the key poll that took the key.  Without
// a sysop's keyboard (no terminal, the console gone) the chat ends by itself.
void SysopChat();

}  // namespace kit
