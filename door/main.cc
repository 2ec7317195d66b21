// parlosign: the message-wall door.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_program.h"
#include "kit/session/drop_file.h"
#include "kit/session/exit_codes.h"
#include "kit/session/startup.h"
#include "kit/terminal/keyboard_input.h"
#include "platform/program.h"

namespace {

constexpr std::string_view kVersion = "parlosign " PARLOSIGN_VERSION "\n";
constexpr std::string_view kUsage =
    "Usage: parlosign [-D PATH] BULLETIN [/N] [/4] [/NOARCHIVE]\n"
    "  A message-wall door for RemoteAccess-compatible BBSes, started by the BBS in the\n"
    "  node's directory.\n"
    "  -D PATH   the drop file to run from (DOOR32.SYS, DOOR.SYS, CHAIN.TXT, DORINFOn.DEF,\n"
    "            BBSDEV.DRP) or its directory, for a BBS that starts the door elsewhere\n"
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

// "-D PATH" (or "-DPATH"): the drop file that a BBS which cannot start the door in the node's
// directory names.  It is taken out of the arguments, so the door's own stay where they are.
struct DropFileOption {
  std::string path;
  bool missingPath = false;
};
DropFileOption dropFile;

std::vector<char*> TakeDropFileOption(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i == 0 || !arg.starts_with("-D")) {
      rest.push_back(argv[i]);
    } else if (arg.size() > 2) {
      dropFile.path = arg.substr(2);
    } else if (i + 1 < argc) {
      dropFile.path = argv[++i];
    } else {
      dropFile.missingPath = true;
    }
  }
  rest.push_back(nullptr);
  return rest;
}

}  // namespace

int main(int argc, char** argv) {
  if (Informational(argc, argv)) return 0;
  std::vector<char*> args = TakeDropFileOption(argc, argv);
  return platform::RunProgram(static_cast<int>(args.size()) - 1, args.data(), [] {
    kit::DetectMultitasker();
    kit::KitInitialise();
    if (dropFile.missingPath) {
      kit::EndStartUp(kit::exit_code::kUsage, " \xFE -D needs the path of the drop file",
                      "-D needs the path of the drop file or of its directory: -D PATH");
    }
    kit::UseDropFileAt(dropFile.path);
    kit::EndUnwatchedLocalSessions();
    const std::string menu(door::kMenuFile);
    kit::RequireDoorDirectory({menu + ".ANS", menu + ".AVT", menu + ".ASC"});
    door::RunDoor();
  });
}
