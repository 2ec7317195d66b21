// What the web files add to a save, which writes them under the wall's lock: the time to make
// the page, the feed and the JSON from a full wall and 20 archived messages, to find those 20
// at the end of a long archive (against reading it whole), and to write the three files with
// their flushes to the disk in a temporary directory.  Medians of repeated runs; prints the
// figures and asserts nothing.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "door/web_files.h"
#include "bench/baselines.h"

namespace fs = std::filesystem;
using bench::Clock;

namespace {

constexpr int kRuns = 51;
constexpr int kArchiveEntries = 20000;

template <typename Work>
double MedianMicroseconds(Work work) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

door::ArchiveEntry Entry(int n) {
  door::ArchiveEntry e;
  e.time = "2027-01-02 08:00:00";
  e.node = n % 8 + 1;
  e.screen = 1;
  e.colour = n % 16;
  e.author = "Caller " + std::to_string(n);
  e.header = e.author + " of Springfield said:";
  for (std::size_t l = 0; l < e.lines.size(); ++l) e.lines[l] = std::string(60, static_cast<char>(0xB0 + l));
  return e;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("bench_web_files." + std::to_string(getpid()));
  fs::create_directories(dir);
  door::MessageBoard board;
  for (int s = 1; s <= door::kScreens; ++s) {
    door::MessageScreen screen;
    screen.author = "Caller " + std::to_string(s);
    screen.header = screen.author.Str() + " of Springfield said:";
    screen.colour = static_cast<std::int16_t>(8 + s);
    for (auto& line : screen.lines) line = std::string(60, '\xDB');
    door::PutScreen(board, s, screen);
  }
  {
    std::ofstream archive(dir / "Q-Rolv.log", std::ios::binary);
    for (int n = 1; n <= kArchiveEntries; ++n) archive << door::FormatArchiveEntry(Entry(n));
  }
  door::WebWall wall;
  wall.bbsName = "Bench BBS";
  wall.updated = "2027-01-02T08:00:00+00:00";
  wall.wallName = "Q-Rolv.dat";
  wall.board = board;
  wall.names = door::WebFilesBeside((dir / "WALL.ANS").string());
  for (int n = kArchiveEntries; n > kArchiveEntries - 20; --n) wall.newest.push_back({Entry(n), wall.updated});

  std::size_t bytes = 0;
  const double make = MedianMicroseconds([&] {
    bytes = door::WallPage(wall).size() + door::WallFeed(wall).size() + door::WallJson(wall).size();
  });
  const std::string boardFile = (dir / "Q-Rolv.dat").string();
  const double tail = MedianMicroseconds([&] { (void)door::NewestArchiveEntries(boardFile, 20); });
  const double whole = MedianMicroseconds([&] {
    std::ifstream in(dir / "Q-Rolv.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    (void)door::ParseArchive(text.str());
  });
  std::ofstream(dir / "Q-Rolv.dat", std::ios::binary).write(reinterpret_cast<const char*>(board.Bytes().data()),
                                                            static_cast<std::streamsize>(board.kSize));
  const double write = MedianMicroseconds([&] {
    (void)door::WriteWebFiles(board, boardFile, (dir / "WALL.ANS").string(), "Bench BBS", true);
  });
  std::printf("make page, feed and JSON (%zu bytes): %.0f us\n", bytes, make);
  std::printf("newest 20 of an archive of %d entries (%ju bytes): %.0f us from its end, %.0f us read whole\n",
              kArchiveEntries, static_cast<std::uintmax_t>(fs::file_size(dir / "Q-Rolv.log")), tail, whole);
  std::printf("write the three files, flushed to the disk, in %s: %.0f us\n", dir.parent_path().c_str(), write);
  fs::remove_all(dir);
  return 0;
}
