// The archive of every saved message, through the real binary: many nodes saving at once, a
// door killed while saving, a full disk, and the parameter that turns the archive off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "door/message_board.h"
#include "door/wall_archive.h"
#include "support/node.h"
#include "support/test_names.h"
#include "support/wall_caller.h"
#include "support/wall_files.h"

namespace {

using door::ArchiveContents;
using door::ArchiveEntry;
using door::MessageBoard;
using namespace testsupport::names;
using testsupport::ReadArchive;
using testsupport::ReadWall;
using testsupport::WallCaller;

// Four nodes, one wall, 25 saves each at the same time: the archive holds all 100 whole, in
// the order the wall took them, which replayed gives the wall as it is.
TEST(WallArchiveE2e, HundredSavesFromFourNodesAtOnce) {
  constexpr int kNodes = 4;
  constexpr int kSaves = 25;
  const auto nodes = testsupport::CallerNodes(kNodes);
  testsupport::MakeWall(nodes[0]->doorDir() + "/Q-Rolv.dat", {"Old 1", "Old 2", "Old 3", "Old 4"});
  const MessageBoard before = ReadWall(nodes[0]->doorDir() + "/Q-Rolv.dat");
  const std::vector<int> saved = testsupport::SaveFromEveryNode(nodes, *nodes[0] / "WALL", kSaves, [](int n, int k) {
    return "node " + std::to_string(n) + " message " + std::to_string(k) + "\rsecond";
  });
  EXPECT_EQ(saved, std::vector<int>(kNodes, kSaves));

  // The lines as the README gives them, read without the archive's own parser.
  const std::string raw = ReadFile(nodes[0]->doorDir() + "/Q-Rolv.log");
  EXPECT_NE(raw.find(" screen 1 colour 14\nFrom: Caller 1\nHeader: Caller 1 of Testville said:\n"
                     "| node 1 message 1\n| second\n| \n"),
            std::string::npos)
      << raw.substr(0, 600);
  const ArchiveContents archive = ReadArchive(nodes[0]->doorDir() + "/Q-Rolv.log");
  EXPECT_TRUE(archive.cutShort.empty());
  EXPECT_EQ(archive.strayLines, 0);
  ASSERT_EQ(archive.entries.size(), static_cast<std::size_t>(kNodes * kSaves));
  std::array<int, kNodes> last{};
  MessageBoard replayed = before;
  for (const ArchiveEntry& e : archive.entries) {
    ASSERT_GE(e.node, 1);
    ASSERT_LE(e.node, kNodes);
    const std::string number = std::to_string(e.node);
    EXPECT_EQ(e.author, "Caller " + number);
    EXPECT_EQ(e.header, "Caller " + number + " of Testville said:");
    EXPECT_EQ(e.colour, 14);
    // Each node's messages in the order it saved them.
    EXPECT_EQ(e.lines[0], "node " + number + " message " + std::to_string(++last[e.node - 1]));
    EXPECT_EQ(e.lines[1], "second");
    EXPECT_TRUE(testsupport::ReplaySave(replayed, e)) << e.lines[0];
  }
  const MessageBoard wall = ReadWall(nodes[0]->doorDir() + "/Q-Rolv.dat");
  EXPECT_EQ(testsupport::WallTexts(wall), testsupport::WallTexts(replayed));
}

// A door killed at a random moment after the caller said yes: the archive always reads, every
// entry in it is one of the saves, whole and in order, and the next save follows them.
TEST(WallArchiveE2e, ADoorKilledWhileSavingLeavesTheArchiveReadable) {
  Node node;
  testsupport::MakeWallCallerNode(node, "Killed Caller");
  const std::string archivePath = node.doorDir() + "/Q-Rolv.log";
  std::mt19937 random(4242);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    {
      WallCaller caller(node.path(), {node.doorProgram(), "BULL"});
      ASSERT_TRUE(caller.AtTheMenu() && caller.UpToTheSaveQuestion("round " + std::to_string(round)))
          << caller.Received();
      caller.Send("Y");
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
      caller.Kill();
    }
    const ArchiveContents archive = ReadArchive(archivePath);
    EXPECT_LE(archive.cutShort.size(), 1u);
    EXPECT_EQ(archive.strayLines, 0);
    int previous = -1;
    for (const ArchiveEntry& e : archive.entries) {
      ASSERT_TRUE(e.lines[0].starts_with("round ")) << e.lines[0];
      const int saved = std::stoi(e.lines[0].substr(6));
      EXPECT_GT(saved, previous);
      EXPECT_LE(saved, round);
      previous = saved;
    }
  }
  WallCaller last(node.path(), {node.doorProgram(), "BULL"});
  ASSERT_TRUE(last.AtTheMenu() && last.Save("after")) << last.Received();
  EXPECT_EQ(last.End().exitCode, 0);
  const ArchiveContents archive = ReadArchive(archivePath);
  ASSERT_FALSE(archive.entries.empty());
  EXPECT_EQ(archive.entries.back().lines[0], "after");
  const auto shown = RunRanode({"wall", node.doorDir(), "archive"});
  EXPECT_EQ(shown.exitCode, 0) << shown.output;
  EXPECT_NE(shown.output.find("by Killed Caller\n  Header: Killed Caller of Testville said:\n  1: after\n"),
            std::string::npos)
      << shown.output;
}

// A small file system of its own for the archive, mounted for the test (which needs the right
// to mount) and filled up.
class FullDisk {
 public:
  explicit FullDisk(const std::string& dir) : dir_(dir) {
    testsupport::MakeDirectory(dir_);
    mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~FullDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  // Takes every free byte with a file of its own.
  void Fill() const {
    const int fd = open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, "f", 1) > 0) {
    }
    close(fd);
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// The archive on a full disk: the save is done and logged as ever, the archive keeps its
// earlier entries byte for byte, and the log names what failed.
TEST(WallArchiveE2e, AFullDiskLeavesEarlierEntriesWholeAndTheSaveDone) {
  Node node{testsupport::ShortPaths{}};  // the log line names the archive and is cut at 255
  testsupport::MakeWallCallerNode(node, "Disk Filler");
  const FullDisk disk(node / "small");
  if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a small file system here";
  ASSERT_EQ(symlink((node / "small/archive").c_str(), (node.doorDir() + "/Q-Rolv.log").c_str()), 0);
  {
    WallCaller caller(node.path(), {node.doorProgram(), "BULL"});
    ASSERT_TRUE(caller.AtTheMenu() && caller.Save("before the disk filled")) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
  }
  // The last page of the archive all but full, so that the next entry needs one that is not
  // there and goes out in part before the disk refuses the rest.
  {
    std::string archive = ReadFile(node / "small/archive");
    ASSERT_EQ(door::ParseArchive(archive).entries.size(), 1u);
    archive += std::string(4096 - archive.size() % 4096 - 20, '\n');
    testsupport::WriteFile(node / "small/archive", archive);
  }
  disk.Fill();
  const std::string earlier = ReadFile(node / "small/archive");
  {
    WallCaller caller(node.path(), {node.doorProgram(), "BULL"});
    ASSERT_TRUE(caller.AtTheMenu() && caller.Save("after the disk filled")) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
  }
  EXPECT_EQ(ReadFile(node / "small/archive"), earlier);
  const MessageBoard wall = ReadWall(node.doorDir() + "/Q-Rolv.dat");
  EXPECT_EQ(wall.Get(MessageBoard::Line(1, 1)).Str(), "after the disk filled");
  EXPECT_NE(ReadFile(node / "BULL.ASC").find("after the disk filled"), std::string::npos);
  const std::string log = ReadFile(node / "RA.LOG");
  EXPECT_NE(log.find("VESKO: The message is on the wall, but the archive " + node.doorDir() +
                     "/Q-Rolv.log could not take it (DOS error 101): check the disk and the file's "
                     "permissions\r\n"),
            std::string::npos)
      << log;
}

// /NOARCHIVE in any letter case and any position after the first turns the archive off and
// moves no other parameter; with it or without it the wall and the bulletins are the same.
TEST(WallArchiveE2e, NoArchiveParameterKeepsTheOthersInTheirPlaces) {
  struct Case {
    std::vector<std::string> parameters;
    const char* archive;  // "" for none
    bool fourScreens;
  };
  const Case cases[] = {
      {{"BULL"}, "Q-Rolv.log", false},
      {{"BULL", "/NoArchive"}, "", false},
      {{"BULL", "/4", "/noarchive"}, "", true},
      {{"BULL", "/NOARCHIVE", "/4"}, "", true},
      {{"BULL", "/N", "/4"}, "Q-Rolv.1.log", true},
  };
  std::string firstWall;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters.back());
    Node node;
    testsupport::MakeWallCallerNode(node, "Same Caller");
    std::vector<std::string> argv{node.doorProgram()};
    argv.insert(argv.end(), c.parameters.begin(), c.parameters.end());
    WallCaller caller(node.path(), argv);
    ASSERT_TRUE(caller.AtTheMenu() && caller.Save("the same message")) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);

    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(node.doorDir())) {
      written.push_back(entry.path().filename().string());
    }
    std::sort(written.begin(), written.end());
    const std::string wallName = c.parameters.size() > 1 && c.parameters[1] == "/N" ? "Q-Rolv.1" : "Q-Rolv.dat";
    std::vector<std::string> expected{"Goodbye.ANS", "Goodbye.ASC", "Goodbye.AVT", "ROLV_Mnu.ANS", "ROLV_Mnu.ASC",
                                      "ROLV_Mnu.AVT", wallName, wallName + ".lck", wallName + ".spool", "parlosign"};
    if (*c.archive != '\0') expected.push_back(c.archive);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);

    const std::string wall = ReadFile(node.doorDir() + "/" + wallName);
    if (firstWall.empty()) firstWall = wall;
    EXPECT_EQ(wall, firstWall);
    EXPECT_EQ(ReadFile(node / "BULL.ASC").find("More Messages on the Wall") != std::string::npos, c.fourScreens);
  }
}

}  // namespace
