// A BBS that hands the door a DOOR32.SYS and no CONFIG.RA: the real binary, and the kit's
// probe for the caller's line, in nodes made with ranode make --door32.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/documented_exit_codes.h"
#include "platform/cp437.h"
#include "support/caller_line.h"
#include "support/node.h"
#include "support/test_names.h"

namespace {

using namespace testsupport::names;

constexpr char kProbe[] = KIT_PROBE_BINARY;
constexpr char kNoBbs[] = " \xFE No BBS system detected, halting !";

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The probe's notes, waited for until `until` appears or a few seconds pass.
std::string Notes(const std::string& path, const std::string& until) {
  for (int i = 0; i < 200; ++i) {
    const std::string notes = ReadFile(path);
    if (notes.find(until) != std::string::npos) return notes;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return ReadFile(path);
}

TEST(Door32Start, ALocalCallerRunsFromDoor32AloneAndNothingIsWritten) {
  Node node;
  testsupport::MakeNode(node, {"--door32", "--name", "Jane Doe", "--node", "3"});
  const std::string drop = ReadFile(node / "DOOR32.SYS");
  RunOptions o = testsupport::AtTerminalTypingQ();  // the sysop leaves the door's menu
  o.unsetEnv = {"RA", "FOSSIL_COM1"};
  const auto run = RunNodeDoor(node, {node / "BULL"}, o);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  ASSERT_FALSE(run.screen.empty());
  EXPECT_FALSE(ScreenContains(run.screen, kNoBbs));
  EXPECT_EQ(ReadFile(node / "DOOR32.SYS"), drop);
  EXPECT_EQ(Listing(node.path()), (std::set<std::string>{"DOOR32.SYS", "door", "screen.txt"}))
      << "no EXITINFO.BBS, no activity note";
  // The log lies beside the program, under the node of the drop file.
  const std::string log = ReadFile(node.doorDir() + "/KIVO.LOG");
  EXPECT_NE(log.find(" RA03 "), std::string::npos) << log;
}

TEST(Door32Start, ADamagedDoor32EndsTheRunWithAMessageAndALogLine) {
  struct Case {
    const char* name;
    std::string file;
    std::string why;
  };
  const std::string good = "0\r\n0\r\n0\r\nBBS\r\n1\r\nJane Doe\r\njd\r\n100\r\n60\r\n1\r\n";
  const std::vector<Case> cases = {
      {"Empty", "", "it has 0 lines, not 11"},
      {"EightLines", good.substr(0, good.find("60\r\n")), "it has 8 lines, not 11"},
      {"NodeNotANumber", good + "one\r\n", "line 11 (node number) is not a number"},
      {"HandleNotANumber", "2\r\nsocket" + good.substr(3) + "1\r\n", "line 2 (comm handle) is not a number"},
      {"TelnetOfAnotherKind", "9" + good.substr(1) + "1\r\n", "line 1 (comm type) is not 0 to 2"},
  };
  for (const Case& c : cases) {
    Node node;
    testsupport::MakeNode(node, {"--door32", "--no-display-files"});
    WriteFile(node / "DOOR32.SYS", c.file);
    RunOptions o;
    o.unsetEnv = {"RA"};
    const auto run = RunNodeDoor(node, {node / "BULL"}, o);
    EXPECT_EQ(run.exitCode, testsupport::documented_exit::kDamagedDropFile) << c.name;
    EXPECT_TRUE(ScreenContains(run.screen, " \xFE Damaged DOOR32.SYS: " + c.why)) << c.name;
    EXPECT_NE(run.output.find("parlosign: damaged DOOR32.SYS: " + c.why), std::string::npos)
        << c.name << ": " << run.output;
    EXPECT_EQ(Listing(node.path()), (std::set<std::string>{"DOOR32.SYS", "door", "screen.txt"}))
        << c.name;
    EXPECT_NE(ReadFile(node.doorDir() + "/KIVO.LOG").find(" RA01 damaged DOOR32.SYS: " + c.why + " ("),
              std::string::npos)
        << c.name;
  }
}

TEST(Door32Start, ConfigRaWinsOverDoor32) {
  Node node;
  testsupport::MakeNode(node, {"--name", "Rae Caller"});
  WriteFile(node / "DOOR32.SYS", "damaged");
  RunOptions o = testsupport::AtTerminalTypingQ();
  o.unsetEnv = {"RA"};
  const auto run = RunNodeDoor(node, {node / "BULL"}, o);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(ScreenContains(run.screen, "Damaged")) << run.output;
  EXPECT_NE(ReadFile(node / "EXITINFO.BBS").size(), 0u);
}

// The caller on a socket that the BBS names in DOOR32.SYS and the door inherits.
class Door32Line : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    fcntl(sv_[1], F_SETFD, FD_CLOEXEC);  // the caller's end stays with the test
  }
  void TearDown() override {
    close(sv_[0]);
    if (sv_[1] >= 0) close(sv_[1]);
  }
  void MakeNode(int handle) {
    testsupport::MakeNode(node_, {"--door32", "--speed", "38400", "--comm-type", "2",
                                  "--comm-handle", std::to_string(handle), "--ansi"});
  }
  RunOptions Options(const std::string& say, const std::string& line) {
    RunOptions o;
    o.dir = node_.path();
    o.env = {"PROBE_OUT=" + Out(), "PROBE_SAY=" + say};
    if (line.empty()) {
      o.unsetEnv = {"FOSSIL_COM1", "RA"};
    } else {
      o.env.push_back("FOSSIL_COM1=" + line);
      o.unsetEnv = {"RA"};
    }
    return o;
  }
  std::string Out() const { return node_ / "probe.out"; }
  // Reads what the caller receives until it ends in `last` (the door waits for its output to
  // be read before it takes keys).
  std::string Receive(const std::string& last) {
    std::string got;
    while (!got.ends_with(last)) {
      char buffer[256];
      const ssize_t n = read(sv_[1], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(sv_[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Hangs up and answers the probe's notes once it has ended.
  std::string HangUp(std::future<testsupport::RunResult>& run) {
    close(sv_[1]);
    sv_[1] = -1;
    const auto result = run.get();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return ReadFile(Out());
  }
  Node node_;
  int sv_[2] = {-1, -1};
};

TEST_F(Door32Line, TelnetSocketFromTheDropFile) {
  MakeNode(sv_[0]);
  RunOptions o = Options("A\xFF", "");
  auto run = std::async(std::launch::async, [&] { return testsupport::Run({kProbe}, o); });
  EXPECT_TRUE(Receive("A\xFF\xFF").ends_with("A\xFF\xFF")) << "255 doubled for telnet";
  Type("\xFF\xFB\x01" "a");  // IAC WILL ECHO is no key, and the door refuses it
  EXPECT_EQ(Receive("\xFF\xFE\x01"), "\xFF\xFE\x01");
  EXPECT_NE(Notes(Out(), "key 61").find("started\nkey 61\n"), std::string::npos) << ReadFile(Out());
  EXPECT_NE(HangUp(run).find("carrier lost"), std::string::npos);
}

TEST_F(Door32Line, Utf8FlagsAddToTheDropFilesLine) {
  MakeNode(sv_[0]);
  RunOptions o = Options("\xC9\xCD\xBB\xFE\x82", "+utf8");
  auto run = std::async(std::launch::async, [&] { return testsupport::Run({kProbe}, o); });
  const std::string glyphs = "╔═╗■é";
  EXPECT_TRUE(Receive(glyphs).ends_with(glyphs));
  Type("é\xFF\xF1");  // and it is still a telnet line: the NOP is taken out
  EXPECT_NE(Notes(Out(), "key 82").find("key 82\n"), std::string::npos) << ReadFile(Out());
  HangUp(run);
}

TEST_F(Door32Line, AFossilSettingThatNamesALineWins) {
  MakeNode(987);  // no such descriptor
  RunOptions o = Options("ok", "fd:" + std::to_string(sv_[0]));
  auto run = std::async(std::launch::async, [&] { return testsupport::Run({kProbe}, o); });
  EXPECT_TRUE(Receive("ok").ends_with("ok"));
  Type("\xFF\xFF");  // not a telnet line: both bytes are keys
  EXPECT_NE(Notes(Out(), "key FF\nkey FF").find("key FF\nkey FF"), std::string::npos)
      << ReadFile(Out());
  HangUp(run);
}

// The door itself on the drop file's socket: its first screen reaches the caller in the
// caller's emulation, and a UTF-8 line passes control and AVATAR codes as they are.  The
// caller then hangs up, which ends the door whatever it shows next.
TEST(Door32Door, ClearsTheCallersScreenInTheirEmulation) {
  struct Case {
    const char* emulation;
    const char* flags;
    std::string clear;
  };
  const std::vector<Case> cases = {
      {"0", "", "\x16\x01\x03\x0c"},
      {"0", "+utf8", "\x16\x01\x03\x0c"},
      {"1", "+utf8", "\x1b[0;36;40m\x1b[2J\x1b[H"},
  };
  for (const Case& c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fcntl(sv[1], F_SETFD, FD_CLOEXEC);
    Node node;
    testsupport::MakeNode(node, {"--door32", "--speed", "38400", "--comm-handle",
                                 std::to_string(sv[0]), "--emulation", c.emulation});
    RunOptions o;
    o.unsetEnv = {"RA", "FOSSIL_COM1"};
    if (*c.flags != 0) o.env = {std::string("FOSSIL_COM1=") + c.flags};
    auto run = std::async(std::launch::async, [&] { return RunNodeDoor(node, {node / "BULL"}, o); });
    std::string got;
    char buffer[256];
    while (got.find(c.clear) == std::string::npos) {
      const ssize_t n = read(sv[1], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_NE(got.find(c.clear), std::string::npos) << c.emulation << c.flags;
    close(sv[1]);
    const auto result = run.get();
    close(sv[0]);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(testsupport::FileExists(node / "EXITINFO.BBS"));
  }
}

}  // namespace
