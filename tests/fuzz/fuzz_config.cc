// CONFIG.RA and MODEM.RA (two pieces of one input): finding the BBS and reading both.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "kit/session/bbs_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto pieces = fuzzing::Pieces(data, size, 2);
  fuzzing::FreshSession();
  fuzzing::Dir().Put("CONFIG.RA", pieces[0]);
  fuzzing::Dir().Put("MODEM.RA", pieces[1]);
  setenv("RA", fuzzing::Dir().path().c_str(), 1);
  // Only the start directory is looked at: the start directory is the memory directory.
  fuzzing::ToItsEnd([] {
    kit::DetectBbs();
    (void)kit::session.config.Get(kit::ConfigRecord::sysopKeys.At(0)).Str();
    (void)kit::session.modem.Get(kit::ModemRecord::errorFreeSuffix);
  });
  return 0;
}
