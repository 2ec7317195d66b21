// BBSDEV.DRP from any bytes, at a fixed time: a message when it does not decode, fields inside
// their ranges when it does; its time of logoff read alone gives a time or nothing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz/drop_file_checks.h"
#include "kit/session/bbsdev_drp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::int64_t kNow = 1798882200;  // 2027-01-02T09:30:00Z
  fuzzing::CheckDropFileParse(kit::ParseBbsDevDrp(std::span(data, size), kNow));
  (void)kit::ParseRfc3339(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
