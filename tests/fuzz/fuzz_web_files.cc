// The web files of any wall and any archive: a board record from the input's first bytes, the
// archive from the rest, and the ANSI player and the reader of the JSON's BBS name on the whole
// input.  Every file must be valid UTF-8 without a control byte but the line end, whatever the
// texts held, and the BBS's name must read back from the JSON.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "door/ansi_cells.h"
#include "door/web_files.h"
#include "kit/util/text.h"

namespace {

void CheckText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
    if (length == 0 || i + length > text.size() || (b < 0x20 && b != '\n') || b == 0x7F) std::abort();
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) std::abort();
    }
    i += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)door::PlayAnsi(input);
  door::WebWall wall;
  const std::size_t boardBytes = std::min(size, door::MessageBoard::kSize);
  std::copy_n(data, boardBytes, wall.board.Bytes().begin());
  // A name as the door takes it (clean, no blanks around it) reads back from the JSON.
  std::string name = kit::CleanText(input.substr(0, std::min<std::size_t>(size, 40)));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  wall.bbsName = name;
  (void)door::BbsNameOfJson(input);
  wall.updated = "2027-01-02T08:00:00+00:00";
  wall.wallName = "Q-Rolv.dat";
  wall.names = door::WebFilesBeside("WALL.ANS");
  const door::ArchiveContents archive = door::ParseArchive(input.substr(boardBytes));
  for (auto e = archive.entries.rbegin(); e != archive.entries.rend() && wall.newest.size() < 20; ++e) {
    std::string time = door::ArchiveTimeRfc3339(e->time);
    if (!time.empty()) wall.newest.push_back({*e, time});
  }
  CheckText(door::WallPage(wall));
  CheckText(door::WallFeed(wall));
  const std::string json = door::WallJson(wall);
  CheckText(json);
  if (door::BbsNameOfJson(json) != name) std::abort();
  return 0;
}
