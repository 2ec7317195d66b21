#include "kit/session/system_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kit/session/bbs_bytes.h"
#include "kit/session/bbs_files.h"
#include "kit/session/language.h"
#include "kit/util/text.h"
#include "platform/clock.h"
#include "support/node.h"
#include "support/test_names.h"

namespace kit {
namespace {

using namespace testsupport::names;

// The stamp made from this time is "24-Dec 14:07:33"; the 50 hundredths are dropped and do not
// round the seconds up.
platform::DateTime ChristmasEve() {
  platform::DateTime t;
  t.year = 1994;
  t.month = 12;
  t.day = 24;
  t.dayOfWeek = 6;
  t.hour = 14;
  t.minute = 7;
  t.second = 33;
  t.hundredths = 50;
  return t;
}
std::uint32_t NoTicks() { return 0; }

class SystemLog : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClockForTest(ChristmasEve, NoTicks);
  }
  void TearDown() override {
    CloseLanguage();
    platform::SetClockForTest(nullptr, nullptr);
  }
  void UseLog(const std::string& name) { session.config.Set(ConfigRecord::logFileName, name); }

  testsupport::TempDir dir{testsupport::ShortPaths{}};
};

class SystemLogNote : public SystemLog {
 protected:
  void SetUp() override {
    // The base class replaces the whole session, so it has to run before the note settings are
    // made. Multi-line must be on, since otherwise no note is written.
    SystemLog::SetUp();
    session.BbsSystemDir = WithBackslash(dir.path());
    session.config.Set(ConfigRecord::multiLine, true);
  }
  void UseSemaphoreDir(const std::string& path) {
    auto bytes = session.config.Bytes();
    // The field is a string with its length in the first byte and its characters after it. The
    // path must fit the field, because as many bytes are copied as it is long.
    bytes[ConfigRecord::semaphoreDir.offset] = static_cast<std::uint8_t>(path.size());
    std::copy(path.begin(), path.end(), bytes.begin() + ConfigRecord::semaphoreDir.offset + 1);
  }
};

// The long form has the date and a two-digit node number; the short form leaves out both and puts
// two blanks after the time.
TEST_F(SystemLog, LongAndShortLines) {
  struct Case { std::uint8_t node; bool shortForm; const char* line; };
  for (const Case& c : {Case{1, false, "> 24-Dec 14:07:33 RA01 Carrier lost.\r\n"},
                        Case{3, false, "> 24-Dec 14:07:33 RA03 Carrier lost.\r\n"},
                        Case{12, false, "> 24-Dec 14:07:33 RA12 Carrier lost.\r\n"},
                        Case{1, true, "> 14:07:33  Carrier lost.\r\n"}}) {
    // Each case gets its own log because lines are appended. Node 1 occurs in both forms, and the
    // L or S keeps its two files apart.
    const std::string name = "NODE" + std::to_string(c.node) + (c.shortForm ? "S" : "L") + ".LOG";
    UseLog(dir / name);
    session.NodeNumber = c.node;
    session.config.Set(ConfigRecord::shortLogLines, c.shortForm);
    WriteLogLine("Carrier lost.");
    EXPECT_EQ(ReadFile(dir / name), c.line) << name;
  }
}

// The node number is not set here, so a fresh session logs as node 1.
TEST_F(SystemLog, LinesAreAppendedAfterTheBbsLines) {
  WriteFile(dir / "RA.LOG", "> 24-Dec 14:00:00 RA02 BBS line\r\n");
  UseLog(dir / "RA.LOG");
  WriteLogLine("one");
  WriteLogLine("two");
  EXPECT_EQ(ReadFile(dir / "RA.LOG"),
            "> 24-Dec 14:00:00 RA02 BBS line\r\n"
            "> 24-Dec 14:07:33 RA01 one\r\n"
            "> 24-Dec 14:07:33 RA01 two\r\n");
}

// The marker "*N" works in either letter case and becomes the node number without a leading zero:
// "log*n.txt" turns into LOG12.TXT, although the line itself says RA12 or, for node 3, RA03.
TEST_F(SystemLog, NameIsUpperCasedWithTheNodeNumber) {
  session.NodeNumber = 12;
  UseLog(dir / "log*n.txt");  // a missing file is created under the upper-cased name
  WriteLogLine("a");
  EXPECT_EQ(ReadFile(dir / "LOG12.TXT"), "> 24-Dec 14:07:33 RA12 a\r\n");

  WriteFile(dir / "ra3.log", "");  // an existing file in another letter case is used
  UseLog(dir / "RA*N.LOG*N");      // only the first *N is replaced
  session.NodeNumber = 3;
  WriteLogLine("b");
  EXPECT_EQ(ReadFile(dir / "ra3.log"), "");
  EXPECT_EQ(ReadFile(dir / "RA3.LOG*N"), "> 24-Dec 14:07:33 RA03 b\r\n");

  // No RA3.LOG exists, but ra3.log does, so the line goes there and no second file in capitals
  // appears.
  UseLog(dir / "ra3.log");
  WriteLogLine("c");
  EXPECT_EQ(ReadFile(dir / "ra3.log"), "> 24-Dec 14:07:33 RA03 c\r\n");
  EXPECT_FALSE(FileExists(dir / "RA3.LOG"));
}

// A missing directory and a directory in the log's place both lose the line without an error. Lost
// lines are not kept for later: the log that works afterwards holds "kept" alone.
TEST_F(SystemLog, UnwritableLogLosesTheLineOnly) {
  testsupport::MakeDirectory(dir / "LOGDIR");
  for (const std::string& name : {dir / "missing/RA.LOG", dir / "LOGDIR", std::string()}) {
    UseLog(name);
    WriteLogLine("lost");  // returns quietly
  }
  EXPECT_FALSE(FileExists(dir / "missing"));
  UseLog(dir / "RA.LOG");
  WriteLogLine("kept");
  EXPECT_EQ(ReadFile(dir / "RA.LOG"), "> 24-Dec 14:07:33 RA01 kept\r\n");
}

// The prompt "Dezember" is cut to three letters in the log line. The language number and files
// must be in place before LoadLanguage, which makes the prompt available.
TEST_F(SystemLog, MonthNameFollowsTheCallersLanguage) {
  WriteFile(dir / "de.ral", testfiles::RalBytes({{395, {0, "Dezember"}}}));
  session.StartDir = WithBackslash(dir.path());
  WriteFile(dir / "LANGUAGE.RA", testfiles::LanguageRaBytes({{"Deutsch", dir / "de.ral", ""}}));
  session.exitInfo.Set(ExitInfoRecord::languageNumber, 1);
  LoadLanguage();
  UseLog(dir / "RA.LOG");
  WriteLogLine("x");
  EXPECT_EQ(ReadFile(dir / "RA.LOG"), "> 24-Dez 14:07:33 RA01 x\r\n");
}

// Several writers on one log, as the BBS and the other nodes are: every line stays whole.
TEST_F(SystemLog, ConcurrentWritersNeverSplitALine) {
  UseLog(dir / "RA.LOG");
  const std::string text(200, 'w');
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // The threads share text by reference without a lock. That works because it is constant and
    // outlives them, as they are joined before the test ends.
    writers.emplace_back([&text] {
      for (int i = 0; i < 300; ++i) WriteLogLine(text);
    });
  }
  for (auto& t : writers) t.join();
  const std::string log = ReadFile(dir / "RA.LOG");
  const std::string line = "> 24-Dec 14:07:33 RA01 " + text + "\r\n";
  // 4 writers times 300 lines make 1200. The size is checked first, so a lost line shows at once;
  // since all lines are equal, the order of the writers does not matter and each can be compared
  // at a fixed distance.
  ASSERT_EQ(log.size(), 1200 * line.size());
  for (std::size_t at = 0; at < log.size(); at += line.size()) {
    ASSERT_EQ(log.compare(at, line.size(), line), 0) << "at byte " << at;
  }
}

// The note is cut to 70 characters, not counting the line end, and each new note replaces the old
// one. The node number forms the file's extension.
TEST_F(SystemLogNote, WrittenCutAndRemoved) {
  session.NodeNumber = 12;
  const std::string text(80, 'n');
  WriteActivityNote(text);
  EXPECT_EQ(ReadFile(dir / "UserDoes.12"), std::string(70, 'n') + "\r\n");
  WriteActivityNote("Reading the wall");  // replaces the note
  EXPECT_EQ(ReadFile(dir / "UserDoes.12"), "Reading the wall\r\n");
  RemoveActivityNote();
  EXPECT_FALSE(FileExists(dir / "UserDoes.12"));
  RemoveActivityNote();  // a missing note is no error
}

// A semaphore directory takes the place of the system directory; the note is not written to both.
TEST_F(SystemLogNote, SemaphoreDirectoryWins) {
  testsupport::MakeDirectory(dir / "sem");
  UseSemaphoreDir(dir / "sem");
  WriteActivityNote("here");
  EXPECT_EQ(ReadFile(dir / "sem/UserDoes.1"), "here\r\n");
  EXPECT_FALSE(FileExists(dir / "UserDoes.1"));
}

// Removal does not look at the multi-line setting, so a note left over from an earlier setup still
// goes away.
TEST_F(SystemLogNote, SingleLineSystemWritesNoNoteButRemovesOne) {
  session.config.Set(ConfigRecord::multiLine, false);
  WriteActivityNote("not written");
  EXPECT_FALSE(FileExists(dir / "UserDoes.1"));
  WriteFile(dir / "UserDoes.1", "left over\r\n");
  RemoveActivityNote();
  EXPECT_FALSE(FileExists(dir / "UserDoes.1"));
}

// A note that cannot be written is passed over without stopping the run, and the next one is
// written once its place is free again.  A directory in the note's place refuses even root.
TEST_F(SystemLogNote, UnwritableNoteIsIgnored) {
  session.BbsSystemDir = WithBackslash(dir / "missing");
  WriteActivityNote("lost");
  RemoveActivityNote();
  EXPECT_FALSE(FileExists(dir / "missing"));

  session.BbsSystemDir = WithBackslash(dir.path());
  testsupport::MakeDirectory(dir / "UserDoes.1");
  WriteActivityNote("refused");
  EXPECT_EQ(ReadFile(dir / "UserDoes.1"), "");
  std::filesystem::remove(dir / "UserDoes.1");
  WriteActivityNote("written");
  EXPECT_EQ(ReadFile(dir / "UserDoes.1"), "written\r\n");
}

// A text from outside (a caller's name, a file name) never breaks its line or forges another.
TEST_F(SystemLog, TextsFromOutsideNeverBreakTheLine) {
  UseLog(dir / "RA.LOG");
  struct Case {
    std::string text, logged;
  };
  // Control characters and byte 127 are dropped, not replaced. Without its "\r\n" the made-up
  // second line simply runs on in the first, and an escape sequence loses its escape byte and
  // stays as harmless letters such as "[2J". Bytes from 128 up are kept.
  const Case cases[] = {
      {"Bob\r\n> 01-Jan 00:00:00 RA01 FAKE", "Bob> 01-Jan 00:00:00 RA01 FAKE"},
      {"Eve\x1b[2J\x1b]0;t\x07\x05\x7f\tX", "Eve[2J]0;tX"},
      {"K\x0b!F| `1` \xE2\xFF", "K!F| `1` \xE2\xFF"},  // code-page-437 letters and codes stay
  };
  std::string expected;
  for (const Case& c : cases) {
    WriteLogLine("VESKO: " + c.text + " left a note!");
    expected += "> 24-Dec 14:07:33 RA01 VESKO: " + c.logged + " left a note!\r\n";
  }
  EXPECT_EQ(ReadFile(dir / "RA.LOG"), expected);
}

// Only the file name of the configured log is upper-cased: a directory in capitals beside the
// configured one (which anyone may have made) gets nothing, and "*N" becomes the node number
// in a directory too.
TEST_F(SystemLog, DirectoriesKeepTheirLetterCase) {
  session.NodeNumber = 4;
  // Each directory has a twin in capitals. If the whole path were upper-cased, the line would turn
  // up in the twin; without the twins it would only get lost.
  for (const char* made : {"logs", "LOGS", "node4", "NODE4"}) testsupport::MakeDirectory(dir / made);
  UseLog(dir / "logs/ra*n.log");
  WriteLogLine("a");
  UseLog(dir / "node*n/ra.log");
  WriteLogLine("b");
  EXPECT_EQ(ReadFile(dir / "logs/RA4.LOG"), "> 24-Dec 14:07:33 RA04 a\r\n");
  EXPECT_EQ(ReadFile(dir / "node4/RA.LOG"), "> 24-Dec 14:07:33 RA04 b\r\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "LOGS"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "NODE4"));
}

// A link that another user planted at the note's name is not written through, and the log
// says so; one that the door's own user made (a sysop's choice) is followed.
TEST_F(SystemLogNote, OnlyTheDoorsOwnLinksAreWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links to another user";
  UseLog(dir / "RA.LOG");
  struct Case {
    std::uint8_t node;
    uid_t owner;
    bool dangling;
    bool followed;
  };
  // The test runs as root, so a link owned by 0 is its own and one owned by 65534 belongs to
  // somebody else. Both kinds are tried with an existing target and with a dangling link, where
  // following it creates the target.
  for (const Case& c : {Case{1, 65534, false, false}, Case{2, 65534, true, false}, Case{3, 0, false, true},
                        Case{4, 0, true, true}}) {
    SCOPED_TRACE(c.node);
    const std::string target = dir / ("target" + std::to_string(c.node));
    const std::string note = dir / ("UserDoes." + std::to_string(c.node));
    if (!c.dangling) WriteFile(target, "kept");
    ASSERT_EQ(symlink(target.c_str(), note.c_str()), 0);
    // lchown changes the owner of the link itself; chown would go through to the target and fail
    // on a dangling link.
    ASSERT_EQ(lchown(note.c_str(), c.owner, c.owner), 0);
    session.NodeNumber = c.node;
    WriteActivityNote("note");
    // When the link is refused, an existing target keeps its "kept" and a missing one is not
    // created, which reads as empty text.
    EXPECT_EQ(ReadFile(target), c.followed ? "note\r\n" : c.dangling ? "" : "kept");
    EXPECT_EQ(FileExists(target), c.followed || !c.dangling);
    // The log grows over all four cases, so the search includes the node number to find the
    // message of this case only.
    const bool logged = ReadFile(dir / "RA.LOG").find(
                            "UserDoes." + std::to_string(c.node) +
                            " not written: another user's symbolic link stands in its place\r\n") !=
                        std::string::npos;
    EXPECT_EQ(logged, !c.followed);
  }
}

}  // namespace
}  // namespace kit
