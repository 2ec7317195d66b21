// Saving the message board: one record as the file holds it, saves of two runs and two nodes at
// once, and failures and kills that leave the old wall whole.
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

#include "tests/door/message_board_fixture.h"

namespace door {
namespace {

using namespace door::board_test;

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
  // The message failed as a whole: nothing of it is left handed over (the spool's bell and its
  // directories stay).
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "Q-Rolv.dat.spool")) {
    EXPECT_TRUE(entry.is_directory() || entry.path().filename() == ".bell") << entry.path();
  }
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
