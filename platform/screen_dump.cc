// The screen dump for scripts and tests: the file named by PARLOSIGN_SCREEN_DUMP receives the
// screen's characters, 25 rows of exactly 80 bytes, each followed by CR LF.  It is written as
// every file the door writes: replaced whole, never through another user's symbolic link, and
// never waited on (a FIFO there is refused).
#include <cstdlib>
#include <string>

#include "platform/program.h"
#include "platform/replace_file.h"
#include "platform/screen.h"
#include "platform/screen_state.h"

namespace platform {

void DumpScreenIfAsked() {
  const char* path = std::getenv("PARLOSIGN_SCREEN_DUMP");
  if (path == nullptr || *path == '\0') return;
  if (const int error = ReplaceHostFile(path, ScreenDumpText()); error != 0) {
    EchoEndingLine(std::string("The screen dump ") + path + " could not be written (DOS error " +
                   std::to_string(error) + "): check PARLOSIGN_SCREEN_DUMP and its directory");
  }
}

}  // namespace platform
