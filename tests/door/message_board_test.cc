#include "door/message_board.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "door/sysop_question.h"
#include "kit/session/bbs_files.h"
#include "platform/program.h"
#include "support/node.h"
#include "support/wall_files.h"

namespace door {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Plays the sysop's part: takes the typed answers in turn and notes what was shown.
class ScriptedIo final : public QuestionIo {
 public:
  std::deque<std::string> answers;
  std::string shown;
  int asked = 0;

  void ClearScreen() override { shown += "[clear]"; }
  void GotoXY(int column, int row) override {
    shown += "[" + std::to_string(column) + "," + std::to_string(row) + "]";
  }
  void Foreground(int colour) override { shown += "[fg " + std::to_string(colour) + "]"; }
  void ClearToEndOfLine() override { shown += "[eol]"; }
  void Write(std::string_view text) override { shown += text; }
  void WriteLine(std::string_view text) override { shown += std::string(text) + "\n"; }
  std::string ReadLine() override {
    ++asked;
    shown += "[read]";
    if (answers.empty()) {
      ADD_FAILURE() << "asked once more than the script answers";
      return "1";
    }
    std::string answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// A wall of the given authors; screen s has colour s and the first line "old " + author.
MessageBoard BoardOf(const std::vector<std::string>& authors) {
  MessageBoard board;
  for (std::size_t i = 0; i < authors.size(); ++i) {
    const int s = static_cast<int>(i) + 1;
    board.Set(MessageBoard::Author(s), authors[i]);
    board.Set(MessageBoard::Header(s), authors[i] + " of Elsewhere said:");
    board.Set(MessageBoard::Colour(s), static_cast<std::int16_t>(s));
    board.Set(MessageBoard::Line(s, 1), "old " + authors[i]);
  }
  return board;
}

std::string BytesOf(const MessageBoard& board) {
  return std::string(reinterpret_cast<const char*>(board.Bytes().data()), MessageBoard::kSize);
}

std::vector<std::string> Authors(const MessageBoard& board) {
  std::vector<std::string> authors;
  for (int s = 1; s <= kScreens; ++s) authors.push_back(board.Get(MessageBoard::Author(s)).Str());
  return authors;
}

EnteredLines MessageLines(const std::string& first) {
  EnteredLines lines;
  lines[0] = first;
  lines[6] = "the end";
  return lines;
}

class MessageBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::session = kit::SessionState{};
    kit::session.ProgramDir = dir.path() + "/";
    kit::session.StartDir = startDir.path() + "/";  // a save that fails keeps its message there
    kit::session.config.Set(kit::ConfigRecord::sysopName, "Sam Sysop");
    kit::session.exitInfo.Set(kit::ExitInfoRecord::languageNumber, 1);
    wall = WallState{};
    questionIo = &io;
    SetCaller("Ann Caller");
  }
  void TearDown() override { questionIo = &DoorQuestionIo(); }

  void SetCaller(const std::string& name, const std::string& location = "Here") {
    kit::session.exitInfo.Set(kit::ExitInfoRecord::callerName, name);
    kit::session.exitInfo.Set(kit::ExitInfoRecord::location, location);
  }
  // A new run of the door: fresh state, the board loaded from the file.
  void StartRun(const std::string& caller) {
    wall = WallState{};
    SetCaller(caller);
    LoadBoard();
  }
  std::string BoardPath() const { return dir / "Q-Rolv.dat"; }
  void PutBoardFile(const MessageBoard& board) { WriteFile(BoardPath(), BytesOf(board)); }
  MessageBoard BoardOnDisk() const {
    MessageBoard board;
    const std::string bytes = ReadFile(BoardPath());
    EXPECT_EQ(bytes.size(), MessageBoard::kSize);
    std::copy_n(bytes.begin(), std::min(bytes.size(), MessageBoard::kSize), board.Bytes().begin());
    return board;
  }
  void Save(const std::string& first, std::int16_t colour = 12) {
    SaveMessage(MessageLines(first), colour);
  }

  TempDir dir;
  TempDir startDir;
  ScriptedIo io;
};

TEST(MessageBoardRecord, FieldsLieWhereTheFileHasThem) {
  struct Case {
    const char* what;
    kit::TextField<255> field;
    std::size_t offset;
  };
  for (const Case& c : {Case{"line 1,1", MessageBoard::Line(1, 1), 0},
                        Case{"line 1,7", MessageBoard::Line(1, 7), 1536},
                        Case{"line 2,1", MessageBoard::Line(2, 1), 1792},
                        Case{"line 4,7", MessageBoard::Line(4, 7), 6912},
                        Case{"header 1", MessageBoard::Header(1), 7176},
                        Case{"header 4", MessageBoard::Header(4), 7944},
                        Case{"author 1", MessageBoard::Author(1), 8200},
                        Case{"author 4", MessageBoard::Author(4), 8968}}) {
    MessageBoard board;
    board.Set(c.field, "xyz");
    EXPECT_EQ(board.Bytes()[c.offset], 3) << c.what;
    EXPECT_EQ(board.Bytes()[c.offset + 3], 'z') << c.what;
  }
  MessageBoard board;
  board.Set(MessageBoard::Colour(1), std::int16_t{-2});
  board.Set(MessageBoard::Colour(4), std::int16_t{0x010F});
  EXPECT_EQ(board.Bytes()[7168], 0xFE);
  EXPECT_EQ(board.Bytes()[7169], 0xFF);
  EXPECT_EQ(board.Bytes()[7174], 0x0F);
  EXPECT_EQ(board.Bytes()[7175], 0x01);
  EXPECT_EQ(MessageBoard::kSize, 9224u);
}

TEST_F(MessageBoardTest, BoardFileNameFollowsParameterTwoAndTheLanguage) {
  struct Case {
    std::string second, third;
    int language;
    std::string name;
  };
  for (const Case& c : {Case{"", "", 3, "Q-Rolv.dat"}, Case{"/N", "", 3, "Q-Rolv.3"},
                        Case{"/n", "/4", 1, "Q-Rolv.1"}, Case{"/N", "", 12, "Q-Rolv.12"},
                        Case{"/N", "", 0, "Q-Rolv.0"}, Case{"/4", "/N", 3, "Q-Rolv.dat"},
                        Case{"-N", "", 3, "Q-Rolv.dat"}}) {
    wall.commandLine = {"bull", c.second, c.third};
    kit::session.exitInfo.Set(kit::ExitInfoRecord::languageNumber,
                              static_cast<std::uint8_t>(c.language));
    EXPECT_EQ(BoardFileName(), kit::session.ProgramDir + c.name) << c.second << " " << c.third;
  }
}

TEST_F(MessageBoardTest, LoadTakesTheLastFullRecordAndEmptiesAFileWithAShortPiece) {
  const MessageBoard first = BoardOf({"First"});
  const MessageBoard second = BoardOf({"Second", "Other"});
  const std::string piece = BytesOf(BoardOf({"Piece"})).substr(0, 300);
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> authors;
    std::size_t sizeAfter;
  };
  for (const Case& c : {
           Case{"one record", BytesOf(first), {"First", "", "", ""}, 9224},
           Case{"two records", BytesOf(first) + BytesOf(second), {"Second", "Other", "", ""},
                18448},
           Case{"empty file", "", {"", "", "", ""}, 0},
           Case{"record and short piece", BytesOf(second) + piece, {"Second", "Other", "", ""}, 0},
           Case{"short piece alone", piece, {"", "", "", ""}, 0},
       }) {
    wall = WallState{};
    WriteFile(BoardPath(), c.file);
    LoadBoard();
    EXPECT_TRUE(wall.BoardLoaded) << c.what;
    EXPECT_EQ(Authors(wall.Board), c.authors) << c.what;
    EXPECT_EQ(ReadFile(BoardPath()).size(), c.sizeAfter) << c.what;
  }

  std::filesystem::remove(BoardPath());
  wall = WallState{};
  LoadBoard();
  EXPECT_FALSE(wall.BoardLoaded);
  EXPECT_TRUE(BytesOf(wall.Board) == std::string(MessageBoard::kSize, '\0'));
  EXPECT_FALSE(testsupport::FileExists(BoardPath()));
}

TEST_F(MessageBoardTest, FirstSaveWithoutAFileSeedsTheDefaultSecondScreen) {
  LoadBoard();
  EnteredLines lines;
  for (std::size_t l = 0; l < lines.size(); ++l) lines[l] = "line " + std::to_string(l + 1);
  lines[2] = "";
  SaveMessage(lines, 14);

  const MessageBoard board = BoardOnDisk();
  EXPECT_EQ(board.Get(MessageBoard::Header(1)).Str(), "Ann Caller of Here said:");
  EXPECT_EQ(board.Get(MessageBoard::Author(1)).Str(), "Ann Caller");
  EXPECT_EQ(board.Get(MessageBoard::Colour(1)), 14);
  for (int l = 1; l <= 7; ++l) {
    EXPECT_EQ(board.Get(MessageBoard::Line(1, l)).View(),
              lines[static_cast<std::size_t>(l - 1)].View());
  }
  EXPECT_EQ(board.Get(MessageBoard::Header(2)).Str(), "VESKO of Quellmoor said:");
  EXPECT_EQ(board.Get(MessageBoard::Author(2)).Str(), "VESKO");
  EXPECT_EQ(board.Get(MessageBoard::Colour(2)), 9);
  const char* expected[7] = {"Hi Next User!",
                             "",
                             "Why don't you also leave a message in this door!",
                             "All the next callers can read this message!!!",
                             "So it is great for advertising something, ",
                             "or just say hello to all of them!",
                             "VESKO"};
  for (int l = 1; l <= 7; ++l) {
    EXPECT_EQ(board.Get(MessageBoard::Line(2, l)).Str(), expected[l - 1]) << l;
  }
  // Screens 3 and 4 are all zero bytes, colour 0 included.
  const std::string bytes = BytesOf(board);
  for (int s = 3; s <= 4; ++s) {
    EXPECT_EQ(board.Get(MessageBoard::Colour(s)), 0);
    EXPECT_TRUE(bytes.substr(static_cast<std::size_t>((s - 1) * 7 * 256), 7 * 256) ==
                std::string(7 * 256, '\0'));
    EXPECT_TRUE(board.Get(MessageBoard::Header(s)).Empty());
    EXPECT_TRUE(board.Get(MessageBoard::Author(s)).Empty());
  }
  EXPECT_FALSE(wall.BoardLoaded);
  EXPECT_EQ(io.asked, 0);  // not the sysop
}

TEST_F(MessageBoardTest, PlacementByAuthorOrRotation) {
  struct Case {
    const char* what;
    std::vector<std::string> before;
    std::string caller;
    std::vector<std::string> after;
    int newScreen;
  };
  for (const Case& c : {
           Case{"own screen 3", {"A", "B", "C", "D"}, "C", {"A", "B", "C", "D"}, 3},
           Case{"lowest own screen", {"A", "B", "C", "B"}, "B", {"A", "B", "C", "B"}, 2},
           Case{"other capitals are someone else", {"Ann", "B", "C", "D"}, "ANN",
                {"ANN", "Ann", "B", "C"}, 1},
           Case{"new caller rotates", {"A", "B", "C", "D"}, "E", {"E", "A", "B", "C"}, 1},
       }) {
    PutBoardFile(BoardOf(c.before));
    StartRun(c.caller);
    Save("new message");

    const MessageBoard board = BoardOnDisk();
    EXPECT_EQ(Authors(board), c.after) << c.what;
    for (int s = 1; s <= kScreens; ++s) {
      const std::string line = board.Get(MessageBoard::Line(s, 1)).Str();
      if (s == c.newScreen) {
        EXPECT_EQ(line, "new message") << c.what;
        EXPECT_EQ(board.Get(MessageBoard::Colour(s)), 12) << c.what;
        EXPECT_EQ(board.Get(MessageBoard::Header(s)).Str(), c.caller + " of Here said:") << c.what;
      } else {
        EXPECT_EQ(line, "old " + board.Get(MessageBoard::Author(s)).Str()) << c.what << " " << s;
      }
    }
    EXPECT_TRUE(BytesOf(wall.Board) == BytesOf(board)) << c.what;  // memory follows the disk
  }
}

TEST_F(MessageBoardTest, SecondSaveOfARunReplacesTheFirst) {
  PutBoardFile(BoardOf({"A", "B", "C", "D"}));
  StartRun("E");
  Save("first");
  Save("second");
  const MessageBoard board = BoardOnDisk();
  EXPECT_EQ(Authors(board), (std::vector<std::string>{"E", "A", "B", "C"}));
  EXPECT_EQ(board.Get(MessageBoard::Line(1, 1)).Str(), "second");
  EXPECT_EQ(wall.TargetScreen, 1);
}

TEST_F(MessageBoardTest, SysopChoosesTheScreen) {
  struct Case {
    const char* what;
    std::string caller;
    std::vector<std::string> before;
    std::deque<std::string> answers;
    std::vector<std::string> after;
  };
  const std::string sysop = "SAM sysop";  // the sysop test ignores case
  for (const Case& c : {
           Case{"2 and a letter", sysop, {"A", "B", "C", "D"}, {"2x"}, {"A", sysop, "C", "D"}},
           Case{"out of range and letters ask again", sysop, {"A", "B", "C", "D"},
                {"0", "7", "x", "-1", "70001", "4"}, {"A", "B", "C", sysop}},
           Case{"Enter rotates", sysop, {"A", "B", "C", "D"}, {""}, {sysop, "A", "B", "C"}},
           Case{"Enter keeps the sysop's own screen", sysop, {"A", "B", sysop, "D"}, {""},
                {"A", "B", sysop, "D"}},
           Case{"the choice wins over the own screen", sysop, {"A", sysop, "C", "D"}, {"4"},
                {"A", sysop, "C", sysop}},
       }) {
    PutBoardFile(BoardOf(c.before));
    StartRun(c.caller);
    io = ScriptedIo{};
    io.answers = c.answers;
    Save("from the sysop");
    EXPECT_EQ(io.asked, static_cast<int>(c.answers.size())) << c.what;
    EXPECT_EQ(Authors(BoardOnDisk()), c.after) << c.what;
  }
}

TEST_F(MessageBoardTest, SysopQuestionAsShown) {
  SetCaller("Sam Sysop");
  io.answers = {"9", ""};
  Save("x");
  const std::string once =
      "[1,1][fg 15]Hi Sysop\n[1,3][eol]"
      "\xFE Which screen do you want to replace by your message? \n\n"
      "\xFE Hit enter for normal performance (Each screen moves up one place and your\n"
      "  message is placed in the 1st screen)\n[56,3][read]";
  EXPECT_EQ(io.shown, "[clear]" + once + once);
}

TEST_F(MessageBoardTest, SysopScreenTwoInAFreshRunIsCoveredByTheDefaultScreen) {
  StartRun("Sam Sysop");
  io.answers = {"2"};
  Save("lost");
  const MessageBoard board = BoardOnDisk();
  EXPECT_EQ(Authors(board), (std::vector<std::string>{"", "VESKO", "", ""}));
}

TEST_F(MessageBoardTest, PerLanguageWallsAreSeparateFiles) {
  for (int language : {3, 1}) {
    wall = WallState{};
    wall.commandLine = {"bull", "/N", ""};
    kit::session.exitInfo.Set(kit::ExitInfoRecord::languageNumber,
                              static_cast<std::uint8_t>(language));
    SetCaller("Caller " + std::to_string(language));
    LoadBoard();
    Save("hello");
  }
  EXPECT_FALSE(testsupport::FileExists(BoardPath()));
  for (int language : {3, 1}) {
    MessageBoard board;
    ASSERT_EQ(ReadBoardFile(dir / ("Q-Rolv." + std::to_string(language)), board).records, 1);
    const std::vector<std::string> authors{"Caller " + std::to_string(language), "VESKO", "", ""};
    EXPECT_EQ(Authors(board), authors);
  }
}

TEST_F(MessageBoardTest, SaveWritesOneRecordWithZeroAfterEachText) {
  MessageBoard old = BoardOf({"A", "B"});
  // Left-overs of longer texts after the lengths, which readers ignore.
  old.Bytes()[MessageBoard::Author(1).offset + 5] = 'j';
  old.Bytes()[MessageBoard::Line(3, 2).offset + 100] = 'k';
  WriteFile(BoardPath(), BytesOf(old) + BytesOf(old));
  StartRun("C");
  Save("new");

  const MessageBoard board = BoardOnDisk();
  EXPECT_EQ(Authors(board), (std::vector<std::string>{"C", "A", "B", ""}));
  EXPECT_TRUE(BytesOf(board) == BytesOf(board.WithZeroTails()));
}

// Another node's save between this run's load and its save.
TEST_F(MessageBoardTest, SaveWorksOnTheWallAsItIsOnDisk) {
  PutBoardFile(BoardOf({"A", "B", "C", "D"}));
  StartRun("F");
  PutBoardFile(BoardOf({"E", "A", "B", "C"}));
  Save("mine");
  EXPECT_EQ(Authors(BoardOnDisk()), (std::vector<std::string>{"F", "E", "A", "B"}));

  // Other nodes push this caller's message off the wall; the screen it had is now someone
  // else's, so the next save rotates instead of overwriting it.
  PutBoardFile(BoardOf({"J", "I", "H", "G"}));
  Save("again");
  EXPECT_EQ(Authors(BoardOnDisk()), (std::vector<std::string>{"F", "J", "I", "H"}));

  // A file removed since the load: the wall in memory stands.
  std::filesystem::remove(BoardPath());
  Save("third");
  EXPECT_EQ(Authors(BoardOnDisk()), (std::vector<std::string>{"F", "J", "I", "H"}));
  EXPECT_EQ(BoardOnDisk().Get(MessageBoard::Line(1, 1)).Str(), "third");
}

TEST_F(MessageBoardTest, TwoRunsThatBothBeganWithoutAWallKeepBothMessages) {
  StartRun("A");
  const WallState runOfA = wall;
  StartRun("B");  // started before A saved: no wall yet either
  const WallState runOfB = wall;
  ASSERT_FALSE(runOfA.BoardLoaded);
  ASSERT_FALSE(runOfB.BoardLoaded);
  wall = runOfA;
  SetCaller("A");
  Save("from A");
  wall = runOfB;
  SetCaller("B");
  Save("from B");
  // B's save finds A's wall: A moves down and is not covered by the default screen.
  EXPECT_EQ(Authors(BoardOnDisk()), (std::vector<std::string>{"B", "A", "VESKO", ""}));
}

// Runs body in a child process and returns its exit code; a run-time error gives its number.
int InChild(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 0;
    try {
      body();
    } catch (const platform::ProgramEnd& end) {
      code = end.exitCode;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(MessageBoardTest, FailedWriteIsARunTimeErrorAndKeepsTheOldFile) {
  PutBoardFile(BoardOf({"A", "B"}));
  const std::string before = ReadFile(BoardPath());
  StartRun("C");
  const int code = InChild([this] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit small{4096, 4096};  // a disk that fills up halfway through the record
    setrlimit(RLIMIT_FSIZE, &small);
    Save("does not fit");
  });
  EXPECT_EQ(code, platform::dos_error::kDiskWrite);
  EXPECT_EQ(ReadFile(BoardPath()), before);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "Q-Rolv.dat" || name == "Q-Rolv.dat.lck" || name == "Q-Rolv.dat.spool") << name;
  }
  // The message failed as a whole: nothing of it is left handed over.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "Q-Rolv.dat.spool"));
}

// Two nodes save new messages at the same moment, maybe in one batch.  The archive holds
// every message once, and replaying it in its order from the old wall gives the wall on disk:
// each message was placed on the wall as the one before it had left it.
TEST_F(MessageBoardTest, SavesOnTwoNodesAtOnceKeepEveryMessage) {
  for (int savesPerNode : {1, 20}) {
    SCOPED_TRACE(savesPerNode);
    const MessageBoard old = BoardOf({"A", "B", "C", "D"});
    PutBoardFile(old);
    std::filesystem::remove(dir / "Q-Rolv.log");
    StartRun("nobody");
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> nodes;
    for (int node = 1; node <= 2; ++node) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(start[1]);
        char go;
        [[maybe_unused]] ssize_t n = read(start[0], &go, 1);  // returns when the pipe closes
        for (int k = 1; k <= savesPerNode; ++k) {
          const std::string caller = "N" + std::to_string(node) + "-" + std::to_string(k);
          SetCaller(caller);
          SaveMessage(MessageLines(caller), 5);
        }
        _exit(0);
      }
      nodes.push_back(pid);
    }
    close(start[0]);
    close(start[1]);
    for (pid_t pid : nodes) {
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const door::ArchiveContents archived = testsupport::ReadArchive(dir / "Q-Rolv.log");
    ASSERT_EQ(archived.entries.size(), static_cast<std::size_t>(2 * savesPerNode));
    std::set<std::string> authors;
    MessageBoard replayed = old;
    for (const door::ArchiveEntry& e : archived.entries) {
      authors.insert(e.author);
      EXPECT_TRUE(testsupport::ReplaySave(replayed, e)) << e.author;
    }
    EXPECT_EQ(authors.size(), archived.entries.size());
    EXPECT_EQ(Authors(BoardOnDisk()), Authors(replayed));
  }
}

// A save killed at random moments leaves the old wall or the new one, whole.
TEST_F(MessageBoardTest, SaveKilledAtAnyMomentLeavesAWholeWall) {
  const MessageBoard old = BoardOf({"A", "B", "C", "D"});
  PutBoardFile(old);
  StartRun("Looper");
  // A fixed seed: a failure comes back with the same moments.
  std::mt19937 random(20270102u);
  for (int round = 0; round < 30; ++round) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int k = 0;; ++k) Save(std::to_string(k));
    }
    usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(random));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    const std::string bytes = ReadFile(BoardPath());
    ASSERT_EQ(bytes.size(), MessageBoard::kSize) << "round " << round;
    if (bytes == BytesOf(old)) continue;
    MessageBoard board;
    std::copy(bytes.begin(), bytes.end(), board.Bytes().begin());
    // The new wall: the looping caller's latest message on top, the rest moved down once.
    const std::string count = board.Get(MessageBoard::Line(1, 1)).Str();
    MessageBoard expected = old;
    for (int s = 4; s >= 2; --s) PutScreen(expected, s, ScreenOf(old, s - 1));
    expected.Set(MessageBoard::Author(1), "Looper");
    expected.Set(MessageBoard::Header(1), "Looper of Here said:");
    expected.Set(MessageBoard::Colour(1), std::int16_t{12});
    for (int l = 1; l <= 7; ++l) {
      expected.Set(MessageBoard::Line(1, l), MessageLines(count)[static_cast<std::size_t>(l - 1)]);
    }
    ASSERT_FALSE(count.empty()) << "round " << round;
    ASSERT_TRUE(BytesOf(board) == BytesOf(expected.WithZeroTails())) << "round " << round;
  }
  // A save after all that works and leaves no temporary file of its own behind (a kill between
  // naming the new file and the rename may have left one of an earlier save).
  const std::vector<std::string> leftBefore = testsupport::TemporariesOf(BoardPath());
  Save("after");
  EXPECT_EQ(BoardOnDisk().Get(MessageBoard::Line(1, 1)).Str(), "after");
  EXPECT_EQ(testsupport::TemporariesOf(BoardPath()), leftBefore);
}

}  // namespace
}  // namespace door
