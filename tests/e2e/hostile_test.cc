// Attacks through the real binary by what the BBS and callers control: names and locations
// full of codes, a console path taken first, limits on the file size and a giant EXITINFO.BBS.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/node.h"
#include "support/wall_caller.h"

#include "support/hostile.h"

namespace {

using namespace testsupport::hostile;

// ---- codes in names and locations ------------------------------------------------------------

struct NameCase {
  const char* what;
  std::string name, location;            // as the BBS hands them over
  std::string shownName, shownLocation;  // as every later reader meets them
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.what; }

class CodesInNames : public testing::TestWithParam<NameCase> {};

// The caller saves a message and then reads the wall with R, with embedded commands allowed:
// the ^K file code, the ^X command, the ^K hang-up, escape sequences and line breaks of the
// name and location reach nobody, and what is left of the name stays readable.
TEST_P(CodesInNames, LaterReadersTheBulletinsAndTheLogMeetNoneOfThem) {
  const NameCase& c = GetParam();
  Node node;
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--ansi", "--name", c.name, "--location", c.location});
  std::string config = ReadFile(node / "CONFIG.RA");
  config[1496] = 1;  // embedded commands allowed
  WriteFile(node / "CONFIG.RA", config);
  for (const char* name : {"SECRET.ANS", "SECRET.ASC"}) WriteFile(node / name, "ROOT ONLY MARKER\r\n");

  std::string read;
  {
    WallCaller caller(node.path(), DoorArgv(node, {"wall"}));
    ASSERT_TRUE(caller.AtTheMenu() && caller.Save("hello")) << caller.Received();
    const std::size_t before = caller.Mark();
    ASSERT_TRUE(caller.Press("R", "Press (Enter) to continue")) << caller.Received();
    read = caller.Received().substr(before);
    ASSERT_TRUE(caller.Press("\r", kMenuEnd)) << caller.Received();
    EXPECT_EQ(caller.End().exitCode, 0);
  }
  const std::string header = c.shownName + " of " + c.shownLocation + " said:";
  EXPECT_NE(read.find(header), std::string::npos) << read;
  EXPECT_EQ(read.find("ROOT ONLY MARKER"), std::string::npos);
  EXPECT_FALSE(testsupport::FileExists(node / "PWNED"));

  const std::string board = ReadFile(node / "door/Q-Rolv.dat");
  EXPECT_EQ(BoardAuthor(board, 1), c.shownName);
  EXPECT_EQ(BoardHeader(board, 1), header);
  const std::string ans = ReadFile(node / "WALL.ANS");
  const std::string asc = ReadFile(node / "WALL.ASC");
  EXPECT_NE(ans.find("\x1b[3;15H" + header + "\r\n"), std::string::npos) << ans;
  EXPECT_NE(asc.find("\r\n          " + header + "\r\n"), std::string::npos) << asc;
  for (std::size_t at = 0, end; (end = asc.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = asc.substr(at, end - at);
    if (line.find("Press (Enter) to continue") == std::string::npos) {
      EXPECT_FALSE(HasControlBytes(line)) << line;
    }
  }

  const std::string log = ReadFile(node / "RA.LOG");
  EXPECT_NE(log.find("VESKO: " + c.shownName + " left a note!\r\n"), std::string::npos) << log;
  for (std::size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = log.substr(at, end - at);
    EXPECT_TRUE(line.starts_with("> ") && !line.starts_with("> 01-Jan") && !HasControlBytes(line)) << line;
  }
  const std::vector<std::string> seen{read, ans, asc, log};
  for (const auto& [raw, shown] : {std::pair{c.name, c.shownName}, std::pair{c.location, c.shownLocation}}) {
    if (raw == shown) continue;
    for (const std::string& text : seen) EXPECT_EQ(text.find(raw), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, CodesInNames,
    testing::Values(
        NameCase{"KFileCode", "Eve \x0b!SECRET|", "Testville", "Eve !SECRET|", "Testville"},
        NameCase{"XCommand", "Eve \x18/usr/bin/touch PWNED|", "Testville", "Eve /usr/bin/touch PWNED|",
                 "Testville"},
        NameCase{"KHangUp", "Eve \x0bX Hangs", "Testville", "Eve X Hangs", "Testville"},
        NameCase{"BackquoteCode", "Eve `X1` Tick", "Testville", "Eve X1 Tick", "Testville"},
        NameCase{"ClearScreen", "Test Caller", "\x1b[2JClearville", "Test Caller", "[2JClearville"},
        NameCase{"OperatingSystemCommand", "Test Caller", "\x1b]0;owned\x07Oscton", "Test Caller",
                 "]0;ownedOscton"},
        NameCase{"Enquiry", "Eve\x05 Enq", "Enq\x05ville", "Eve Enq", "Enqville"},
        NameCase{"LineBreakForgesALogLine", "Bob\r\n> 01-Jan 00:00:00 RA01 FAKE", "Testville",
                 "Bob> 01-Jan 00:00:00 RA01 FAKE", "Testville"}),
    [](const testing::TestParamInfo<NameCase>& param) { return std::string(param.param.what); });

// ---- a console path taken first ----------------------------------------------------------

// nobody listens at the door's console path before the door starts, counting what reaches it:
// the door says in its log that it has no console and why, and parlosign-console refuses to
// attach to the impostor, so that none of the sysop's keys reach it.
TEST(HostileNeighbour, AConsolePathTakenFirstIsLoggedAndRefusedByTheClient) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the attacker as another user";
  std::string shortDir = "/tmp/psc.XXXXXX";  // a socket path must stay short, whatever TMPDIR is
  ASSERT_NE(mkdtemp(shortDir.data()), nullptr);
  chmod(shortDir.c_str(), 01777);
  const std::string path = shortDir + "/console";
  int ready[2], report[2], stop[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(stop), 0);
  const pid_t impostor = fork();
  if (impostor == 0) {
    close(ready[0]);
    close(report[0]);
    close(stop[1]);
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(90);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) _exit(91);
    [[maybe_unused]] ssize_t n = write(ready[1], "r", 1);
    // Every connection is taken and read to its end, until the test says stop.
    long got = 0;
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
      if (poll(fds, 2, 60000) <= 0 || fds[1].revents != 0) break;
      const int client = accept(fd, nullptr, nullptr);
      char buffer[256];
      while (client >= 0 && (n = read(client, buffer, sizeof buffer)) > 0) got += n;
      close(client);
    }
    n = write(report[1], &got, sizeof got);
    _exit(0);
  }
  close(ready[1]);
  close(report[1]);
  close(stop[0]);
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1) << "the impostor could not listen";

  Node node;
  testsupport::MakeNode(node);
  RunOptions o = testsupport::AtTerminalTypingQ();
  o.env.push_back("PARLOSIGN_CONSOLE=" + path);
  const testsupport::DoorRun door = testsupport::RunNodeDoor(node, {"wall"}, o);
  EXPECT_EQ(door.exitCode, 0) << door.output;
  EXPECT_NE(ReadFile(node / "RA.LOG").find("No console: cannot listen at " + path +
                                           ": a program of user 65534 listens there\r\n"),
            std::string::npos)
      << ReadFile(node / "RA.LOG");

  RunOptions client;
  client.onTerminal = true;
  client.timeoutSeconds = 30;
  const RunResult attached = testsupport::Run({CONSOLE_BINARY, path}, client);
  EXPECT_EQ(attached.exitCode, 1);
  EXPECT_NE(attached.output.find("refusing " + path + ": the program listening there runs as user 65534 (nobody)"),
            std::string::npos)
      << attached.output;
  close(stop[1]);
  long got = -1;
  EXPECT_EQ(read(report[0], &got, sizeof got), static_cast<ssize_t>(sizeof got));
  EXPECT_EQ(got, 0) << "bytes reached the impostor";
  waitpid(impostor, nullptr, 0);
  close(ready[0]);
  close(report[0]);
  std::filesystem::remove_all(shortDir);
}

// ---- limits and giant files ---------------------------------------------------------------

std::string WrittenAt(const std::string& exitInfo) { return BoardText(exitInfo, 1307); }

void ClearWrittenAt(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY);
  const char zero = 0;
  EXPECT_EQ(pwrite(fd, &zero, 1, 1307), 1);
  close(fd);
}

// Under a file-size limit that the wall's file exceeds, the save fails as on a full disk:
// the run-time error is logged, EXITINFO.BBS still goes back and no temporary file stays.
TEST(HostileLimits, OverTheFileSizeLimitTheDoorEndsThroughItsShutDown) {
  Node node;
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "1", "--ansi"});
  ClearWrittenAt(node / "EXITINFO.BBS");
  RunResult r;
  {
    const std::vector<std::string> limited{"/bin/sh", "-c", "ulimit -f 8 && exec \"$0\" \"$@\""};
    WallCaller caller(node.path(), DoorArgv(node, {"wall"}, limited));
    ASSERT_TRUE(caller.AtTheMenu() && caller.UpToTheSaveQuestion("too big")) << caller.Received();
    caller.Send("Y");
    r = caller.Finish();
  }
  EXPECT_EQ(r.exitCode, 101) << r.output;
  EXPECT_NE(ReadFile(node / "RA.LOG").find("Runtime error 101 at "), std::string::npos);
  const std::string exitInfo = ReadFile(node / "EXITINFO.BBS");
  EXPECT_EQ(exitInfo.size(), kExitInfoSize);
  EXPECT_EQ(WrittenAt(exitInfo).size(), 5u) << "not written back";
  EXPECT_FALSE(testsupport::FileExists(node / "door/Q-Rolv.dat"));
  EXPECT_TRUE(Temporaries(node.path()).empty());
  EXPECT_TRUE(Temporaries(node.doorDir()).empty());
}

// A sparse gigabyte of EXITINFO.BBS is written back without being read into memory, and
// everything after the record stays.
TEST(HostileFiles, AGigabyteExitInfoIsWrittenBackWithoutReadingIt) {
  Node node;
  testsupport::MakeNode(node);
  const std::string path = node / "EXITINFO.BBS";
  ClearWrittenAt(path);
  constexpr off_t kSize = off_t{1} << 30;
  ASSERT_EQ(truncate(path.c_str(), kSize), 0);
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, "TAIL", 4, kSize - 4), 4);
  close(fd);
  const testsupport::DoorRun run = testsupport::RunNodeDoor(node, {"wall"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 512L * 1024) << "kilobytes at most of any program the test ran";
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kSize);
  char head[kExitInfoSize];
  char end[4];
  const int in = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(pread(in, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
  ASSERT_EQ(pread(in, end, 4, kSize - 4), 4);
  close(in);
  EXPECT_EQ(WrittenAt(std::string(head, sizeof head)).size(), 5u) << "not written back";
  EXPECT_EQ(std::string(end, 4), "TAIL");
}

}  // namespace
