// Bytes of a display file or a node message through the text device: the AVATAR filter, the
// code expander and the local ANSI interpreter, with no line open.  The first byte picks the
// emulation.  Waits for Enter and pauses, which codes may make, are answered at once, and
// repeated patterns beyond the first, whose nesting multiplies the work by design, are taken
// out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "kit/session/bbs_files.h"
#include "kit/session/run.h"
#include "kit/terminal/code_expander.h"
#include "kit/terminal/local_screen.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/text_device.h"
#include "platform/screen_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kit::FreshRun();
  kit::session.KitStarted = true;
  kit::session.LocalMode = true;
  kit::session.AnsiEnabled = (data[0] & 1) != 0;
  kit::session.AvatarEnabled = (data[0] & 2) != 0;
  kit::session.exitInfo.Set(kit::ExitInfoRecord::statusPage, static_cast<std::uint8_t>(data[0] >> 4));
  platform::ResetScreen();
  kit::BindDoorChannels();
  const std::string text = fuzzing::WithOneRepeatCode(
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  fuzzing::AnswerEveryWait();
  kit::StandardWrite(text);
  kit::RestoreStandardChannels();
  return 0;
}
