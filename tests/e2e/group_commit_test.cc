// Many nodes saving into one wall at the same moment, through the real binary: the saves
// share batches, and the wall, the archive, the logs and the bulletins agree; doors killed in
// the middle of a batch, its holder too, lose no message that they had handed over and apply
// none twice.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door/bulletin.h"
#include "door/wall_commit.h"
#include "support/wall_caller.h"
#include "support/wall_files.h"

namespace {

using testsupport::CallerNodes;
using testsupport::Node;
using testsupport::ReadFile;
using testsupport::WallCaller;

int FromEnvironment(const char* name, int otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : otherwise;
}

// Runs f(i) for every i below count, each on a thread of its own, and waits for all.
template <typename F>
void OnEach(std::size_t count, F f) {
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&f, i] { f(i); });
  for (std::thread& t : threads) t.join();
}

// The files in the spool and its directories, but for the spool's bell.
std::vector<std::string> SpoolNames(const std::string& spool) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(spool)) return names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(spool)) {
    if (!entry.is_directory() && entry.path().filename() != ".bell") names.push_back(entry.path().filename().string());
  }
  return names;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The callers of the nodes, each at the save question of its own message.
std::vector<std::unique_ptr<WallCaller>> AtTheSaveQuestion(const std::vector<std::unique_ptr<Node>>& nodes,
                                                           const std::string& bulletin,
                                                           const std::function<std::string(int)>& text) {
  std::vector<std::unique_ptr<WallCaller>> callers;
  for (const auto& node : nodes) {
    callers.push_back(std::make_unique<WallCaller>(node->path(), std::vector<std::string>{nodes[0]->doorProgram(), bulletin}));
  }
  std::vector<int> ready(callers.size(), 0);
  OnEach(callers.size(), [&](std::size_t i) {
    ready[i] = callers[i]->AtTheMenu() && callers[i]->UpToTheSaveQuestion(text(static_cast<int>(i) + 1));
  });
  for (std::size_t i = 0; i < callers.size(); ++i) EXPECT_TRUE(ready[i]) << callers[i]->Received();
  return callers;
}

// Replays the archive from the wall before the saves: each entry names the screen the door's
// rules give it on the wall that the entry before left, and the last wall is the one on disk.
void ExpectArchiveReplaysToTheWall(const std::string& doorDir, const door::MessageBoard& before,
                                   const door::ArchiveContents& archived) {
  door::MessageBoard replayed = before;
  for (const door::ArchiveEntry& e : archived.entries) {
    EXPECT_TRUE(testsupport::ReplaySave(replayed, e)) << e.author << " " << e.screen;
  }
  EXPECT_EQ(testsupport::WallTexts(testsupport::ReadWall(doorDir + "/Q-Rolv.dat")), testsupport::WallTexts(replayed));
}

// All callers answer Y in one sweep: every one is back at its menu, every message is in the
// archive once, in an order that replays to the wall on disk, every node's log has its note,
// both bulletins show that wall, and nothing is left handed over.
TEST(GroupCommit, CallersAnsweringYAtOnceShareOneConsistentWall) {
  const int count = FromEnvironment("PARLOSIGN_SAVERS", 24);  // the bench runs 1000
  const auto nodes = CallerNodes(count);
  const std::string doorDir = nodes[0]->doorDir();
  testsupport::MakeWall(doorDir + "/Q-Rolv.dat", {"A", "B", "C", "D"});
  const door::MessageBoard before = testsupport::ReadWall(doorDir + "/Q-Rolv.dat");
  const std::string bulletin = *nodes[0] / "WALL";
  auto text = [](int n) { return "message of node " + std::to_string(n) + "\rsecond line " + std::to_string(n); };
  auto callers = AtTheSaveQuestion(nodes, bulletin, text);
  for (auto& caller : callers) caller->Send("Y");
  std::vector<int> back(callers.size(), 0);
  OnEach(callers.size(), [&](std::size_t i) {
    back[i] = callers[i]->AtTheMenu();
    callers[i]->End();
  });
  for (std::size_t i = 0; i < callers.size(); ++i) EXPECT_TRUE(back[i]) << callers[i]->Received();

  const door::ArchiveContents archived = testsupport::ReadArchive(doorDir + "/Q-Rolv.log");
  EXPECT_TRUE(archived.cutShort.empty());
  ASSERT_EQ(archived.entries.size(), static_cast<std::size_t>(count));
  std::set<std::string> authors;
  for (const door::ArchiveEntry& e : archived.entries) {
    authors.insert(e.author);
    const int n = std::stoi(e.author.substr(7));  // "Caller N"
    EXPECT_EQ(e.lines[0], "message of node " + std::to_string(n));
    EXPECT_EQ(e.node, n);
  }
  EXPECT_EQ(authors.size(), static_cast<std::size_t>(count));
  ExpectArchiveReplaysToTheWall(doorDir, before, archived);

  for (int n = 1; n <= count; ++n) {
    EXPECT_EQ(Count(ReadFile(*nodes[static_cast<std::size_t>(n - 1)] / "RA.LOG"),
                    "VESKO: Caller " + std::to_string(n) + " left a note!\r\n"),
              1)
        << n;
  }
  const door::MessageBoard wall = testsupport::ReadWall(doorDir + "/Q-Rolv.dat");
  EXPECT_EQ(ReadFile(bulletin + ".ANS"), door::AnsiBulletin(wall, false));
  EXPECT_EQ(ReadFile(bulletin + ".ASC"), door::AsciiBulletin(wall, false));
  EXPECT_TRUE(SpoolNames(doorDir + "/Q-Rolv.dat.spool").empty());
  EXPECT_FALSE(testsupport::FileExists(doorDir + "/Q-Rolv.dat.batch"));
}

// The door that holds the wall's lock: the one whose open lock file holds a write lock.
int HolderOf(const std::vector<int>& pids, ino_t lockFile) {
  const std::string inode = ":" + std::to_string(lockFile) + " ";
  for (const int pid : pids) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fdinfo";
    DIR* fds = opendir(dir.c_str());
    if (fds == nullptr) continue;
    bool holds = false;
    while (const dirent* fd = readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      std::ifstream info(dir + "/" + fd->d_name);
      std::stringstream text;
      text << info.rdbuf();
      const std::string s = text.str();
      holds = holds || (s.find(" WRITE ") != std::string::npos && s.find(inode) != std::string::npos);
    }
    closedir(fds);
    if (holds) return pid;
  }
  return 0;
}

// Rounds of callers answering Y at once while doors are killed at random moments of the batch,
// the door that holds the lock among them.  After each round a new door's start applies what
// the killed ones left handed over.  Every message is in the archive at most once, every
// message of a door that lived is there, nothing stays handed over, and the archive replays
// to the wall, which is whole.
TEST(GroupCommit, DoorsKilledDuringABatchLoseNoHandedOverMessageAndDoubleNone) {
  const int rounds = FromEnvironment("PARLOSIGN_KILL_BATCH_ROUNDS", 4);
  constexpr int kDoors = 10;
  std::mt19937 random(20270102);
  const auto nodes = CallerNodes(kDoors);
  const std::string doorDir = nodes[0]->doorDir();
  testsupport::MakeWall(doorDir + "/Q-Rolv.dat", {"A", "B", "C", "D"});
  const door::MessageBoard before = testsupport::ReadWall(doorDir + "/Q-Rolv.dat");
  const std::string bulletin = *nodes[0] / "WALL";
  std::set<std::string> lived;   // messages whose doors came back to the menu
  std::set<std::string> killed;  // messages whose doors were killed after Y
  int holdersKilled = 0;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE(round);
    auto text = [round](int n) { return "round " + std::to_string(round) + " node " + std::to_string(n); };
    auto callers = AtTheSaveQuestion(nodes, bulletin, text);
    struct stat lock {};
    ASSERT_EQ(stat((doorDir + "/Q-Rolv.dat.lck").c_str(), &lock), 0);
    std::vector<int> pids;
    for (const auto& c : callers) pids.push_back(c->Pid());

    std::vector<std::size_t> order(callers.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    const std::size_t victims = 1 + random() % 3;
    std::set<std::size_t> dead(order.begin(), order.begin() + static_cast<long>(victims));
    for (auto& caller : callers) caller->Send("Y");
    // The holder, once one holds the lock; then the others at random moments of the batch.
    for (int look = 0; look < 20000; ++look) {
      if (const int holder = HolderOf(pids, lock.st_ino)) {
        for (std::size_t i = 0; i < pids.size(); ++i) {
          if (pids[i] == holder) dead.insert(i);
        }
        kill(holder, SIGKILL);
        ++holdersKilled;
        break;
      }
    }
    for (const std::size_t i : dead) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
      callers[i]->Kill();
    }
    std::vector<int> back(callers.size(), 0);
    OnEach(callers.size(), [&](std::size_t i) {
      if (dead.count(i) != 0) {
        callers[i]->Finish();
        return;
      }
      back[i] = callers[i]->AtTheMenu();
      callers[i]->End();
    });
    for (std::size_t i = 0; i < callers.size(); ++i) {
      const std::string message = text(static_cast<int>(i) + 1);
      if (dead.count(i) != 0) {
        killed.insert(message);
      } else {
        EXPECT_TRUE(back[i]) << callers[i]->Received();
        lived.insert(message);
      }
    }
    // A door's start applies what the killed doors left handed over, and finishes a batch
    // that a killed holder left.
    WallCaller later(nodes[0]->path(), {nodes[0]->doorProgram(), bulletin});
    ASSERT_TRUE(later.AtTheMenu()) << later.Received();
    later.End();
    for (const std::string& name : SpoolNames(doorDir + "/Q-Rolv.dat.spool")) {
      EXPECT_FALSE(name.ends_with(".msg") || name.ends_with(".fail")) << name << " is still handed over";
    }
    EXPECT_FALSE(testsupport::FileExists(doorDir + "/Q-Rolv.dat.batch"));
    EXPECT_EQ(ReadFile(doorDir + "/Q-Rolv.dat").size(), door::MessageBoard::kSize);
  }
  RecordProperty("holdersKilled", holdersKilled);

  const door::ArchiveContents archived = testsupport::ReadArchive(doorDir + "/Q-Rolv.log");
  std::map<std::string, int> times;
  for (const door::ArchiveEntry& e : archived.entries) ++times[e.lines[0]];
  for (const auto& [message, n] : times) {
    EXPECT_EQ(n, 1) << message << " is on the wall " << n << " times";
    EXPECT_TRUE(lived.count(message) != 0 || killed.count(message) != 0) << message;
  }
  for (const std::string& message : lived) EXPECT_EQ(times[message], 1) << message;
  // A killed door's message is on the wall or was never handed over; none is kept as unsaved.
  for (const auto& node : nodes) EXPECT_FALSE(testsupport::FileExists(*node / "UNSAVED.TXT"));
  ExpectArchiveReplaysToTheWall(doorDir, before, archived);
}

// A batch that a dead holder left, then the sysop clears a screen: ranode finishes the batch
// before the clear, so that no door's later start finishes it over the cleared wall.
TEST(GroupCommit, TheSysopsClearComesAfterABatchLeftBehindAndStays) {
  Node node;
  testsupport::MakeWallCallerNode(node, "Later Caller");
  const std::string doorDir = node.doorDir();
  testsupport::MakeWall(doorDir + "/Q-Rolv.dat", {"A", "B", "C", "D"});
  const std::string before = ReadFile(doorDir + "/Q-Rolv.dat");
  door::MessageBoard placed = testsupport::ReadWall(doorDir + "/Q-Rolv.dat");
  door::SaveRequest zed;
  zed.message.author = "Zed";
  zed.message.header = "Zed said:";
  zed.message.lines[0] = "left in a batch";
  zed.boardLoaded = true;
  const std::int16_t target = door::PlaceMessage(placed, true, zed);
  door::ArchiveEntry entry;
  entry.time = "2027-01-02 08:00:00";
  entry.screen = door::ScreenOfTarget(target);
  entry.author = "Zed";
  entry.header = "Zed said:";
  entry.lines[0] = "left in a batch";
  door::BatchJournal journal;
  journal.oldWallHash = door::BytesHash(before);
  journal.newWall = std::string(reinterpret_cast<const char*>(placed.Bytes().data()), door::MessageBoard::kSize);
  journal.archiveText = door::FormatArchiveEntry(entry);
  testsupport::WriteFile(doorDir + "/Q-Rolv.dat.batch", door::EncodeJournal(journal));

  const testsupport::RunResult cleared = testsupport::RunRanode({"wall", doorDir, "clear", "2"});
  ASSERT_EQ(cleared.exitCode, 0) << cleared.output;
  EXPECT_FALSE(testsupport::FileExists(doorDir + "/Q-Rolv.dat.batch"));
  auto expectClearedAfterBatch = [&] {
    const door::MessageBoard wall = testsupport::ReadWall(doorDir + "/Q-Rolv.dat");
    EXPECT_EQ(wall.Get(door::MessageBoard::Author(1)).Str(), "Zed");
    EXPECT_EQ(wall.Get(door::MessageBoard::Author(2)).Str(), "");
    EXPECT_EQ(wall.Get(door::MessageBoard::Author(3)).Str(), "B");
    EXPECT_EQ(testsupport::ReadArchive(doorDir + "/Q-Rolv.log").entries.size(), 1u);
  };
  expectClearedAfterBatch();
  WallCaller later(node.path(), {node.doorProgram(), "WALL"});
  ASSERT_TRUE(later.AtTheMenu()) << later.Received();
  EXPECT_EQ(later.End().exitCode, 0);
  expectClearedAfterBatch();
}

}  // namespace
