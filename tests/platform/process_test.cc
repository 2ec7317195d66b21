// Child programs: run directly, waited for, and ended with everything they started when the
// caller's line hangs up while they run.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/node.h"
#include "support/test_names.h"

namespace platform {
namespace {

using namespace testsupport::names;

std::string Script(const testsupport::TempDir& dir, const std::string& body) {
  const std::string path = dir / "child.sh";
  WriteFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

// Gone, or a zombie that nobody has reaped yet: either way it holds nothing open.
bool ProcessGone(const std::string& pid) {
  const std::string stat = ReadFile("/proc/" + pid + "/stat");
  if (stat.empty()) return true;
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.substr(close + 2, 1) == "Z";
}

TEST(ChildProgram, RunsTheFileDirectlyWithItsArgumentsAsGiven) {
  testsupport::TempDir dir;
  const std::string program =
      Script(dir, "for a in \"$@\"; do echo \"[$a]\"; done > " + dir / "args.txt\n");
  EXPECT_EQ(RunChildProgram({program, {"a b", "$(touch x)", "*"}, -1}), ChildEnd::kExited);
  EXPECT_EQ(ReadFile(dir / "args.txt"), "[a b]\n[$(touch x)]\n[*]\n");
  EXPECT_EQ(RunChildProgram({dir / "missing", {}, -1}), ChildEnd::kNotStarted);
  EXPECT_EQ(RunChildProgram({"child.sh", {}, -1}), ChildEnd::kNotStarted) << "no search along PATH";
}

TEST(ChildProgram, AHangUpEndsTheChildAndWhatItStarted) {
  testsupport::TempDir dir;
  int line[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
  fcntl(line[1], F_SETFD, FD_CLOEXEC);  // the caller's end stays with the test
  // The child leaves a grandchild behind that would hold the line for a long time.
  const std::string program = Script(dir,
                                     "sleep 300 &\n"
                                     "echo $! > " + dir / "grandchild\n" +
                                     "wait\n");
  std::thread caller([&] {
    for (int i = 0; i < 400 && ReadFile(dir / "grandchild").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    close(line[1]);  // the caller hangs up
  });
  EXPECT_EQ(RunChildProgram({program, {}, line[0]}), ChildEnd::kEnded);
  caller.join();
  close(line[0]);
  std::string grandchild = ReadFile(dir / "grandchild");
  ASSERT_FALSE(grandchild.empty());
  grandchild.pop_back();
  bool gone = false;
  for (int i = 0; i < 200 && !(gone = ProcessGone(grandchild)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(gone) << "process " << grandchild << " is still running";
}

}  // namespace
}  // namespace platform
