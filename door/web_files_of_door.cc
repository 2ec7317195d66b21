// The door's web files: written after every save from the wall and the archive's newest
// entries, and brought in step at the start when they are behind the wall.
#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "door/bulletin.h"
#include "door/door_run.h"
#include "door/message_board.h"
#include "door/wall_archive.h"
#include "door/web_files.h"
#include "kit/session/system_log.h"
#include "platform/dos_file.h"
#include "platform/host.h"
#include "platform/replace_file.h"

namespace door {

std::vector<ArchiveEntry> NewestArchiveEntries(std::string_view boardFile, std::size_t count,
                                               const std::set<std::string>& withdrawn) {
  platform::DosFile file;
  if (count == 0 ||
      file.OpenRegularForReading(ArchiveFileName(platform::FinalHostPath(boardFile)), platform::Share::kDenyNone) != 0) {
    return {};
  }
  std::uint64_t size = 0;
  std::vector<ArchiveEntry> entries;
  if (file.TrySize(size) != 0) return entries;
  // Entries are a few hundred bytes: the end of the archive holds the newest, and only a
  // damaged end makes the reader go further back.
  for (std::uint64_t chunk = 64 * 1024;; chunk *= 4) {
    const std::uint64_t start = size > chunk ? size - chunk : 0;
    std::string text(static_cast<std::size_t>(size - start), '\0');
    std::size_t got = 0;
    if (file.TrySeek(start) != 0 ||
        file.TryRead(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()), got) != 0) {
      break;
    }
    text.resize(got);
    std::string_view whole = text;
    if (start > 0) {
      const std::size_t lf = whole.find('\n');  // the first line may be a piece of one
      whole.remove_prefix(lf == std::string_view::npos ? whole.size() : lf + 1);
    }
    entries = ParseArchive(whole).entries;
    if (!withdrawn.empty()) {
      std::erase_if(entries, [&](const ArchiveEntry& e) { return withdrawn.contains(WithdrawnKey(e)); });
    }
    if (entries.size() >= count || start == 0) break;
  }
  file.TryClose();
  if (entries.size() > count) entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(count));
  std::reverse(entries.begin(), entries.end());
  return entries;
}

void WriteWebFilesOfDoor() {
  if (!web.on) return;
  const std::string board = BoardFileName();
  for (const std::string& fault :
       WriteWebFiles(wall.Board, board, BulletinFileNames()[0], WebBbsName(), archive.on)) {
    kit::WriteLogLine("VESKO: " + fault + "; the wall and its bulletins are saved");
  }
}

void BringWebFilesInStep() {
  if (!web.on || !wall.BoardLoaded || !HasMessages(wall.Board)) return;
  const platform::FileInfo board = platform::FileStatus(platform::FinalHostPath(BoardFileName()));
  if (!board.Exists()) return;
  const WebFileNames names = WebFilesBeside(BulletinFileNames()[0]);
  bool behind = false;
  for (const std::string* name : {&names.page, &names.feed, &names.json}) {
    const platform::FileInfo file = platform::FileStatus(platform::FinalHostPath(*name));
    behind = behind || !file.Exists() || file.modifiedNs < board.modifiedNs;
  }
  if (behind) WriteWebFilesOfDoor();
}

}  // namespace door
