#include "platform/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "platform/program.h"
#include "support/node.h"
#include "support/test_names.h"

namespace platform {
namespace {

using namespace testsupport::names;

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(ReplaceFile, ReplacesTheContentAndKeepsThePermissions) {
  TempDir dir;
  WriteFile(dir / "wall", std::string(5000, 'o'));
  chmod((dir / "wall").c_str(), 0640);
  ASSERT_EQ(ReplaceFile(dir / "wall", "new"), 0);
  EXPECT_EQ(ReadFile(dir / "wall"), "new");
  struct stat st {};
  ASSERT_EQ(stat((dir / "wall").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"wall"});
}

TEST(ReplaceFile, FindsDirectoriesAndFilesInAnyLetterCase) {
  struct Case {
    const char* what;
    std::string existing;  // a file already in sub/, or ""
    std::string path;      // below the temporary directory, or a DOS path on drive Q:
    std::set<std::string> after;
  };
  for (const Case& c : {
           Case{"new name as spelled", "", "/SUB/BULL.ANS", {"BULL.ANS"}},
           Case{"existing name in other capitals", "Bull.Ans", "/SUB/BULL.ANS", {"Bull.Ans"}},
           Case{"drive and backslashes", "", "Q:\\Sub\\Wall.DAT", {"Wall.DAT"}},
       }) {
    TempDir dir;
    testsupport::MakeDirectory(dir / "sub");
    if (!c.existing.empty()) WriteFile(dir / ("sub/" + c.existing), "old");
    setenv("DOSDRIVE_Q", dir.path().c_str(), 1);
    const std::string path = c.path.starts_with("Q:") ? c.path : dir.path() + c.path;
    ASSERT_EQ(ReplaceFile(path, "new"), 0) << c.what;
    EXPECT_EQ(Names(dir / "sub"), c.after) << c.what;
    EXPECT_EQ(ReadFile(dir / ("sub/" + *c.after.begin())), "new") << c.what;
    unsetenv("DOSDRIVE_Q");
  }
}

TEST(ReplaceFile, ALinkedFileIsReplacedWhereItLies) {
  TempDir dir;
  testsupport::MakeDirectory(dir / "shared");
  testsupport::MakeDirectory(dir / "node");
  WriteFile(dir / "shared/BULL.ANS", "old");
  ASSERT_EQ(symlink("../shared/BULL.ANS", (dir / "node/BULL.ANS").c_str()), 0);
  ASSERT_EQ(ReplaceFile(dir / "node/bull.ans", "new"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "node/BULL.ANS"));
  EXPECT_EQ(ReadFile(dir / "shared/BULL.ANS"), "new");
  EXPECT_EQ(FinalHostPath(dir / "node/BULL.ANS"), dir / "shared/BULL.ANS");
}

TEST(ReplaceFile, FailuresLeaveTheOldFile) {
  TempDir dir;
  EXPECT_EQ(ReplaceFile(dir / "missing/wall", "x"), dos_error::kPathNotFound);
  EXPECT_TRUE(Names(dir.path()).empty());

  testsupport::MakeDirectory(dir / "a directory");
  EXPECT_EQ(ReplaceFile(dir / "a directory", "x"), dos_error::kAccessDenied);
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"a directory"});

  // A disk that fills up halfway through the new content.
  WriteFile(dir / "wall", "old");
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit small{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &small);
    _exit(ReplaceFile(dir / "wall", std::string(9000, 'n')));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), dos_error::kDiskWrite);
  EXPECT_EQ(ReadFile(dir / "wall"), "old");
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a directory", "wall"}));
}

TEST(ReplaceFile, TheNewFileKeepsTheOldOnesOwnerAndGroup) {
  TempDir dir;
  WriteFile(dir / "BULL.ASC", "old");
  // As root any owner can be given; otherwise only a group of our own.
  const bool root = geteuid() == 0;
  const uid_t owner = root ? 4321 : geteuid();
  gid_t groups[64];
  const int count = getgroups(64, groups);
  const gid_t group = root ? 8765 : (count > 0 ? groups[count - 1] : getegid());
  ASSERT_EQ(chown((dir / "BULL.ASC").c_str(), owner, group), 0);
  ASSERT_EQ(chmod((dir / "BULL.ASC").c_str(), 0664), 0);
  ASSERT_EQ(ReplaceFile(dir / "BULL.ASC", "new"), 0);
  struct stat st {};
  ASSERT_EQ(stat((dir / "BULL.ASC").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(ReadFile(dir / "BULL.ASC"), "new");
}

// A directory where the door may rewrite a file but make none: the file is rewritten in place.
// Root may make files anywhere, so the writer is a child without root's privileges.
TEST(ReplaceFile, WhereNoNewFileCanBeMadeTheOldOneIsRewritten) {
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  testsupport::MakeDirectory(dir / "bbs");
  WriteFile(dir / "bbs/WALL.DAT", std::string(5000, 'o'));
  chmod((dir / "bbs/WALL.DAT").c_str(), 0666);
  chmod((dir / "bbs").c_str(), 0555);
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    // The wall's lock file cannot be made either: writers take turns on the directory.
    FileLock lock;
    if (lock.Acquire(dir / "bbs/WALL.DAT.lck") != 0 || !lock.Held()) _exit(91);
    const int other = open((dir / "bbs").c_str(), O_RDONLY | O_DIRECTORY);
    if (flock(other, LOCK_EX | LOCK_NB) == 0) _exit(92);
    _exit(ReplaceFile(dir / "bbs/WALL.DAT", "shorter"));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  chmod((dir / "bbs").c_str(), 0755);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(dir / "bbs/WALL.DAT"), "shorter");
  EXPECT_EQ(Names(dir / "bbs"), std::set<std::string>{"WALL.DAT"});
}

// A name that leads to a device is written to, never replaced by a file of ours.
TEST(ReplaceFile, ADeviceIsWrittenToInPlace) {
  TempDir dir;
  struct Case {
    const char* device;
    int result;
  };
  for (const Case& c : {Case{"/dev/null", 0}, Case{"/dev/full", dos_error::kDiskWrite}}) {
    SCOPED_TRACE(c.device);
    const std::string link = dir / (std::string(c.device).substr(5) + ".ans");
    ASSERT_EQ(symlink(c.device, link.c_str()), 0);
    EXPECT_EQ(ReplaceFile(link, "text"), c.result);
    struct stat st {};
    ASSERT_EQ(stat(c.device, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(testsupport::TemporariesOf(c.device), std::vector<std::string>{});
    EXPECT_EQ(testsupport::TemporariesOf(link), std::vector<std::string>{});
  }
}

// A FIFO in the file's place is refused at once, reader or none: writing into it would wait for
// a reader, with whatever lock the writer holds.  The child's alarm fails a replace that waits.
TEST(ReplaceFile, AFifoInTheFilesPlaceIsRefusedWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "WALL.ANS").c_str(), 0600), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    _exit(ReplaceFile(dir / "WALL.ANS", "text") == dos_error::kAccessDenied ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st {};
  ASSERT_EQ(lstat((dir / "WALL.ANS").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Two writers of one file at the same time, each with a temporary file of its own; whatever a
// reader sees at any moment is one writer's content, whole.
TEST(ReplaceFile, WritersAtOnceNeverMixTheirContents) {
  TempDir dir;
  const std::string path = dir / "wall";
  WriteFile(path, std::string(20000, 'o'));
  std::vector<pid_t> writers;
  for (char fill : {'a', 'b'}) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < 100; ++i) {
        if (ReplaceFile(path, std::string(20000, fill)) != 0) _exit(1);
      }
      _exit(0);
    }
    writers.push_back(pid);
  }
  int mixed = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string seen = ReadFile(path);
    if (seen.size() != 20000 || seen.find_first_not_of(seen[0]) != std::string::npos) ++mixed;
  }
  for (pid_t pid : writers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(mixed, 0);
  const std::string last = ReadFile(path);
  EXPECT_TRUE(last == std::string(20000, 'a') || last == std::string(20000, 'b'));
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"wall"});
}

TEST(ReplaceFile, LockFileExcludesOthersUntilReleased) {
  TempDir dir;
  const std::string path = dir / "wall.lck";
  auto othersMayLock = [&path] {
    const int fd = open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool granted = fcntl(fd, F_OFD_SETLK, &lock) == 0;
    close(fd);
    return granted;
  };
  FileLock lock;
  ASSERT_EQ(lock.Acquire(path), 0);
  EXPECT_TRUE(lock.Held());
  EXPECT_FALSE(othersMayLock());
  FileLock moved = std::move(lock);
  EXPECT_FALSE(othersMayLock());
  moved.Release();
  EXPECT_TRUE(othersMayLock());
  EXPECT_EQ(FileLock().Acquire(dir / "missing/wall.lck"), dos_error::kPathNotFound);
}

}  // namespace
}  // namespace platform
