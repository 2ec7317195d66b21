// parlosign: the message-wall door.
#include <cstdio>
#include <string_view>

#include "door/door_program.h"
#include "kit/session/startup.h"
#include "kit/terminal/keyboard_input.h"
#include "platform/program.h"

namespace {

constexpr std::string_view kVersion = "parlosign " PARLOSIGN_VERSION "\n";
constexpr std::string_view kUsage =
    "Usage: parlosign BULLETIN [/N] [/4] [/NOARCHIVE]\n"
    "  A message-wall door for RemoteAccess-compatible BBSes, started by the BBS in the\n"
    "  node's directory.\n"
    "  BULLETIN  path and name of the bulletin: BULLETIN.ANS and BULLETIN.ASC are written\n"
    "  /N        one wall per caller language\n"
    "  /4        four screens in the bulletin instead of two\n"
    "  /NOARCHIVE  no archive of the saved messages beside the wall\n"
    "  -h, --help  this text;  --version  the version\n"
    "  See parlosign(1).\n";

// Answers --help and --version before anything touches the BBS's files.
bool Informational(int argc, char** argv) {
  if (argc != 2) return false;
  const std::string_view arg = argv[1];
  const std::string_view text = arg == "--help" || arg == "-h" ? kUsage : arg == "--version" ? kVersion : "";
  if (text.empty()) return false;
  std::fwrite(text.data(), 1, text.size(), stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (Informational(argc, argv)) return 0;
  return platform::RunProgram(argc, argv, [] {
    kit::DetectMultitasker();
    kit::KitInitialise();
    door::RunDoor();
  });
}
