// DOOR.SYS from any bytes: a message when it does not decode, fields inside their ranges when it does.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/drop_file_checks.h"
#include "kit/session/door_sys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::CheckDropFileParse(kit::ParseDoorSys(std::span(data, size)));
  return 0;
}
