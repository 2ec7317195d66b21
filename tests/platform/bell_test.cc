#include "platform/bell.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/spool.h"
#include "support/node.h"
#include "support/test_names.h"

namespace platform {
namespace {

using namespace testsupport::names;

// A child that waits on the bell up to `waits` times of 500 ms, and says by its exit status
// whether it was rung (its group's count moved) rather than timed out.
pid_t ChildWaitingOn(const std::string& dir, int readyPipe, int waits) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  Bell bell;
  if (bell.Open(dirFd, ".bell", 0, true) != 0) _exit(3);
  const std::uint32_t seen = bell.Count();
  [[maybe_unused]] const ssize_t n = write(readyPipe, "r", 1);
  for (int i = 0; i < waits && bell.Count() == seen; ++i) bell.Wait(seen, 500);
  _exit(bell.Count() != seen ? 0 : 1);
}

unsigned GroupOf(pid_t pid) { return (static_cast<unsigned>(pid) / 32) % 32; }

int ExitOf(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A ring wakes the processes it names, and a waiter's count moves only for a ring of its own
// group: the batch's doors wake and the others sleep on.
TEST(Bell, ARingWakesTheProcessesNamedAndLeavesTheOthersAsleep) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t rung = ChildWaitingOn(dir.path(), ready[1], 20);
  char r;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  // The other waiter in another group of the bell: one in the same group would be woken too.
  pid_t other = -1;
  for (int attempt = 0; attempt < 200 && other < 0; ++attempt) {
    const pid_t child = ChildWaitingOn(dir.path(), ready[1], 1);
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    if (GroupOf(child) != GroupOf(rung)) {
      other = child;
    } else {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  ASSERT_GT(other, 0);
  const int dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  Bell bell;
  ASSERT_EQ(bell.Open(dirFd, ".bell", 0, true), 0);
  const int named[] = {rung};
  bell.Ring(named);
  EXPECT_EQ(ExitOf(rung), 0);
  EXPECT_EQ(ExitOf(other), 1) << "woken by a ring for another process";
  close(dirFd);
  close(ready[0]);
  close(ready[1]);
}

// Only a regular file of the door's user (or root, or the spool's owner) serves as the bell:
// a link, a FIFO or a directory at its name gives no bell, and the waiter falls back on the
// lock.  A file shorter than the bell's page is grown, never cut.
TEST(Bell, OnlyARegularFileOfItsOwnServesAndItIsGrownNeverCut) {
  struct Case {
    const char* what;
    int (*plant)(const std::string& path);
    bool opens;
  };
  const Case cases[] = {
      {"missing: made", [](const std::string&) { return 0; }, true},
      {"a short file: grown", [](const std::string& p) { return close(open(p.c_str(), O_CREAT | O_WRONLY, 0644)); }, true},
      {"a symbolic link", [](const std::string& p) { return symlink("/etc/passwd", p.c_str()); }, false},
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644); }, false},
      {"a directory", [](const std::string& p) { return mkdir(p.c_str(), 0755); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / ".bell";
    ASSERT_EQ(c.plant(path), 0);
    const int dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    Bell bell;
    EXPECT_EQ(bell.Open(dirFd, ".bell", 0, true) == 0, c.opens);
    EXPECT_EQ(bell.IsOpen(), c.opens);
    if (c.opens) {
      EXPECT_EQ(std::filesystem::file_size(path), 4096u);
      const std::uint32_t before = bell.Count();
      const int self[] = {getpid()};
      bell.Ring(self);
      EXPECT_NE(bell.Count(), before);
    }
    bell.Ring(std::span<const int>());  // nothing named: nothing happens
    close(dirFd);
  }
}

// A bell that is not to be made is not made; a ring makes none, as nobody waits on it.
TEST(Bell, OneNotToBeMadeIsNotMade) {
  TempDir dir;
  const int dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  Bell bell;
  EXPECT_NE(bell.Open(dirFd, ".bell", 0, false), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / ".bell"));
  close(dirFd);
}

// On a full disk the bell's page cannot be given room: there is no bell then, where a page
// mapped without room would kill the door at its first touch.
TEST(Bell, OnAFullDiskThereIsNoBellRatherThanAFault) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system of its own";
  TempDir dir;
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
      _exit(77);
    }
    const int fill = open((dir / "fill").c_str(), O_CREAT | O_WRONLY, 0644);
    static const char block[4096] = {};
    while (write(fill, block, sizeof block) > 0) {
    }
    close(fill);
    const int dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    Bell bell;
    if (bell.Open(dirFd, ".bell", 0, true) != 0) _exit(0);
    const int self[] = {getpid()};
    bell.Ring(self);  // a fault here ends the child with SIGBUS
    _exit(bell.Count() != 0 ? 1 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a bell was opened on a full disk";
}

// A bell removed and made again at its name is another file: a spool whose bell was mapped
// before maps the new one, so that its rings reach the doors that wait on it now.
TEST(Spool, ABellMadeAgainIsTheOneRung) {
  TempDir dir;
  Spool spool;
  ASSERT_EQ(spool.Open(dir / "spool"), 0);
  const Bell* first = spool.OpenBell(true);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(std::filesystem::remove(dir / "spool/.bell"));
  const Bell* second = spool.OpenBell(true);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  const int dirFd = open((dir / "spool").c_str(), O_RDONLY | O_DIRECTORY);
  Bell fresh;
  ASSERT_EQ(fresh.Open(dirFd, ".bell", 0, false), 0);
  const std::uint32_t before = fresh.Count();
  const int self[] = {getpid()};
  spool.RingBell(self);
  EXPECT_NE(fresh.Count(), before);
  close(dirFd);
}

// A piece reserved ahead of its message is no name in the spool until it is put; put, it
// holds the message under its name, and a second piece of that name is refused.
TEST(Spool, AReservedPieceIsNamedOnlyWhenPut) {
  TempDir dir;
  Spool spool;
  ASSERT_EQ(spool.Open(dir / "spool"), 0);
  SpoolPiece piece;
  ASSERT_EQ(spool.Reserve(piece), 0);
  EXPECT_TRUE(piece.IsOpen());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "spool"));
  ASSERT_EQ(spool.Put("1-1.msg", "message", piece), 0);
  EXPECT_EQ(piece.Name(), "1-1.msg");
  auto read = [&spool] {
    SpoolPiece found;
    std::string bytes;
    if (spool.OpenPiece("1-1.msg", found) != 0 || found.ReadAll(bytes) != 0) return std::string("(none)");
    return bytes;
  };
  EXPECT_EQ(read(), "message");
  SpoolPiece again;
  EXPECT_NE(spool.Put("1-1.msg", "another", again), 0);
  EXPECT_FALSE(again.IsOpen());
  EXPECT_EQ(read(), "message");
  EXPECT_EQ(spool.Names(".msg"), std::vector<std::string>{"1-1.msg"});
  // A piece that a door wrote at the spool's top, before there were directories within it, is
  // found, renamed and removed all the same.
  WriteFile(dir / "spool/2-2.msg", "older");
  EXPECT_EQ(spool.Names(".msg"), (std::vector<std::string>{"1-1.msg", "2-2.msg"}));
  SpoolPiece older;
  ASSERT_EQ(spool.OpenPiece("2-2.msg", older), 0);
  ASSERT_EQ(spool.Rename("2-2.msg", "2-2.msg.fail"), 0);
  EXPECT_EQ(spool.Names(".fail"), std::vector<std::string>{"2-2.msg.fail"});
  EXPECT_EQ(spool.Remove("2-2.msg.fail"), 0);
  EXPECT_EQ(spool.Remove("1-1.msg"), 0);
  EXPECT_TRUE(spool.Names("").empty());
}

}  // namespace
}  // namespace platform
