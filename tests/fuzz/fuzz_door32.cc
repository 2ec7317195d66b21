// DOOR32.SYS from any bytes: parsing never fails other than with a message, and a file that
// parses gives fields inside their ranges; a comm handle that is no number says so and is 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "kit/session/door32.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kit::Door32Parse parsed = kit::ParseDoor32(std::span(data, size));
  if (!parsed.ok) {
    if (parsed.error.empty()) std::abort();
    return 0;
  }
  const kit::Door32Record& r = parsed.record;
  if (!r.commHandleError.empty() && r.commHandle != 0) std::abort();
  if (r.commType > 2 || r.emulation > 4 || r.node < 1 || r.baudRate < 0 ||
      r.realName.size() > 35 || r.handle.size() > 35 || (r.realName.empty() && r.handle.empty())) {
    std::abort();
  }
  return 0;
}
