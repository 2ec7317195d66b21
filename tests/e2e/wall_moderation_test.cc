// ranode wall, the sysop's tool for a live wall: listing, clearing a screen while doors save,
// writing the bulletins as the door does, and showing the archive.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "door/message_board.h"
#include "door/wall_archive.h"
#include "platform/replace_file.h"
#include "support/node.h"
#include "support/terminal.h"
#include "support/test_names.h"
#include "support/wall_caller.h"
#include "support/wall_files.h"

namespace {

using door::ArchiveEntry;
using door::MessageBoard;
using namespace testsupport::names;
using testsupport::MakeWall;
using testsupport::ReadArchive;
using testsupport::ReadWall;
using testsupport::WallCaller;
using testsupport::WallTexts;

// Eight doors save three messages each into one wall while the sysop clears screen 2: every
// save reaches the archive, the wall is the saves in the archive's order with the one clear
// among them, and both bulletins are the wall's as it is afterwards.
TEST(WallModeration, ClearingAScreenWhileEightDoorsSave) {
  constexpr int kNodes = 8;
  constexpr int kSaves = 3;
  const auto nodes = testsupport::CallerNodes(kNodes);
  const std::string doorDir = nodes[0]->doorDir();
  MakeWall(doorDir + "/Q-Rolv.dat", {"Old 1", "Old 2", "Old 3", "Old 4"});
  // Taken before any door starts: each replay below begins from this wall.
  const MessageBoard seeded = ReadWall(doorDir + "/Q-Rolv.dat");
  const std::string bulletin = *nodes[0] / "WALL";
  // Each node and save has a text of its own, so a save that is lost or out of order shows in the
  // wall's texts. The \r parts the message into two lines.
  const auto text = [](int n, int k) {
    return "message " + std::to_string(n) + "." + std::to_string(k) + "\rfrom " + std::to_string(n);
  };
  // The sysop clears once the saves are well under way.
  const std::vector<int> saved = testsupport::SaveFromEveryNode(nodes, bulletin, kSaves, text, [&] {
    // 6 of the 24 saves must be in the archive first, so that the clear falls among the saves
    // rather than before them.
    EXPECT_TRUE(testsupport::WaitFor([&] { return ReadArchive(doorDir + "/Q-Rolv.log").entries.size() >= 6; }, 4000));
    // The clear is given the bulletin too. Were it the last change to the wall without that, the
    // bulletins would still show the message it took away.
    const auto cleared = RunRanode({"wall", doorDir, "clear", "2", bulletin});
    EXPECT_EQ(cleared.exitCode, 0) << cleared.output;
  });
  EXPECT_EQ(saved, std::vector<int>(kNodes, kSaves));

  // The saves change the one record in place: the wall must not grow, however many doors write to
  // it.
  ASSERT_EQ(ReadFile(doorDir + "/Q-Rolv.dat").size(), MessageBoard::kSize);
  const door::ArchiveContents archive = ReadArchive(doorDir + "/Q-Rolv.log");
  ASSERT_EQ(archive.entries.size(), static_cast<std::size_t>(kNodes * kSaves));
  EXPECT_TRUE(archive.cutShort.empty());
  const std::string wall = WallTexts(ReadWall(doorDir + "/Q-Rolv.dat"));
  // The clear came before the save at some place of the archive, or after the last.
  std::size_t clearedAt = archive.entries.size() + 1;
  // The archive does not record where the clear fell, so all 25 places are tried: 0 is before the
  // first save, 24 after the last. The start value 25 stays only if no place fits, and fails the
  // check below. If several places fit, the last one is kept, which is enough, since one fitting
  // order proves the point.
  for (std::size_t at = 0; at <= archive.entries.size(); ++at) {
    MessageBoard replayed = seeded;
    bool placedAsSaved = true;
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
      if (i == at) door::PutScreen(replayed, 2, door::MessageScreen{});
      // ReplaySave stands on the left of && so that it runs for each entry, even after one has
      // failed; the other way round, the rest of the replay would be skipped.
      placedAsSaved = testsupport::ReplaySave(replayed, archive.entries[i]) && placedAsSaved;
    }
    // The loop above ends before i reaches the archive's size, so a clear after the last save is
    // made here.
    if (at == archive.entries.size()) door::PutScreen(replayed, 2, door::MessageScreen{});
    if (placedAsSaved && WallTexts(replayed) == wall) clearedAt = at;
  }
  EXPECT_LE(clearedAt, archive.entries.size()) << "no order of the saves and the clear gives the wall:\n" << wall;

  // Writes fresh bulletins from the wall as it now is. The ones the doors and the clear left must
  // equal them, which fails if a slower writer put an older wall's bulletins over newer ones.
  const auto written = RunRanode({"wall", doorDir, "bulletin", *nodes[0] / "CHECK"});
  ASSERT_EQ(written.exitCode, 0) << written.output;
  EXPECT_EQ(ReadFile(bulletin + ".ANS"), ReadFile(*nodes[0] / "CHECK.ANS"));
  EXPECT_EQ(ReadFile(bulletin + ".ASC"), ReadFile(*nodes[0] / "CHECK.ASC"));
}

// The bulletins that the tool writes are byte for byte the door's own of the same wall.
TEST(WallModeration, BulletinsAsTheDoorWritesThem) {
  Node node;
  testsupport::MakeWallCallerNode(node, "Bulletin Caller");
  MakeWall(node.doorDir() + "/Q-Rolv.dat", {"Ann", "Bob", "Cy", "Di"});
  WallCaller caller(node.path(), {node.doorProgram(), "BULL", "/4"});
  ASSERT_TRUE(caller.AtTheMenu() && caller.Save("on all four\rscreens")) << caller.Received();
  EXPECT_EQ(caller.End().exitCode, 0);

  struct Case {
    std::vector<std::string> args;
    const char* ans;
    const char* asc;  // "" when no .ASC is written
  };
  // A name without an extension gives both files; one that ends in .ans gives that file alone.
  // Both come out in capitals.
  const Case cases[] = {
      {{"OTHER", "/4"}, "OTHER.ANS", "OTHER.ASC"},
      {{"only.ans", "/4"}, "ONLY.ANS", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"wall", node.doorDir(), "bulletin", node / c.args[0]};
    // Only the name gets the node's directory in front; the options after it are passed on as they
    // are.
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const auto written = RunRanode(args);
    ASSERT_EQ(written.exitCode, 0) << written.output;
    EXPECT_EQ(ReadFile(node / c.ans), ReadFile(node / "BULL.ANS")) << c.ans;
    if (*c.asc != '\0') {
      EXPECT_EQ(ReadFile(node / c.asc), ReadFile(node / "BULL.ASC")) << c.asc;
    }
  }
  // The loop compares no .ASC for this case, so its absence is checked here.
  EXPECT_FALSE(testsupport::FileExists(node / "ONLY.ASC"));
}

// list shows the screens in UTF-8; clear empties one screen and leaves the others' bytes.
TEST(WallModeration, ListsAndClears) {
  TempDir dir;
  const std::string file = dir / "Q-Rolv.3";  // the wall of language 3, named as a file
  // The bytes are code page 437: \x81 is ü, \x82 is é and \xDB is █. The quotes and the backslash
  // are there for the JSON below, which must escape them.
  const auto made = RunRanode({"board", "make", file, "--screen", "1", "--author", "J\x81rgen \"JJ\"",
                               "--colour", "14", "--line", "caf\x82 \\ \xDB", "--screen", "3", "--author",
                               "Eve", "--line", "rude"});
  ASSERT_EQ(made.exitCode, 0) << made.output;

  const auto listed = RunRanode({"wall", file, "list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  std::string expected = file + "\nScreen 1, colour 14 (Yellow), by Jürgen \"JJ\"\n"
                                "  Header: Jürgen \"JJ\" of Testville said:\n  1: café \\ █\n";
  for (int l = 2; l <= 7; ++l) expected += "  " + std::to_string(l) + ": \n";
  // Only the start is compared, as the other screens follow; screen 3 is looked for on its own.
  EXPECT_TRUE(listed.output.starts_with(expected)) << listed.output;
  EXPECT_NE(listed.output.find("Screen 3, colour 0 (Black), by Eve\n  Header: Eve of Testville said:\n  1: rude\n"),
            std::string::npos)
      << listed.output;

  const std::string before = ReadFile(file);
  const auto cleared = RunRanode({"wall", file, "clear", "3"});
  ASSERT_EQ(cleared.exitCode, 0) << cleared.output;
  EXPECT_EQ(cleared.output, "Screen 3 cleared, the message by Eve\n");
  // This wall is read after the clear, so the comparison proves only that screen 3 is empty. That
  // the others kept their contents is proved by the bytes below.
  MessageBoard expectedWall = ReadWall(file);
  door::PutScreen(expectedWall, 3, door::MessageScreen{});
  EXPECT_EQ(WallTexts(ReadWall(file)), WallTexts(expectedWall));
  // Only screen 3's fields changed.
  const std::string after = ReadFile(file);
  // The loop indexes both strings by the size of one, so it must not run if they differ.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] == before[i]) continue;
    // Screen 3 is the third of four, so two screens' fields lie before its own: its lines are
    // bytes 3584 to 5375, its colour 7172 and 7173, its two 256-byte fields 7688 to 7943 and 8712
    // to 8967.
    const bool screen3 = (i >= 2 * 7 * 256 && i < 3 * 7 * 256) || i == 7168 + 4 || i == 7168 + 5 ||
                         (i >= 7176 + 2 * 256 && i < 7176 + 3 * 256) || (i >= 8200 + 2 * 256 && i < 8200 + 3 * 256);
    EXPECT_TRUE(screen3) << "byte " << i;
  }

  const auto json = RunRanode({"wall", file, "list", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.output;
  // Closes the object of a screen without a message: all seven lines are listed even when empty.
  const std::string empty = R"(,"lines":["","","","","","",""]})";
  EXPECT_EQ(json.output,
            R"({"wall":")" + file + R"(","records":1,"shortPiece":false,"screens":[)" +
                R"({"screen":1,"colour":14,"author":"Jürgen \"JJ\"","header":"Jürgen \"JJ\" of Testville said:",)" +
                R"("lines":["café \\ █","","","","","",""]},)" +
                R"({"screen":2,"colour":0,"author":"","header":"")" + empty + "," +
                R"({"screen":3,"colour":0,"author":"","header":"")" + empty + "," +
                R"({"screen":4,"colour":0,"author":"","header":"")" + empty + "]}\n");
}

// A change waits while a door's save holds the wall's lock, and follows it.
TEST(WallModeration, WaitsForTheWallsLock) {
  TempDir dir;
  MakeWall(dir / "Q-Rolv.dat", {"Ann", "Bob"});
  const std::string before = ReadFile(dir / "Q-Rolv.dat");
  // The test takes the lock itself, in the place of a door's save.
  platform::FileLock held;
  ASSERT_EQ(held.Acquire(door::WallLockFileName(dir / "Q-Rolv.dat")), 0);
  // RunRanode returns only when the tool has ended, so it runs on a thread of its own while the
  // test looks on. Without std::launch::async the call could be put off until get().
  auto clearing = std::async(std::launch::async, [&] { return RunRanode({"wall", dir.path(), "clear", "1", dir / "B"}); });
  // The checks below mean something only once ranode is waiting at the lock; before that, an
  // unchanged wall could just mean that it had not started.
  ASSERT_TRUE(testsupport::WaitFor([&] {
    return testsupport::SomeoneWaitsForLockOn(door::WallLockFileName(dir / "Q-Rolv.dat"));
  })) << "ranode waits for the lock";
  EXPECT_EQ(clearing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(ReadFile(dir / "Q-Rolv.dat"), before);
  EXPECT_FALSE(testsupport::FileExists(dir / "B.ANS"));
  // Must come before get(), which would otherwise wait for a tool that waits for this lock.
  held.Release();
  EXPECT_EQ(clearing.get().exitCode, 0);
  EXPECT_EQ(ReadWall(dir / "Q-Rolv.dat").Get(MessageBoard::Author(1)).Str(), "");
  EXPECT_NE(ReadFile(dir / "B.ASC").find("Bob of Testville said:"), std::string::npos);
}

TEST(WallModeration, ShowsTheArchive) {
  TempDir dir;
  MakeWall(dir / "Q-Rolv.dat", {"Ann"});
  ArchiveEntry e;
  e.time = "2026-12-25 07:41:44";
  e.node = 2;
  e.screen = 1;
  e.colour = 11;
  e.author = "Ann";
  e.header = "Ann of Testville said:";
  e.lines = {"caf\x82", "", "", "", "", "", "bye"};
  const std::string whole = door::FormatArchiveEntry(e);
  WriteFile(dir / "Q-Rolv.log", whole + whole.substr(0, 70) + "\n" + whole);

  const auto shown = RunRanode({"wall", dir.path(), "archive"});
  ASSERT_EQ(shown.exitCode, 0) << shown.output;
  const std::string entry =
      "2026-12-25 07:41:44  node 2  screen 1  colour 11 (Light Cyan)  by Ann\n"
      "  Header: Ann of Testville said:\n  1: café\n  2: \n  3: \n  4: \n  5: \n  6: \n  7: bye\n";
  EXPECT_EQ(shown.output, dir / "Q-Rolv.log" + ": 2 messages\n" + entry + entry +
                              "line 12: an entry cut short (a save that ended while writing it), left out\n");

  // Here the wall's file is named instead of its directory, and the archive beside it is found all
  // the same.
  const auto json = RunRanode({"wall", dir / "Q-Rolv.dat", "archive", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.output;
  const std::string jsonEntry =
      R"({"time":"2026-12-25 07:41:44","node":2,"screen":1,"colour":11,"author":"Ann",)"
      R"("header":"Ann of Testville said:","lines":["café","","","","","","bye"]})";
  // The cut entry is reported by its line alone and does not count as a stray line.
  EXPECT_EQ(json.output, R"({"archive":")" + dir / "Q-Rolv.log" + R"(","entries":[)" + jsonEntry + "," +
                             jsonEntry + R"(],"cutShort":[12],"strayLines":0})" + "\n");

  // A wall without saves yet has an empty archive.
  TempDir fresh;
  MakeWall(fresh / "Q-Rolv.dat", {});
  EXPECT_EQ(RunRanode({"wall", fresh.path(), "archive"}).output, fresh / "Q-Rolv.log" + ": 0 messages\n");
}

TEST(WallModeration, RefusesWhatItCannotDo) {
  TempDir dir;
  MakeWall(dir / "Q-Rolv.dat", {"Ann"});
  // A wall file of no bytes is there but has no record, and gets another message than a missing
  // one.
  const auto emptyWall = RunRanode({"board", "make", dir / "empty", "--records", "0"});
  ASSERT_EQ(emptyWall.exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  // Exit code 2 goes with the usage text for arguments that do not fit, 1 with a command that
  // could not be carried out. --help prints the same usage but ends with 0.
  const Case cases[] = {
      {{"wall"}, 2, "usage: ranode wall"},
      {{"wall", dir.path()}, 2, "usage: ranode wall"},
      {{"wall", dir.path(), "list", "--xml"}, 2, "usage: ranode wall"},
      {{"wall", dir.path(), "clear", "5"}, 2, "usage: ranode wall"},
      {{"wall", dir.path(), "clear", "1", dir / "B", "/5"}, 2, "usage: ranode wall"},
      {{"wall", dir.path(), "bulletin"}, 2, "usage: ranode wall"},
      {{"wall", dir / "missing", "list"}, 1, "no wall at "},
      {{"wall", dir / "missing", "clear", "1"}, 1, "no wall at "},
      {{"wall", dir / "missing", "archive"}, 1, "no wall at "},
      {{"wall", dir / "empty", "clear", "1"}, 1, "holds no message yet: nothing to clear"},
      {{"wall", dir.path(), "bulletin", dir / "no such directory/B"}, 1, "cannot write the bulletin"},
      {{"wall", "--help"}, 0, "usage: ranode wall"},
  };
  for (const Case& c : cases) {
    const auto run = RunRanode(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back();
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args.back() << ": " << run.output;
  }
  // All the cases share this wall, so one look at the end shows that no refused clear touched
  // Ann's message.
  EXPECT_EQ(WallTexts(ReadWall(dir / "Q-Rolv.dat")).find("1: Ann /"), 0u) << "the wall is as it was";
}

}  // namespace
