// The host system's files as the door asks about them: kinds, sizes and times, permission to
// write, a directory's names and the directory for temporary files.
#include "platform/host.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "support/test_names.h"

namespace platform {
namespace {

using namespace testsupport::names;

// Each row is checked through one loop; the modification time and owner can't be fixed in a table,
// so they are compared afterwards with what stat() itself reports.
TEST(HostFiles, FileStatusTellsEachKind) {
  TempDir dir;
  WriteFile(dir / "file", "12345");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Both targets are relative, and a relative target is resolved from the link's own directory, so
  // the test's current directory has no influence.
  ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("gone", (dir / "dangling").c_str()), 0);
  struct Case { const char* name; FileKind kind; int error; std::uint64_t size; };
  const Case cases[] = {
      {"file", FileKind::kRegular, 0, 5},
      {"link", FileKind::kRegular, 0, 5},  // through the link
      {"fifo", FileKind::kFifo, 0, 0},
      {"", FileKind::kDirectory, 0, 0},
      {"missing", FileKind::kMissing, ENOENT, 0},
      {"dangling", FileKind::kMissing, ENOENT, 0},
      {"file/below", FileKind::kMissing, ENOTDIR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileInfo info = FileStatus(dir / c.name);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.error, c.error);
    EXPECT_EQ(info.Exists(), c.error == 0);
    // Sizes are compared for regular files alone, so the 0 in other rows is filler; a directory's
    // size depends on the file system.
    if (c.kind == FileKind::kRegular) {
      EXPECT_EQ(info.size, c.size);
    }
  }
  struct stat st {};
  ASSERT_EQ(stat((dir / "file").c_str(), &st), 0);
  // The braces widen the seconds to 64 bits before the multiplication: 2 s and 5 ns must give
  // 2000000005.
  EXPECT_EQ(FileStatus(dir / "file").modifiedNs, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec);
  EXPECT_EQ(FileStatus(dir / "file").owner, st.st_uid);
}

TEST(HostFiles, WriteProblemNamesWhatStopsAWrite) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  EXPECT_EQ(WriteProblem(dir / "file", false), "");
  EXPECT_EQ(WriteProblem(dir.path(), true), "");
  EXPECT_NE(WriteProblem(dir / "missing", false), "");
  if (geteuid() != 0) {  // root may write anything
    ASSERT_EQ(chmod((dir / "file").c_str(), 0400), 0);
    EXPECT_NE(WriteProblem(dir / "file", false), "");
  }
}

TEST(HostFiles, ListDirectoryGivesEveryName) {
  TempDir dir;
  WriteFile(dir / "One", "");
  WriteFile(dir / "two", "");
  std::optional<std::vector<std::string>> names = ListDirectory(dir.path());
  ASSERT_TRUE(names);
  // Directory order is unspecified. Sorting goes by byte value, so the dots come first and "One"
  // precedes "two".
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{".", "..", "One", "two"}));
  // A directory that can't be read gives no list at all, unlike an empty one, which still has "."
  // and "..".
  EXPECT_FALSE(ListDirectory(dir / "missing"));
}

TEST(HostFiles, TemporaryDirectoryEndsInASlash) {
  const char* before = getenv("TMPDIR");
  // Copied at once, because setenv below may invalidate the text that getenv returned.
  const std::string saved = before != nullptr ? before : "";
  struct Case { const char* tmpdir; const char* expected; };
  for (const Case& c : {Case{"/var/tmp", "/var/tmp/"}, Case{"/var/tmp/", "/var/tmp/"}, Case{"", "/tmp/"}}) {
    setenv("TMPDIR", c.tmpdir, 1);
    EXPECT_EQ(TemporaryDirectory(), c.expected) << c.tmpdir;
  }
  // An unset variable is a different case from the empty one in the table, with the same result.
  unsetenv("TMPDIR");
  EXPECT_EQ(TemporaryDirectory(), "/tmp/");
  // If the variable was unset before the test, the unsetenv above has already restored it.
  if (before != nullptr) setenv("TMPDIR", saved.c_str(), 1);
}

TEST(HostFiles, DescriptorOpenKnowsTheOpenOnes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(DescriptorOpen(fds[0]));
  close(fds[0]);
  close(fds[1]);
  // Holds as long as nothing in the process opens a descriptor after the close, since the lowest
  // free number is reused.
  EXPECT_FALSE(DescriptorOpen(fds[0]));
  EXPECT_FALSE(DescriptorOpen(-1));
}

}  // namespace
}  // namespace platform
