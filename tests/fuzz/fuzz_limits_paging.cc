// LIMITS.RA and PAGESTAT.RA (two pieces of one input; the first two bytes are the new
// security level): the limits of a level and the paging mode.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "kit/session/bbs_files.h"
#include "kit/session/limits_paging.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto level = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  const auto pieces = fuzzing::Pieces(data + 2, size - 2, 2);
  fuzzing::FreshSession();
  fuzzing::Dir().Put("LIMITS.RA", pieces[0]);
  fuzzing::Dir().Put("PAGESTAT.RA", pieces[1]);
  fuzzing::ToItsEnd([&] {
    kit::ApplySecurityLevel(level);
    (void)kit::ReadPagingMode();
    (void)kit::PagingAllowedNow();
  });
  return 0;
}
