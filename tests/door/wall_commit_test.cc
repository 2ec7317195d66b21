#include "door/wall_commit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "door/bulletin.h"
#include "door/wall_archive.h"
#include "kit/session/bbs_files.h"
#include "platform/spool.h"
#include "support/node.h"
#include "support/wall_files.h"

namespace door {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

SaveRequest RequestOf(const std::string& author, const std::string& line) {
  SaveRequest r;
  r.message.author = author;
  r.message.header = author + " of Here said:";
  r.message.colour = 11;
  r.message.lines[0] = line;
  r.boardLoaded = true;
  r.node = 7;
  r.pid = 4242;
  r.time = "2027-01-02 08:00:00";
  r.keepDir = "/tmp/node7/";
  r.bulletins = {PlainBulletin("/tmp/node7/WALL.ANS", true, true), PlainBulletin("/tmp/node7/WALL.ASC", false, true)};
  r.bulletins[0].web = true;
  r.bulletins[0].webArchive = true;
  r.bulletins[0].bbsName = "The Node Seven BBS";
  return r;
}

std::string Bytes(const MessageBoard& board) {
  return std::string(reinterpret_cast<const char*>(board.Bytes().data()), MessageBoard::kSize);
}

TEST(WallCommitFiles, RequestAndJournalReadBackAsWrittenAndRefuseDamage) {
  const SaveRequest request = RequestOf("Ann", "hello \xB0 wall");
  const std::string bytes = EncodeRequest(request);
  ASSERT_EQ(DecodeRequest(bytes), request);

  BatchJournal journal;
  journal.applied = {{"00000000000000000001-0000000001.msg", 3}, {"00000000000000000002-0000000002.msg", 0}};
  journal.oldWallHash = 99;
  journal.newWall = std::string(MessageBoard::kSize, 'w');
  journal.archiveOffset = 12;
  journal.archiveText = "--- entry\n";
  journal.bulletins = request.bulletins;
  const std::string written = EncodeJournal(journal);
  ASSERT_EQ(DecodeJournal(written), journal);

  // The answer's place is outside what the hash covers: a holder writes it into the file.
  std::string answered = bytes;
  answered[8] = 1;
  EXPECT_TRUE(DecodeRequest(answered).has_value());

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string flipped = bytes;
  flipped[30] = static_cast<char>(flipped[30] ^ 0x40);
  std::string relative = EncodeRequest([&] {
    SaveRequest r = request;
    r.bulletins[0].path = "WALL.ANS";  // another door's relative name would land anywhere
    return r;
  }());
  std::string pathInJournal = EncodeJournal([&] {
    BatchJournal j = journal;
    j.applied[0].name = "../Q-Rolv.dat";
    return j;
  }());
  std::string shortWall = EncodeJournal([&] {
    BatchJournal j = journal;
    j.newWall.pop_back();
    return j;
  }());
  for (const Case& c : {Case{"empty", ""}, Case{"cut short", bytes.substr(0, bytes.size() - 1)},
                        Case{"a byte changed", flipped}, Case{"another magic", "PSREQ2" + bytes.substr(6)},
                        Case{"a relative bulletin", relative}}) {
    EXPECT_FALSE(DecodeRequest(c.bytes).has_value()) << c.what;
  }
  for (const Case& c : {Case{"cut short", written.substr(0, written.size() / 2)},
                        Case{"a path for a name", pathInJournal}, Case{"a wall of another size", shortWall},
                        Case{"a request", bytes}}) {
    EXPECT_FALSE(DecodeJournal(c.bytes).has_value()) << c.what;
  }
}

// Batches applied in the door's process, on a wall in a temporary directory.
class WallBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::session = kit::SessionState{};
    kit::session.ProgramDir = dir.path() + "/";
    wall = WallState{};
    archive.on = true;
    files = WallFilesOf(dir / "Q-Rolv.dat");
  }
  TempDir dir;
  WallFiles files;
};

// A holder that died somewhere in its batch left the journal; the next holder finishes the
// batch whatever step it had reached: the wall and the archive as the batch would have left
// them, never an entry twice, the message answered and out of the spool.
TEST_F(WallBatch, ALeftJournalIsFinishedAtEveryStepWithTheWallAndArchiveOnce) {
  MessageBoard old;
  for (int s = 1; s <= kScreens; ++s) old.Set(MessageBoard::Author(s), std::string(1, static_cast<char>('A' + s - 1)));
  const SaveRequest request = RequestOf("Zed", "late but whole");
  MessageBoard placed = old;
  const std::int16_t target = PlaceMessage(placed, true, request);
  ArchiveEntry entry;
  entry.time = request.time;
  entry.node = request.node;
  entry.screen = ScreenOfTarget(target);
  entry.colour = request.message.colour;
  entry.author = "Zed";
  entry.header = request.message.header.Str();
  entry.lines[0] = "late but whole";
  const std::string earlier = "--- 2027-01-01 10:00:00 node 1 screen 1 colour 1\nFrom: A\nHeader: \n| \n| \n| \n| \n| \n| \n| \n--- end\n";
  const std::string text = FormatArchiveEntry(entry);
  const std::string other = Bytes(MessageBoard{});  // a wall the sysop cleared since

  struct Case {
    const char* what;
    std::string wallOnDisk;
    std::string archiveOnDisk;
    std::string wallAfter;
  };
  for (const Case& c : {Case{"before the wall", Bytes(old), earlier, Bytes(placed)},
                        Case{"after the wall", Bytes(placed), earlier, Bytes(placed)},
                        Case{"within the archive", Bytes(placed), earlier + text.substr(0, 40), Bytes(placed)},
                        Case{"after the archive", Bytes(placed), earlier + text, Bytes(placed)},
                        Case{"a wall changed since", other, earlier + text, other}}) {
    SCOPED_TRACE(c.what);
    WriteFile(files.wall, c.wallOnDisk);
    WriteFile(files.archive, c.archiveOnDisk);
    platform::Spool spool;
    ASSERT_EQ(spool.Open(files.spool), 0);
    platform::SpoolPiece piece;
    const std::string name = "00000000000000000001-0000004242.msg";
    spool.Remove(name);
    ASSERT_EQ(spool.Put(name, EncodeRequest(request), piece), 0);
    BatchJournal journal;
    journal.applied = {{name, target}};
    journal.oldWallHash = BytesHash(Bytes(old));
    journal.newWall = Bytes(placed);
    journal.archiveOffset = earlier.size();
    journal.archiveText = text;
    WriteFile(files.journal, EncodeJournal(journal));

    EXPECT_TRUE(SettleWall(files, false));
    EXPECT_EQ(ReadFile(files.wall), c.wallAfter);
    EXPECT_EQ(ReadFile(files.archive), earlier + text);
    const Answer answer = ReadAnswer(piece);
    EXPECT_EQ(answer.kind, Answer::kPlaced);
    EXPECT_EQ(answer.target, target);
    EXPECT_TRUE(spool.Names("").empty());
    EXPECT_FALSE(testsupport::FileExists(files.journal));
    // Settled once is settled: nothing more to do.
    EXPECT_FALSE(SettleWall(files, false));
    EXPECT_EQ(ReadFile(files.archive), earlier + text);
  }
}

// A message whose file already says it is placed (its holder died after the answers, before it
// took the names away) is done: the next holder removes it and applies it no second time.
TEST_F(WallBatch, AMessageAnsweredAsPlacedIsNotAppliedAgain) {
  MessageBoard old;
  old.Set(MessageBoard::Author(1), std::string("Ann"));
  WriteFile(files.wall, Bytes(old));
  WriteFile(files.archive, "");
  platform::Spool spool;
  ASSERT_EQ(spool.Open(files.spool), 0);
  platform::SpoolPiece piece;
  ASSERT_EQ(spool.Put("00000000000000000001-0000004242.msg", EncodeRequest(RequestOf("Zed", "once")), piece), 0);
  ASSERT_EQ(WriteAnswer(piece, {Answer::kPlaced, 1, 0}), 0);
  EXPECT_FALSE(SettleWall(files, true));
  EXPECT_EQ(ReadFile(files.wall), Bytes(old));
  EXPECT_EQ(ReadFile(files.archive), "");
  EXPECT_TRUE(spool.Names("").empty());
}

// Messages handed over by different doors, applied in one batch by a door with settings of
// its own: each message keeps its own door's archive setting, sysop's choice and bulletins,
// and the wall is that of the same saves one after another.
TEST_F(WallBatch, ABatchAppliesEachMessageWithItsOwnDoorsSettings) {
  MessageBoard old;
  for (int s = 1; s <= kScreens; ++s) old.Set(MessageBoard::Author(s), std::string(1, static_cast<char>('A' + s - 1)));
  WriteFile(files.wall, Bytes(old));
  archive.on = false;  // the door that applies the batch keeps no archive
  SaveRequest quiet = RequestOf("Quiet", "not archived");
  quiet.archive = false;
  quiet.bulletins = {PlainBulletin(dir / "QUIET.ANS", true, false)};
  SaveRequest sysop = RequestOf("Sam Sysop", "on screen three");
  sysop.sysopChoice = 3;
  sysop.bulletins = {PlainBulletin(dir / "WALL.ANS", true, true), PlainBulletin(dir / "WALL.ASC", false, true)};
  SaveRequest own = RequestOf("B", "B again");
  own.bulletins = {PlainBulletin(dir / "WALL.ANS", true, false)};  // the last form named wins
  platform::Spool spool;
  ASSERT_EQ(spool.Open(files.spool), 0);
  std::vector<platform::SpoolPiece> pieces(3);
  ASSERT_EQ(spool.Put("1-1.msg", EncodeRequest(quiet), pieces[0]), 0);
  ASSERT_EQ(spool.Put("2-2.msg", EncodeRequest(sysop), pieces[1]), 0);
  ASSERT_EQ(spool.Put("3-3.msg", EncodeRequest(own), pieces[2]), 0);

  EXPECT_TRUE(SettleWall(files, true));
  MessageBoard expected = old;
  std::vector<std::int16_t> targets;
  for (const SaveRequest* r : {&quiet, &sysop, &own}) targets.push_back(PlaceMessage(expected, true, *r));
  // Quiet rotates in, the sysop's choice covers B (moved to screen 3), and B, whose screen is
  // gone, rotates in again.
  EXPECT_EQ(targets, (std::vector<std::int16_t>{0, 3, 0}));
  EXPECT_EQ(ReadFile(files.wall), Bytes(expected));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(ReadAnswer(pieces[i]).kind, Answer::kPlaced) << i;
    EXPECT_EQ(ReadAnswer(pieces[i]).target, targets[i]) << i;
  }
  const ArchiveContents archived = ParseArchive(ReadFile(files.archive));
  ASSERT_EQ(archived.entries.size(), 2u);
  EXPECT_EQ(archived.entries[0].author, "Sam Sysop");
  EXPECT_EQ(archived.entries[1].author, "B");
  EXPECT_EQ(archived.entries[1].screen, 1);
  EXPECT_EQ(ReadFile(dir / "QUIET.ANS"), AnsiBulletin(expected, false));
  EXPECT_EQ(ReadFile(dir / "WALL.ANS"), AnsiBulletin(expected, false));
  EXPECT_EQ(ReadFile(dir / "WALL.ASC"), AsciiBulletin(expected, true));
  EXPECT_TRUE(spool.Names("").empty());
}

// What doors that died left in the spool: the message of a failed batch is kept for the sysop
// where its door would have kept it, a hand-over cut short is removed; a live door's failed
// message and hand-over in progress are left to it.
TEST_F(WallBatch, WhatEndedDoorsLeftIsKeptOrRemovedAndLiveDoorsKeepTheirs) {
  constexpr int kGone = 0x3FFFFFF0;  // above any process number the system gives
  const int alive = getpid();
  TempDir nodeDir;
  platform::Spool spool;
  ASSERT_EQ(spool.Open(files.spool), 0);
  auto failed = [&](int pid, const std::string& author) {
    SaveRequest r = RequestOf(author, author + "'s lost message");
    r.pid = pid;
    r.keepDir = nodeDir.path() + "/";
    platform::SpoolPiece piece;
    ASSERT_EQ(spool.Put("1-" + std::to_string(pid) + ".msg.fail", EncodeRequest(r), piece), 0);
  };
  failed(kGone, "Gone");
  failed(alive, "Alive");
  WriteFile(files.spool + "/.2-" + std::to_string(kGone) + ".msg.abc.tmp", "half");
  WriteFile(files.spool + "/.3-" + std::to_string(alive) + ".msg.abc.tmp", "half");

  SettleWall(files, true);
  EXPECT_EQ(spool.Names(".fail"), std::vector<std::string>{"1-" + std::to_string(alive) + ".msg.fail"});
  EXPECT_EQ(spool.Names(".tmp", true), std::vector<std::string>{".3-" + std::to_string(alive) + ".msg.abc.tmp"});
  const std::string kept = ReadFile(nodeDir / "UNSAVED.TXT");
  EXPECT_NE(kept.find("Gone's lost message"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("Alive"), std::string::npos) << kept;
  EXPECT_FALSE(testsupport::FileExists(files.wall));  // nothing of them on the wall
}

TEST_F(WallBatch, AJournalThatDoesNotReadIsKeptAsideAndTheWallLeftAlone) {
  WriteFile(files.wall, std::string(MessageBoard::kSize, '\0'));
  WriteFile(files.journal, "PSBATCH1 torn");
  EXPECT_TRUE(SettleWall(files, false));
  EXPECT_EQ(ReadFile(files.wall), std::string(MessageBoard::kSize, '\0'));
  EXPECT_EQ(ReadFile(files.journal + ".bad"), "PSBATCH1 torn");
  EXPECT_FALSE(testsupport::FileExists(files.journal));
}

}  // namespace
}  // namespace door
