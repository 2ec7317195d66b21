// DORINFO1.DEF and USERON.BBS (two pieces of one input; the caller's name comes first, up to
// a newline): the port, the node number and the caller's entry, which is then written back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/session/bbs_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto pieces = fuzzing::Pieces(data, size, 3);
  fuzzing::FreshSession();
  kit::session.exitInfo.Set(kit::ExitInfoRecord::callerName, pieces[0]);
  fuzzing::Dir().Put("DORINFO1.DEF", pieces[1]);
  fuzzing::Dir().Put("USERON.BBS", pieces[2]);
  fuzzing::ToItsEnd([] {
    kit::ReadDropFiles();
    kit::WriteUserOnEntry();
  });
  return 0;
}
