// A configured command line (CONFIG.RA's sysop keys, a display file's command code) through
// the code expansion and the split into program and arguments.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/console/external_program.h"
#include "kit/session/bbs_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first bytes up to a NUL are the caller's name, the rest the command line.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view name = cut == std::string_view::npos ? std::string_view() : input.substr(0, cut);
  const std::string_view line = cut == std::string_view::npos ? input : input.substr(cut + 1);
  kit::session.exitInfo.Set(kit::ExitInfoRecord::callerName, name);
  const kit::ExpandedCommand command = kit::ExpandCommandCodes(line);
  if (command.line.size() > 255 || command.fromCode.size() != command.line.size()) __builtin_trap();
  const kit::CommandWords words = kit::SplitCommand(command);
  if (words.program.empty() && !words.args.empty()) __builtin_trap();
  return 0;
}
