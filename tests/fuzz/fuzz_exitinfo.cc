// EXITINFO.BBS and USERON.BBS as another BBS program may leave them (two pieces of one
// input), decoded from memory as their readers do after reading the files; the caller's name
// and location as the kit hands them out must come out clean.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/session/bbs_files.h"
#include "kit/session/limits_paging.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto pieces = fuzzing::Pieces(data, size, 2);
  fuzzing::FreshSession();
  const auto* exitInfo = reinterpret_cast<const std::uint8_t*>(pieces[0].data());
  kit::TakeExitInfo(std::span(exitInfo, pieces[0].size()));
  (void)kit::FlagsText(kit::session.exitInfo.Get(kit::ExitInfoRecord::Flags(3)));
  // What the kit hands out of the caller's name and location carries no control byte or code.
  for (const std::string& shown : {kit::CallerName(), kit::CallerLocation()}) {
    for (const char c : shown) {
      if (static_cast<unsigned char>(c) < 32 || c == 127 || c == '`') std::abort();
    }
  }
  kit::UserOnRecord record;
  const auto* userOn = reinterpret_cast<const std::uint8_t*>(pieces[1].data());
  for (std::size_t at = 0; at + kit::UserOnRecord::kSize <= pieces[1].size();
       at += kit::UserOnRecord::kSize) {
    std::copy_n(userOn + at, kit::UserOnRecord::kSize, record.Bytes().begin());
    kit::TakeUserOnRecord(record, static_cast<int>(at / kit::UserOnRecord::kSize));
  }
  return 0;
}
