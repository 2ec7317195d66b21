// CONFIG.RA and MODEM.RA (two pieces of one input): finding the BBS and reading both.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/session/bbs_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto pieces = fuzzing::Pieces(data, size, 2);
  fuzzing::FreshSession();
  // The log that a faulty file is reported in is the memory directory's, whatever the input
  // names, so that no input writes a file elsewhere.
  std::string config(pieces[0]);
  constexpr auto kLog = kit::ConfigRecord::logFileName;
  if (config.size() > kLog.offset) {
    const std::string log = fuzzing::Dir() / "RA.LOG";
    if (config.size() < kLog.offset + kLog.kSize) config.resize(kLog.offset + kLog.kSize, '\0');
    config[kLog.offset] = static_cast<char>(log.size());
    config.replace(kLog.offset + 1, log.size(), log);
  }
  fuzzing::Dir().Put("CONFIG.RA", config);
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
