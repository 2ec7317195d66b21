// EXITINFO.BBS as another BBS program may leave it: read, then handed back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "kit/session/bbs_files.h"
#include "kit/session/limits_paging.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FreshSession();
  fuzzing::Dir().Put("EXITINFO.BBS", std::string_view(reinterpret_cast<const char*>(data), size));
  fuzzing::ToItsEnd([] {
    kit::ReadExitInfo();
    (void)kit::CallerName();
    (void)kit::FlagsText(kit::session.exitInfo.Get(kit::ExitInfoRecord::Flags(0)));
    kit::WriteExitInfo();
  });
  return 0;
}
