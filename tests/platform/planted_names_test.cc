// Names that another user of the machine planted where the door makes its files: links at a
// lock file's or a replaced file's name, and files at the temporary name of older runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/notice_log.h"
#include "platform/program.h"
#include "platform/replace_file.h"
#include "support/node.h"

namespace platform {
namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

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

}  // namespace
}  // namespace platform
