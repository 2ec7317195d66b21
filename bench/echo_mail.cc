// The wall's echomail: the import of 10 000 wall messages of other systems from a JAM base
// onto a wall, and what a save pays for its export (one message into the base, with the
// base's lock and flushes), against a save of the wall file alone.  Files in a temporary
// directory (TMPDIR).  Prints the figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "door/echo_area.h"
#include "door/echo_mail.h"
#include "door/jam_base.h"
#include "platform/replace_file.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kImported = 10000;
constexpr int kSaves = 200;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Builds the same screen for the same n, so both halves of the bench can make their messages on
// the fly. The colour wraps within 0 to 15: message 17 gets colour 1.
door::MessageScreen Screen(int n) {
  door::MessageScreen s;
  s.author = "Caller " + std::to_string(n);
  s.colour = static_cast<std::int16_t>(n % 16);
  s.lines = {"Hello from the other side of the network, message " + std::to_string(n), "", "a second line",
             "", "", "", "bye"};
  return s;
}

// Writes the area settings beside the wall file, under the same stem as Q-Rolv.dat. The address is
// the local system's own, which is what makes the two halves differ. The temporary stream closes
// at the end of the statement, so the file is complete before the next call needs it.
void WriteAreaFile(const fs::path& dir, const std::string& address) {
  std::ofstream(dir / "Q-Rolv.ftn") << "Base " << (dir / "wall").string() << "\nAddress " << address
                                    << "\nSystem Bench BBS\nArea PARLO_WALL\n";
}

void Import(const fs::path& dir) {
  const fs::path& base = dir / "wall";
  {
    // This object, which takes the lock, is destroyed at the end of the block, so filling the base
    // stays outside the timed import.
    door::jam::Base b;
    if (b.Open(base.string(), true) != 0 || b.Lock(0) != 0) std::exit(1);
    door::EchoArea other{base.string(), {21, 1, 101, 0}, "Other BBS", "PARLO_WALL"};
    for (int n = 0; n < kImported; ++n) {
      door::jam::Message m = door::EchoMessageOf(Screen(n), 1, other, {static_cast<std::uint32_t>(n + 1), 0, 0});
      // The assignment replaces any attribute the message came with, instead of adding to it.
      m.attribute = door::jam::kSent | door::jam::kTypeEcho;
      if (b.Append(m) != 0) std::exit(1);
    }
  }
  // The messages were made as 21:1/101, so a local address of 21:1/102 makes them another
  // system's.
  WriteAreaFile(dir, "21:1/102");
  door::MessageBoard board;
  const auto start = Clock::now();
  const door::ImportResult r =
      door::ImportMessages((dir / "Q-Rolv.dat").string(), board, [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
      });
  const double took = Seconds(start);
  // The time per message divides by the messages in the base, not by those put on the wall: 0.5 s
  // over 10 000 gives 50 us.
  std::printf("import of %d wall messages from the base: %.3f s (%.1f us a message), %d put on the wall\n",
              kImported, took, took * 1e6 / kImported, r.imported);
  // Nothing is appended between the two imports, and the second gets the board that the first one
  // filled.
  const auto again = Clock::now();
  door::ImportMessages((dir / "Q-Rolv.dat").string(), board, [](const std::string&) {});
  std::printf("the next import, nothing new in the base: %.3f ms\n", Seconds(again) * 1e3);
}

void Export(const fs::path& dir) {
  WriteAreaFile(dir, "21:1/101");
  const std::string boardFile = (dir / "Q-Rolv.dat").string();
  door::MessageBoard board;
  auto start = Clock::now();
  for (int n = 0; n < kSaves; ++n) {
    // Building the screen and putting it on the board count towards the wall file's figure, along
    // with the write.
    door::PutScreen(board, 1, Screen(n));
    if (platform::ReplaceFile(boardFile, board.Bytes()) != 0) std::exit(1);
  }
  const double wall = Seconds(start) / kSaves;
  // The export is timed in a loop of its own, so its figure comes on top of the wall file's and
  // does not include it.
  start = Clock::now();
  for (int n = 0; n < kSaves; ++n) {
    door::ExportMessage(boardFile, Screen(n), 1, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  }
  const double exported = Seconds(start) / kSaves;
  std::printf("a save's wall file: %.3f ms; its export into the base: %.3f ms (the mean of %d)\n",
              wall * 1e3, exported * 1e3, kSaves);
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("parlosign-bench-echo-" + std::to_string(::getpid()));
  // Each half has its own directory, so the export does not append to the base holding the 10 000
  // imported messages.
  fs::create_directories(root / "import");
  fs::create_directories(root / "export");
  Import(root / "import");
  Export(root / "export");
  fs::remove_all(root);
  return 0;
}
