// A message from another node (NODEn.RA), shown to the caller and removed.  ^A, which waits
// for the caller's Enter, and ^W, which pauses for a second, are taken out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/session/bbs_files.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/text_device.h"
#include "platform/screen_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string text;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] != 1 && data[i] != 23) text.push_back(static_cast<char>(data[i]));
  }
  fuzzing::FreshSession();
  kit::screenOutput = kit::ScreenOutputState{};
  kit::session.KitStarted = true;
  kit::session.LocalMode = true;
  kit::session.config.Set(kit::ConfigRecord::multiLine, true);
  kit::session.AnsiEnabled = (data[0] & 1) != 0;
  kit::session.AvatarEnabled = (data[0] & 2) != 0;
  platform::ResetScreen();
  fuzzing::Dir().Put("NODE1.RA", text);
  fuzzing::ToItsEnd([] {
    kit::BindDoorChannels();
    kit::ShowNodeMessage();
  });
  kit::RestoreStandardChannels();
  return 0;
}
