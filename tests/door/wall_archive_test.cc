#include "door/wall_archive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>

#include "door/bulletin.h"
#include "door/sysop_question.h"
#include "kit/session/bbs_files.h"
#include "platform/clock.h"
#include "support/node.h"
#include "support/question_io.h"

namespace door {
namespace {

ArchiveEntry Entry(const std::string& author, const std::string& first, int screen = 1) {
  ArchiveEntry e;
  e.time = "2026-12-25 07:41:44";
  e.node = 3;
  e.screen = screen;
  e.colour = 14;
  e.author = author;
  e.header = author + " of Testville said:";
  e.lines = {first, "", "second", "", "", "", "last"};
  return e;
}

TEST(WallArchive, NamedBesideTheWall) {
  struct Case {
    const char* board;
    const char* archive;
    const char* withdrawn;
  };
  for (const Case& c : {Case{"/bbs/door/Q-Rolv.dat", "/bbs/door/Q-Rolv.log", "/bbs/door/Q-Rolv.withdrawn"},
                        Case{"/bbs/door/Q-ROLV.DAT", "/bbs/door/Q-ROLV.LOG", "/bbs/door/Q-ROLV.WITHDRAWN"},
                        Case{"/bbs/door/Q-Rolv.3", "/bbs/door/Q-Rolv.3.log", "/bbs/door/Q-Rolv.3.withdrawn"},
                        Case{"C:\\DOOR\\Q-Rolv.Dat", "C:\\DOOR\\Q-Rolv.log", "C:\\DOOR\\Q-Rolv.withdrawn"},
                        Case{"/bbs/door.dat/wall", "/bbs/door.dat/wall.log", "/bbs/door.dat/wall.withdrawn"}}) {
    EXPECT_EQ(ArchiveFileName(c.board), c.archive) << c.board;
    EXPECT_EQ(WithdrawnFileName(c.board), c.withdrawn) << c.board;
  }
}

MessageScreen ScreenOfEntry(const ArchiveEntry& e) {
  MessageScreen screen;
  screen.author = e.author;
  screen.header = e.header;
  screen.colour = static_cast<std::int16_t>(e.colour);
  for (std::size_t l = 0; l < e.lines.size(); ++l) screen.lines[l] = e.lines[l];
  return screen;
}

// A message is known by its content: every archived copy of it, wherever and whenever it was
// saved, matches the screen that showed it; a change of any text or of the colour does not.
TEST(WallArchive, AWithdrawnMessageIsKnownByItsContent) {
  const ArchiveEntry e = Entry("Jane Doe", "first");
  const std::string key = WithdrawnKey(ScreenOfEntry(e));
  ASSERT_EQ(key.size(), 40u);
  ArchiveEntry elsewhere = e;
  elsewhere.time = "2027-01-02 08:00:00";
  elsewhere.node = 9;
  elsewhere.screen = 4;
  elsewhere.origin = "21:1/101 5f3a0c21";
  EXPECT_EQ(WithdrawnKey(elsewhere), key);
  // A line end on the wall is a blank in the archive.
  ArchiveEntry blank = e;
  blank.lines[2] = "sec ond";
  MessageScreen withLineEnd = ScreenOfEntry(blank);
  withLineEnd.lines[2] = "sec\rond";
  EXPECT_EQ(WithdrawnKey(withLineEnd), WithdrawnKey(blank));

  std::vector<ArchiveEntry> others(4, e);
  others[0].author = "Jane Do";
  others[1].header = "Jane Doe said:";
  others[2].colour = 15;
  others[3].lines[6] = "last ";
  for (const ArchiveEntry& other : others) EXPECT_NE(WithdrawnKey(other), key) << FormatArchiveEntry(other);
  // Texts do not run into each other.
  ArchiveEntry moved = e;
  moved.author = "Jane Doe\nJane";
  moved.header = "Doe of Testville said:";
  EXPECT_NE(WithdrawnKey(moved), key);
}

// The list takes every line that starts with a key, whatever the note after it; a line of any
// other shape is passed over, and so is a line cut short by a crash.
TEST(WallArchive, TheWithdrawnListReadsItsKeysAndPassesOverTheRest) {
  const std::string a = WithdrawnKey(Entry("Ann", "a"));
  const std::string b = WithdrawnKey(Entry("Bob", "b"));
  std::string upper = b;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string line = FormatWithdrawnLine(ScreenOfEntry(Entry("Ann", "a")), 2, "2027-01-02 08:40:00");
  EXPECT_EQ(line, a + " 2027-01-02 08:40:00 screen 2 by Ann\n");
  struct Case {
    const char* what;
    std::string text;
    std::set<std::string> keys;
  };
  const Case cases[] = {
      {"as written", line + FormatWithdrawnLine(ScreenOfEntry(Entry("Bob", "b")), 1, "x"), {a, b}},
      {"keys alone, DOS line ends, no last line end", a + "\r\n" + upper, {a, b}},
      {"cut short by a crash", line + b.substr(0, 39) + "\n", {a}},
      {"a key run into more digits", a + "0 by Ann\n", {}},
      {"not hex", std::string(40, 'g') + "\n" + "\xFF" + a.substr(1) + "\n", {}},
      {"a key after a blank", " " + a + "\n", {}},
      {"binary junk around a key", std::string("\0\x1b[2J\n", 6) + a + "\x01\x02 \x80\n\n\n", {}},
      {"binary junk before a key's note", std::string("\0\n", 2) + a + " \x01\x80\n", {a}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseWithdrawn(c.text), c.keys) << c.what;
}

// The entry as the README shows it to sysops who grep the archive.
TEST(WallArchive, AnEntryIsWrittenAsTheReadmeShowsIt) {
  EXPECT_EQ(FormatArchiveEntry(Entry("Jane Doe", "first")),
            "--- 2026-12-25 07:41:44 node 3 screen 1 colour 14\n"
            "From: Jane Doe\n"
            "Header: Jane Doe of Testville said:\n"
            "| first\n"
            "| \n"
            "| second\n"
            "| \n"
            "| \n"
            "| \n"
            "| last\n"
            "--- end\n");
}

TEST(WallArchive, AnEntryReadsBackAsWritten) {
  ArchiveEntry e = Entry("J\x81rgen", "\xC9\xCD\xBB caf\x82  ");
  e.lines[1] = "--- 2026-12-25 07:41:44 node 1 screen 1 colour 1";  // looks like a start line
  e.lines[2] = "| From: Header: --- end";
  e.lines[6] = "trailing blank ";
  e.colour = -3;
  const std::string text = FormatArchiveEntry(e);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "--- 2026-12-25 07:41:44 node 3 screen 1 colour -3\n");
  const ArchiveContents read = ParseArchive(text + FormatArchiveEntry(Entry("Bob", "b", 4)));
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0], e);
  EXPECT_EQ(read.entries[1], Entry("Bob", "b", 4));
  EXPECT_TRUE(read.cutShort.empty());
  EXPECT_EQ(read.strayLines, 0);
}

// A line end inside a text cannot end the entry's line: it is stored as a blank.
TEST(WallArchive, LineEndsInsideTextsBecomeBlanks) {
  ArchiveEntry e = Entry("Eve\r\n--- end", "one\rtwo\nthree");
  const ArchiveContents read = ParseArchive(FormatArchiveEntry(e));
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].author, "Eve  --- end");
  EXPECT_EQ(read.entries[0].lines[0], "one two three");
}

// A crash at any byte of an append leaves a part of its entry; the next append starts on a
// new line.  The entries before and after the part read whole, and the part is named.
TEST(WallArchive, AnEntryCutAtAnyByteSpoilsNoOther) {
  const std::string before = FormatArchiveEntry(Entry("Ann", "first"));
  const std::string cut = FormatArchiveEntry(Entry("Cut", "cut short", 2));
  const std::string after = FormatArchiveEntry(Entry("Bob", "after", 3));
  for (std::size_t length = 0; length <= cut.size(); ++length) {
    SCOPED_TRACE(length);
    std::string part = cut.substr(0, length);
    if (!part.empty() && part.back() != '\n') part += '\n';
    const ArchiveContents read = ParseArchive(before + part + after);
    // The end line without its line end is the last byte that can be missing from a whole one.
    const bool whole = length >= cut.size() - 1;
    ASSERT_EQ(read.entries.size(), whole ? 3u : 2u);
    EXPECT_EQ(read.entries.front(), Entry("Ann", "first"));
    EXPECT_EQ(read.entries.back(), Entry("Bob", "after", 3));
    EXPECT_EQ(read.cutShort, (length == 0 || whole ? std::vector<int>{} : std::vector<int>{12}));
  }
}

TEST(WallArchive, DamagedArchivesReadWhatIsWhole) {
  const std::string whole = FormatArchiveEntry(Entry("Ann", "first"));
  auto withStart = [&](const std::string& start) {
    return start + whole.substr(whole.find('\n'));
  };
  struct Case {
    std::string text;
    std::size_t entries;
    std::vector<int> cutShort;
    int strayLines;
  };
  const Case cases[] = {
      {"", 0, {}, 0},
      {"\n\n" + whole + "\n", 1, {}, 0},
      {"garbage\n" + whole + "--- end\n", 1, {}, 2},
      {[&] {  // a copy with DOS line ends
         std::string crlf;
         for (char c : whole) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(),
       1, {}, 0},
      {withStart("--- 2026-12-25 07:41:44 node 3 screen 5 colour 14"), 0, {1}, 0},
      {withStart("--- 2026-12-25 07:41:44 node 300 screen 1 colour 14"), 0, {1}, 0},
      {withStart("--- 2026-12-25 7:41:44 node 3 screen 1 colour 14"), 0, {1}, 0},
      {withStart("--- 2026-12-25 07:41:44 node 3 screen 1 colour 14 more"), 0, {1}, 0},
      // an entry with a line too few or too many
      {whole.substr(0, whole.find("| last")) + "--- end\n" + whole, 1, {1}, 0},
      {whole.substr(0, whole.find("--- end")) + "| extra\n--- end\n" + whole, 1, {1}, 0},
      // the archive ends inside an entry
      {whole + whole.substr(0, 60), 1, {12}, 0},
  };
  for (const Case& c : cases) {
    const ArchiveContents read = ParseArchive(c.text);
    EXPECT_EQ(read.entries.size(), c.entries) << c.text;
    EXPECT_EQ(read.cutShort, c.cutShort) << c.text;
    EXPECT_EQ(read.strayLines, c.strayLines) << c.text;
  }
}

platform::DateTime ChristmasMorning() { return {2026, 12, 25, 5, 7, 41, 44, 0}; }

// The door's save, in process: what the archive keeps of each kind of save.
class ArchivedSave : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::session.ProgramDir = dir.path() + "/";
    kit::session.NodeNumber = 7;
    kit::session.config.Set(kit::ConfigRecord::sysopName, "Sam Sysop");
    kit::session.config.Set(kit::ConfigRecord::logFileName, dir / "RA.LOG");
    kit::session.exitInfo.Set(kit::ExitInfoRecord::location, "Here");
    wall.commandLine = {dir / "BULL", "", ""};
    questionIo = &sysop;
    platform::SetClockForTest(ChristmasMorning, nullptr);
  }
  void TearDown() override {
    platform::SetClockForTest(nullptr, nullptr);
  }
  // A run of the door for the caller on the wall as it is on disk, saving one message.
  void Save(const std::string& caller, const std::string& first) {
    kit::session.exitInfo.Set(kit::ExitInfoRecord::callerName, caller);
    wall.Board = MessageBoard{};
    wall.BoardLoaded = false;
    wall.TargetScreen = 0;
    LoadBoard();
    EnteredLines lines;
    lines[0] = first;
    lines[6] = "the end";
    WriteBulletin(lines, 11);
  }
  std::vector<ArchiveEntry> Archived() const {
    return ParseArchive(testsupport::ReadFile(dir / "Q-Rolv.log")).entries;
  }

  testsupport::TempDir dir{testsupport::ShortPaths{}};  // its RA.LOG goes into CONFIG.RA
  testsupport::SilentSysop sysop{std::string()};  // the answer to the question of the screen to replace
};

// The archive is rotated like a log: moved away, the next save starts a new one and the old
// file is left as it was.
TEST_F(ArchivedSave, AMovedAwayArchiveStartsAnew) {
  Save("Ann", "before the rotation");
  std::filesystem::rename(dir / "Q-Rolv.log", dir / "Q-Rolv.log.1");
  const std::string rotated = testsupport::ReadFile(dir / "Q-Rolv.log.1");
  Save("Bob", "after the rotation");
  EXPECT_EQ(testsupport::ReadFile(dir / "Q-Rolv.log.1"), rotated);
  const std::vector<ArchiveEntry> archived = Archived();
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].author, "Bob");
  EXPECT_EQ(archived[0].lines[0], "after the rotation");
  EXPECT_EQ(testsupport::ReadFile(dir / "Q-Rolv.log").rfind("--- 2026-12-25 07:41:44 node 7 screen 1 colour 11\n", 0), 0u);
}

TEST_F(ArchivedSave, KeepsEachMessageWithTheScreenItTook) {
  Save("Ann", "first on a fresh wall");
  Save("Bob", "pushes Ann down");
  Save("Ann", "into her own screen");
  sysop.answer = "4";
  Save("Sam Sysop", "where the sysop says");
  const std::vector<ArchiveEntry> archived = Archived();
  ASSERT_EQ(archived.size(), 4u);
  struct Expected {
    const char* author;
    int screen;
    const char* first;
  };
  const Expected expected[] = {{"Ann", 1, "first on a fresh wall"},
                               {"Bob", 1, "pushes Ann down"},
                               {"Ann", 2, "into her own screen"},
                               {"Sam Sysop", 4, "where the sysop says"}};
  for (std::size_t i = 0; i < archived.size(); ++i) {
    const ArchiveEntry& e = archived[i];
    EXPECT_EQ(e.author, expected[i].author) << i;
    EXPECT_EQ(e.screen, expected[i].screen) << i;
    EXPECT_EQ(e.lines[0], expected[i].first) << i;
    EXPECT_EQ(e.lines[6], "the end") << i;
    EXPECT_EQ(e.header, std::string(expected[i].author) + " of Here said:") << i;
    EXPECT_EQ(e.time, "2026-12-25 07:41:44") << i;
    EXPECT_EQ(e.node, 7) << i;
    EXPECT_EQ(e.colour, 11) << i;
  }
  EXPECT_EQ(ScreenOf(wall.Board, 4).author.Str(), "Sam Sysop");
}

// A run that began without the wall puts the default screen into screen 2 after placing the
// message: the sysop's message for screen 2 is gone from the wall, but kept in the archive.
TEST_F(ArchivedSave, KeepsAMessageThatTheDefaultScreenCovers) {
  sysop.answer = "2";
  Save("Sam Sysop", "lost from the wall at once");
  EXPECT_EQ(ScreenOf(wall.Board, 2).author.Str(), "VESKO");
  const std::vector<ArchiveEntry> archived = Archived();
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].screen, 2);
  EXPECT_EQ(archived[0].lines[0], "lost from the wall at once");
}

// Door directories that link one wall share its archive, beside the wall's own file.
TEST_F(ArchivedSave, ASharedWallKeepsOneArchive) {
  testsupport::TempDir shared;
  testsupport::WriteFile(shared / "Q-Rolv.dat", "");
  ASSERT_EQ(symlink((shared / "Q-Rolv.dat").c_str(), (dir / "Q-Rolv.dat").c_str()), 0);
  Save("Ann", "through the link");
  EXPECT_FALSE(testsupport::FileExists(dir / "Q-Rolv.log"));
  const std::vector<ArchiveEntry> archived = ParseArchive(testsupport::ReadFile(shared / "Q-Rolv.log")).entries;
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].lines[0], "through the link");
}

TEST_F(ArchivedSave, OffOrFailingLeavesTheSaveAsItWas) {
  archive.on = false;
  Save("Ann", "not archived");
  EXPECT_FALSE(testsupport::FileExists(dir / "Q-Rolv.log"));
  const std::string wallOff = testsupport::ReadFile(dir / "Q-Rolv.dat");
  const std::string bulletinOff = testsupport::ReadFile(dir / "BULL.ASC");

  // An archive that cannot be written: the save goes on and the log says what failed.
  archive.on = true;
  std::filesystem::remove(dir / "Q-Rolv.dat");
  testsupport::MakeDirectory(dir / "Q-Rolv.log");
  Save("Ann", "not archived");
  EXPECT_EQ(testsupport::ReadFile(dir / "Q-Rolv.dat"), wallOff);
  EXPECT_EQ(testsupport::ReadFile(dir / "BULL.ASC"), bulletinOff);
  EXPECT_NE(testsupport::ReadFile(dir / "RA.LOG")
                .find("VESKO: The message is on the wall, but the archive " + dir / "Q-Rolv.log" +
                      " could not take it (DOS error 5): check the disk and the file's permissions\r\n"),
            std::string::npos)
      << testsupport::ReadFile(dir / "RA.LOG");
}

}  // namespace
}  // namespace door
