/*
 * Hands a command line to one of ranode's commands: main looks the first argument up in a table
 * and calls the function beside it with the arguments that follow. The same table prints the usage
 * text, so a command added there can be run and is listed at once. The command's return value
 * becomes the exit code; a missing or unknown command gives 2.
 */
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/ranode/commands.h"
#include "tools/ranode/door_files.h"

namespace {

// summary begins with the command's own name, since Usage puts only "ranode" before it.
struct Command {
  std::string_view name;
  int (*run)(const ranode::Args&);
  std::string_view summary;
};

constexpr Command kCommands[] = {
    {"make", ranode::MakeNode, "make DIR [options]   write a node: CONFIG.RA, MODEM.RA, EXITINFO.BBS, DORINFO1.DEF, USERON.BBS (or one drop file alone)"},
    {"show", ranode::ShowExitInfo, "show FILE            list the fields of a drop file: EXITINFO.BBS, DOOR32.SYS, DORINFOn.DEF, DOOR.SYS, CHAIN.TXT, BBSDEV.DRP"},
    {"language", ranode::LanguageFiles, "language ...         LANGUAGE.RA, LIMITS.RA, PAGESTAT.RA and .RAL prompt files"},
    {"board", ranode::BoardFiles, "board ...            show or make a message board file"},
    {"door", ranode::MakeDoorDirectory, "door DIR [--user NAME]  a door directory: the link to the door, its display files"},
    {"call", ranode::CallDoor, "call [--message TEXT]  a caller from a script on stdin/stdout: one message, then quit"},
    {"wall", ranode::WallTool, "wall WALL ...        a live wall: list, clear a screen, write the bulletins, the archive, its echo area"},
};

int Usage(std::FILE* out, int exitCode) {
  std::fprintf(out, "usage: ranode COMMAND ...\n");
  for (const Command& c : kCommands) std::fprintf(out, "  ranode %s\n", std::string(c.summary).c_str());
  std::fprintf(out, "  ranode COMMAND --help   options of a command\n");
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(stderr, 2);
  const std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") return Usage(stdout, 0);
  // The comparison makes the exit code 1 when the version cannot be printed, otherwise 0.
  if (name == "--version") return std::printf("ranode %s\n", PARLOSIGN_VERSION) < 0;
  // The command's name is left out, so args[0] is its first own argument, and args may be empty.
  ranode::Args args(argv + 2, argv + argc);
  for (const Command& c : kCommands) {
    if (c.name == name) return c.run(args);
  }
  std::fprintf(stderr, "ranode: unknown command %s\n", std::string(name).c_str());
  return Usage(stderr, 2);
}
