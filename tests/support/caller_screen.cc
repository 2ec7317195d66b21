/*
 * Replays the bytes a caller received through the kit's local writer and hands back what then
 * stands on the screen, either as cells with the cursor or as text rows. Both go through one
 * helper that works on the process-wide screen and writer state, so calls must not overlap.
 */
#include "support/caller_screen.h"

#include "kit/terminal/local_screen.h"
#include "platform/screen_state.h"
#include "support/node.h"

namespace testsupport {
namespace {

// Runs `look` on the screen that the received bytes make, between two fresh screens.
template <typename Look>
auto Interpreted(const std::string& received, Look look) {
  platform::ResetScreen();
  kit::localScreen = kit::LocalScreenState{};
  for (char c : received) kit::LocalWrite(static_cast<std::uint8_t>(c));
  // The result must own its data, since the reset below wipes the screen it was taken from.
  auto seen = look();
  platform::ResetScreen();
  kit::localScreen = kit::LocalScreenState{};
  return seen;
}

}  // namespace

CallerView CallerCells(const std::string& received) {
  return Interpreted(received, [] {
    const platform::ScreenPosition at = platform::CursorPosition();
    return CallerView{platform::ScreenMemory(), at.column + 1, at.row + 1};
  });
}

std::vector<std::string> CallerScreen(const std::string& received) {
  return Interpreted(received, [] { return ScreenRows(platform::ScreenDumpText()); });
}

}  // namespace testsupport
