// The screen dump for scripts and tests: the file named by PARLOSIGN_SCREEN_DUMP receives the
// screen's characters, 25 rows of exactly 80 bytes, each followed by CR LF.
#include <cstdio>
#include <cstdlib>

#include "platform/screen.h"
#include "platform/screen_state.h"

namespace platform {

void DumpScreenIfAsked() {
  const char* path = std::getenv("PARLOSIGN_SCREEN_DUMP");
  if (path == nullptr || *path == '\0') return;
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return;
  std::string text = ScreenDumpText();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

}  // namespace platform
