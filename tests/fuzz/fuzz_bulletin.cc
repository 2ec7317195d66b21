// The bulletin writer on any wall: a record of the board file from memory (the last full one,
// as the reader keeps) written as both bulletins, with two and with four screens, in both forms.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "door/bulletin.h"
#include "door/message_board.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FreshSession();
  door::MessageBoard board;
  const std::size_t records = size / door::MessageBoard::kSize;
  const std::size_t at = records > 0 ? (records - 1) * door::MessageBoard::kSize : 0;
  std::copy_n(data + at, std::min(size - at, door::MessageBoard::kSize), board.Bytes().begin());
  for (bool four : {false, true}) {
    for (door::BulletinForm form : {door::BulletinForm::kRemoteAccess, door::BulletinForm::kArt}) {
      (void)door::AnsiBulletin(board, four, form);
      (void)door::AsciiBulletin(board, four, form);
    }
  }
  return 0;
}
