// DORINFOn.DEF from any bytes (the first picks the node its name gives): a message when it
// does not decode, fields inside their ranges when it does.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/drop_file_checks.h"
#include "kit/session/dorinfo_def.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzzing::CheckDropFileParse(kit::ParseDorinfo(std::span(data + 1, size - 1), data[0]));
  return 0;
}
