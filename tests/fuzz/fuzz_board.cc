// The message board file, then both bulletins written from the wall it holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/bulletin.h"
#include "door/message_board.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FreshSession();
  fuzzing::Dir().Put("Q-ROLV.DAT", std::string_view(reinterpret_cast<const char*>(data), size));
  fuzzing::ToItsEnd([] {
    door::MessageBoard board;
    door::ReadBoardFile(fuzzing::Dir() / "Q-ROLV.DAT", board);
    for (bool four : {false, true}) {
      (void)door::AnsiBulletin(board, four);
      (void)door::AsciiBulletin(board, four);
    }
  });
  return 0;
}
