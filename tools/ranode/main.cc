#include <cstdio>
#include <string>
#include <string_view>

#include "tools/ranode/commands.h"

namespace {

struct Command {
  std::string_view name;
  int (*run)(const ranode::Args&);
  std::string_view summary;
};

constexpr Command kCommands[] = {
    {"make", ranode::MakeNode, "make DIR [options]   write a node: CONFIG.RA, MODEM.RA, EXITINFO.BBS, DORINFO1.DEF, USERON.BBS"},
    {"show", ranode::ShowExitInfo, "show FILE            list the fields of an EXITINFO.BBS"},
    {"language", ranode::LanguageFiles, "language ...         LANGUAGE.RA, LIMITS.RA, PAGESTAT.RA and .RAL prompt files"},
    {"board", ranode::BoardFiles, "board ...            show or make a message board file"},
};

int Usage() {
  std::fprintf(stderr, "usage: ranode COMMAND ...\n");
  for (const Command& c : kCommands) std::fprintf(stderr, "  ranode %s\n", std::string(c.summary).c_str());
  std::fprintf(stderr, "  ranode COMMAND --help   options of a command\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view name = argv[1];
  ranode::Args args(argv + 2, argv + argc);
  for (const Command& c : kCommands) {
    if (c.name == name) return c.run(args);
  }
  return Usage();
}
