// CHAIN.TXT from any bytes: a message when it does not decode, fields inside their ranges when it does.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/drop_file_checks.h"
#include "kit/session/chain_txt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::CheckDropFileParse(kit::ParseChainTxt(std::span(data, size)));
  return 0;
}
