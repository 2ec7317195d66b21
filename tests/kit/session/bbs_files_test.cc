// The write-back of EXITINFO.BBS, in-process: the record is replaced whole under its name.
#include "kit/session/bbs_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/program.h"
#include "support/node.h"
#include "support/test_names.h"

namespace kit {
namespace {

using namespace testsupport::names;

const std::string kOldRecord(ExitInfoRecord::kSize, 'o');

// Writes the caller's record back to path as the shut-down does; answers the exit code of
// the run-time error it ended with, or 0.
int WriteBack(const std::string& path) {
  session = SessionState{};
  session.ExitInfoPath = path;
  session.ExitInfoLoaded = true;
  session.exitInfo.Bytes()[0] = 'n';
  platform::ResetProgramState();
  int code = 0;
  try {
    WriteExitInfo();
  } catch (const platform::ProgramEnd& end) {
    code = end.exitCode;
  }
  platform::ResetProgramState();
  return code;
}

TEST(ExitInfoWriteBack, KeepsTheNameAndReplacesTheFileALinkLeadsTo) {
  TempDir dir;
  testsupport::MakeDirectory(dir / "bbs");
  WriteFile(dir / "bbs/exitinfo.bbs", kOldRecord);
  ASSERT_EQ(symlink("bbs/exitinfo.bbs", (dir / "Exitinfo.Bbs").c_str()), 0);
  ASSERT_EQ(WriteBack(dir / "EXITINFO.BBS"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "Exitinfo.Bbs"));
  const std::string after = ReadFile(dir / "bbs/exitinfo.bbs");
  ASSERT_EQ(after.size(), ExitInfoRecord::kSize);
  EXPECT_EQ(after[0], 'n');
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "bbs"), {}), 1);
}

// A disk that fills up halfway through the record: the BBS finds the old record whole.
TEST(ExitInfoWriteBack, AWriteThatFailsPartwayLeavesTheOldRecordWhole) {
  TempDir dir;
  WriteFile(dir / "EXITINFO.BBS", kOldRecord);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit small{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &small);
    _exit(WriteBack(dir / "EXITINFO.BBS"));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), platform::dos_error::kDiskWrite);
  EXPECT_EQ(ReadFile(dir / "EXITINFO.BBS"), kOldRecord);
  EXPECT_EQ(testsupport::TemporariesOf(dir / "EXITINFO.BBS"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kit
