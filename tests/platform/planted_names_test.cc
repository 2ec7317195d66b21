// Names that another user of the machine planted where the door makes its files: links at a
// lock file's or a replaced file's name, files at the temporary name of older runs, and a
// console path the door cannot listen on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/console_socket.h"
#include "platform/notice_log.h"
#include "platform/program.h"
#include "platform/replace_file.h"
#include "support/node.h"
#include "support/test_names.h"

namespace platform {
namespace {

using namespace testsupport::names;

constexpr uid_t kNobody = 65534;

std::vector<std::string> notices;
void KeepNotice(std::string_view text) { notices.emplace_back(text); }

class PlantedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    notices.clear();
    SetNoticeWriter(KeepNotice);
  }
  void TearDown() override { SetNoticeWriter(nullptr); }
  TempDir dir;
};

TEST_F(PlantedNames, ALockFileNameThatIsNoRegularFileIsRefused) {
  WriteFile(dir / "victim", "kept");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "to-file.lck").c_str()), 0);
  ASSERT_EQ(symlink((dir / "made").c_str(), (dir / "dangling.lck").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo.lck").c_str(), 0666), 0);
  struct Case {
    const char* name;
    const char* notice;
  };
  for (const Case& c : {Case{"to-file.lck", "a symbolic link stands in its place"},
                        Case{"dangling.lck", "a symbolic link stands in its place"},
                        Case{"fifo.lck", "it is not a regular file"}}) {
    SCOPED_TRACE(c.name);
    notices.clear();
    FileLock lock;
    EXPECT_EQ(lock.Acquire(dir / c.name), dos_error::kAccessDenied);
    EXPECT_FALSE(lock.Held());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Lock file " + (dir / c.name) + " refused: " + c.notice);
  }
  EXPECT_EQ(ReadFile(dir / "victim"), "kept");
  EXPECT_FALSE(FileExists(dir / "made"));
}

// Links are followed when the door's user, root or the directory's owner made them; another
// user's link is replaced by the file itself, its target left alone.
TEST_F(PlantedNames, OnlyTrustedLinksAreFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links to another user";
  struct Case {
    const char* what;
    uid_t linkOwner;
    uid_t directoryOwner;
    bool followed;
  };
  for (const Case& c : {Case{"root's link", 0, 0, true}, Case{"another user's link", kNobody, 0, false},
                        Case{"the directory owner's link", kNobody, kNobody, true}}) {
    SCOPED_TRACE(c.what);
    TempDir at;
    testsupport::MakeDirectory(at / "shared");
    WriteFile(at / "victim", "kept");
    ASSERT_EQ(chown((at / "shared").c_str(), c.directoryOwner, 0), 0);
    ASSERT_EQ(symlink((at / "victim").c_str(), (at / "shared/WALL.ANS").c_str()), 0);
    ASSERT_EQ(lchown((at / "shared/WALL.ANS").c_str(), c.linkOwner, c.linkOwner), 0);
    notices.clear();
    ASSERT_EQ(ReplaceFile(at / "shared/wall.ans", "new"), 0);
    struct stat st {};
    ASSERT_EQ(lstat((at / "shared/WALL.ANS").c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), c.followed);
    EXPECT_EQ(ReadFile(at / "victim"), c.followed ? "new" : "kept");
    EXPECT_EQ(ReadFile(at / "shared/WALL.ANS"), "new");
    EXPECT_EQ(notices.size(), c.followed ? 0u : 1u);
  }
}

// Every link of a chain must be trusted, also for a name relative to the current directory.
TEST_F(PlantedNames, AnUntrustedLinkFurtherAlongTheChainStopsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links to another user";
  WriteFile(dir / "victim", "kept");
  ASSERT_EQ(symlink("victim", (dir / "mid").c_str()), 0);
  ASSERT_EQ(lchown((dir / "mid").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(symlink("mid", (dir / "WALL.ANS").c_str()), 0);
  const std::string before = CurrentDirectory();
  ASSERT_TRUE(ChangeDirectory(dir.path()));
  const int result = ReplaceFile("WALL.ANS", "new");
  ChangeDirectory(before);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(dir / "victim"), "kept");
  struct stat st {};
  ASSERT_EQ(lstat((dir / "WALL.ANS").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the name itself gets the file";
  EXPECT_EQ(ReadFile(dir / "WALL.ANS"), "new");
  EXPECT_EQ(notices.size(), 1u);
}

// A file at the temporary name of older runs is removed only when it is the door's own, left
// by a crash; another user's file there, or a link, is never opened or removed.
TEST_F(PlantedNames, TheOldTemporaryNameIsCleanedOnlyOfTheDoorsOwnFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  struct Case {
    const char* what;
    bool link;
    uid_t owner;
    bool removed;
  };
  for (const Case& c : {Case{"own leftover", false, 0, true}, Case{"another user's file", false, kNobody, false},
                        Case{"a link", true, kNobody, false}}) {
    SCOPED_TRACE(c.what);
    TempDir at;
    WriteFile(at / "victim", "kept");
    WriteFile(at / "Q-Rolv.dat", "old");
    const std::string old = at / "Q-Rolv.dat.tmp";
    if (c.link) {
      ASSERT_EQ(symlink((at / "victim").c_str(), old.c_str()), 0);
    } else {
      WriteFile(old, "leftover");
    }
    ASSERT_EQ(lchown(old.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(ReplaceFile(at / "Q-Rolv.dat", "new"), 0);
    EXPECT_EQ(ReadFile(at / "Q-Rolv.dat"), "new");
    EXPECT_EQ(FileExists(old), !c.removed);
    EXPECT_EQ(ReadFile(at / "victim"), "kept");
  }
}

// A console path that the door cannot listen on is named in a notice with the reason, so that
// a sysop whose console is missing finds out why (another user may have taken the path).
TEST_F(PlantedNames, AConsoleThatCannotListenSaysWhy) {
  std::string shortDir = "/tmp/psn.XXXXXX";  // a socket path must stay short, whatever TMPDIR is
  ASSERT_NE(mkdtemp(shortDir.data()), nullptr);
  const std::string taken = shortDir + "/taken";
  const int live = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, taken.data(), taken.size());
  ASSERT_EQ(bind(live, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(live, 1), 0);
  WriteFile(shortDir + "/notes", "the sysop's notes");
  struct Case {
    std::string path, why;
  };
  const Case cases[] = {
      {taken, "a program of user " + std::to_string(geteuid()) + " listens there"},
      {shortDir + "/notes", "a file that is no socket is in its place"},
      {shortDir + "/missing/console", "No such file or directory"},
      {"/" + std::string(120, 'x'), "the path is longer than 107 bytes"},
  };
  for (const Case& c : cases) {
    notices.clear();
    setenv("PARLOSIGN_CONSOLE", c.path.c_str(), 1);
    console_socket::Open();
    EXPECT_FALSE(console_socket::Listening());
    console_socket::Close();
    EXPECT_EQ(notices, std::vector<std::string>{"No console: cannot listen at " + c.path + ": " + c.why});
  }
  unsetenv("PARLOSIGN_CONSOLE");
  close(live);
  EXPECT_EQ(ReadFile(shortDir + "/notes"), "the sysop's notes");
  std::filesystem::remove_all(shortDir);
}

}  // namespace
}  // namespace platform
