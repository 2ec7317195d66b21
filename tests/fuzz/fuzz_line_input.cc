// Outside bytes through line input: as a display file (paged or not, on a short screen, in
// each emulation) and as a caller's keys into the field editor.  The first byte picks the
// mode.  In a file, waits for Enter and pauses are answered at once and repeat codes after
// the first are taken out; the editor's text holds only what a caller can type into it, and
// the keys end in two Esc so that the editor always returns.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "kit/session/bbs_files.h"
#include "kit/session/run.h"
#include "kit/terminal/code_expander.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/line_input.h"
#include "kit/terminal/local_screen.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/text_device.h"
#include "platform/screen_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  kit::FreshRun();
  kit::session.KitStarted = true;
  kit::session.LocalMode = true;
  kit::session.AnsiEnabled = (mode & 2) != 0;
  kit::session.AvatarEnabled = (mode & 4) != 0;
  kit::session.exitInfo.Set(kit::ExitInfoRecord::screenLength, static_cast<std::uint16_t>((mode >> 4) & 7));
  platform::ResetScreen();
  kit::BindDoorChannels();
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((mode & 1) == 0) {
    const std::string text = fuzzing::WithOneRepeatCode(bytes);
    static const fuzzing::MemoryDir dir;  // removed at the harness's exit
    const std::string path = dir / "SHOWN.ASC";
    dir.Put("SHOWN.ASC", text);
    // Keys for "more" prompts: continue, then non-stop.
    fuzzing::AnswerEveryWait("\r=");
    kit::DisplayFile(path, (mode & 8) != 0 ? "sS" : "", (mode & 0x80) != 0);
  } else {
    // Every input starts a fresh run, so the watch is told again that no minute counts.
    fuzzing::AnswerEveryWait(bytes.substr(0, 4000) + "\x1b\x1b");
    std::string text;
    for (const char c : bytes.substr(0, static_cast<std::size_t>(mode >> 3))) {
      if (static_cast<std::uint8_t>(c) >= 32 && c != '`') text += c;
    }
    kit::EditField(text, 1 + (mode >> 2), kit::CharRange(32, 255), kit::CharsOf("\x1b"), ' ');
  }
  kit::RestoreStandardChannels();
  return 0;
}
