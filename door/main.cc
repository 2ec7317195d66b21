// parlosign: the message-wall door.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_program.h"
#include "door/door_run.h"
#include "kit/session/drop_file.h"
#include "kit/session/exit_codes.h"
#include "kit/session/startup.h"
#include "kit/terminal/keyboard_input.h"
#include "platform/program.h"

namespace {

// The build has to define PARLOSIGN_VERSION as a string literal, because it is joined to its
// neighbours by literal concatenation.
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
    "  --        ends the options: a BULLETIN that begins with - follows it\n"
    "  -h, --help  this text;  --version  the version\n"
    "  See parlosign(1).\n";

// Answers --help and --version before anything touches the BBS's files.
bool Informational(int argc, char** argv) {
  // Answers a lone argument and nothing else. With more arguments, as in "--help WALL", the call
  // goes on to the option parser, which records "--help" as an unknown option.
  if (argc != 2) return false;
  const std::string_view arg = argv[1];
  const std::string_view text = arg == "--help" || arg == "-h" ? kUsage : arg == "--version" ? kVersion : "";
  if (text.empty()) return false;
  std::fwrite(text.data(), 1, text.size(), stdout);
  return true;
}

// "--" ends the options; any other argument that begins with "-" before it is no option of
// the door's, and no bulletin either.  The drop file option is taken out of the arguments, so
// the door's own stay where they are.
door::DropFileOption& dropFile = door::theDoor.dropFile;

// Results go two ways: the drop file settings into dropFile, the remaining arguments into the
// returned list. The list holds the pointers of argv itself, not copies. For example "parlosign -D
// /bbs/node1 WALL /4" leaves parlosign, WALL, /4 and the closing null, so WALL is still parameter
// 1.
std::vector<char*> TakeDropFileOption(int argc, char** argv) {
  std::vector<char*> rest;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The program's name is kept whatever it looks like, and a lone "-" counts as an ordinary
    // argument. After "--" even "-D" stays in the list.
    if (i == 0 || optionsEnded || !arg.starts_with("-") || arg == "-") {
      rest.push_back(argv[i]);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (!arg.starts_with("-D")) {
      // The first unknown option is the one reported; later ones do not replace it.
      if (dropFile.unknownOption.empty()) dropFile.unknownOption = arg;
    } else if (arg.size() > 2) {
      // The joined form "-DPATH". When -D is given more than once, the last path wins.
      dropFile.path = arg.substr(2);
    } else if (i + 1 < argc) {
      // Takes the next argument as the path whatever it begins with, so a "--" here is a path and
      // does not end the options.
      dropFile.path = argv[++i];
    } else {
      dropFile.missingPath = true;
    }
  }
  // Closes the list as argv is closed. main subtracts this entry again when it passes the count.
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
    // Parsing just records option errors; they are reported here, after the kit is initialised. A
    // missing path is looked at before an unknown option.
    if (dropFile.missingPath) {
      kit::EndStartUp(kit::exit_code::kUsage, " \xFE -D needs the path of the drop file",
                      "-D needs the path of the drop file or of its directory: -D PATH");
    }
    if (!dropFile.unknownOption.empty()) {
      const std::string option = dropFile.unknownOption;
      kit::EndStartUp(kit::exit_code::kUsage, " \xFE Unknown option " + option,
                      "unknown option " + option +
                          ": parlosign [-D PATH] [--] BULLETIN [/N] [/4] [/NOARCHIVE] (-- before a bulletin "
                          "that begins with -)");
    }
    kit::UseDropFileAt(dropFile.path);
    kit::EndUnwatchedLocalSessions();
    const std::string menu(door::kMenuFile);
    kit::RequireDoorDirectory({menu + ".ANS", menu + ".AVT", menu + ".ASC"});
    door::RunDoor();
  });
}
