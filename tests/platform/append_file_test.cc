#include "platform/append_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/program.h"
#include "support/node.h"
#include "support/test_names.h"

namespace platform {
namespace {

using namespace testsupport::names;

TEST(AppendToJournal, APieceStartsOnALineOfItsOwn) {
  struct Case {
    const char* before;  // nullptr: no file yet
    const char* after;
  };
  for (const Case& c : {Case{nullptr, "new\n"}, Case{"", "new\n"}, Case{"whole\n", "whole\nnew\n"},
                        // a piece that a crash cut off inside a line
                        Case{"whole\ncut sh", "whole\ncut sh\nnew\n"}}) {
    TempDir dir;
    if (c.before != nullptr) WriteFile(dir / "journal", c.before);
    ASSERT_EQ(AppendToJournal(dir / "journal", "new\n"), 0);
    EXPECT_EQ(ReadFile(dir / "journal"), c.after) << (c.before ? c.before : "(none)");
  }
}

TEST(AppendToJournal, AFullDiskTakesThePieceBackAndAMissingDirectoryFails) {
  TempDir dir;
  const std::string earlier(4000, 'e');
  WriteFile(dir / "journal", earlier + "\n");
  // The disk fills up after part of the piece has gone out.
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit small{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &small);
    _exit(AppendToJournal(dir / "journal", std::string(500, 'n') + "\n"));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), dos_error::kDiskWrite);
  EXPECT_EQ(ReadFile(dir / "journal"), earlier + "\n");

  EXPECT_EQ(AppendToJournal(dir / "no such directory/journal", "x\n"), dos_error::kPathNotFound);
}

// A link leads to the file appended to, as for a wall whose directory links another's.
TEST(AppendToJournal, FollowsALink) {
  TempDir dir;
  WriteFile(dir / "real", "one\n");
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(AppendToJournal(dir / "link", "two\n"), 0);
  EXPECT_EQ(ReadFile(dir / "real"), "one\ntwo\n");
}

}  // namespace
}  // namespace platform
