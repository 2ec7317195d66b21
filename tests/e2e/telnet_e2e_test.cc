// Telnet lines that the door owns: a real GNU inetutils telnet client calling through the
// shipped listener recipe (socat handing each connection to parlosign-call) and through the
// socket-activated service; and the client's window rows reaching the "more" prompt of the
// kit's probe.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"
#include "support/caller_line.h"
#include "support/node.h"
#include "support/terminal.h"

#include "support/telnet_listener.h"

namespace {

using namespace testsupport::telnet;

TEST_F(TelnetListener, ACallerInCharacterModeSeesTheEditorAsDrawnAndLeavesAMessage) {
  TelnetCaller caller(listener_->port());
  ASSERT_NO_FATAL_FAILURE(WriteMessage(caller, "Hello wall", "line two"));
  // Each typed key shows once (the door echoes, the client does not), where the door drew it.
  const std::vector<std::string> expected = EditorScreen();
  for (int row = 0; row < kRows; ++row) {
    EXPECT_EQ(caller.Row(row), expected[static_cast<std::size_t>(row)]) << "row " << row + 1 << "\n" << caller.Screen();
  }
  EXPECT_EQ(caller.Cursor().row, 6);
  EXPECT_EQ(caller.Cursor().col, 17);
  EXPECT_EQ(caller.Screen().find(kColourQuestion), std::string::npos) << "not cleared:\n" << caller.Screen();
  ASSERT_NO_FATAL_FAILURE(SaveAndQuit(caller));

  const std::string shown = BoardShown();
  EXPECT_NE(shown.find("Author: Guest 127.0.0.1\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("1: Hello wall\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2: line two\n"), std::string::npos) << shown;
  EXPECT_TRUE(testsupport::WaitFor([&] { return Entries(Nodes()).empty(); })) << "the node stays behind";
}

TEST_F(TelnetListener, TwoCallersAtOnceEachInANodeOfItsOwnShareTheWall) {
  TelnetCaller first(listener_->port());
  TelnetCaller second(listener_->port());
  ASSERT_TRUE(first.WaitForText(kMenuEnd)) << first.Screen();
  ASSERT_TRUE(second.WaitForText(kMenuEnd)) << second.Screen();
  const std::vector<std::string> nodes = Entries(Nodes());
  ASSERT_EQ(nodes.size(), 2u);
  for (const std::string& node : nodes) {
    EXPECT_NE(ReadFile(node + "/DOOR32.SYS").find("Guest 127.0.0.1"), std::string::npos) << node;
  }
  ASSERT_NO_FATAL_FAILURE(WriteMessage(first, "First at the wall", "one"));
  ASSERT_NO_FATAL_FAILURE(WriteMessage(second, "Second at the wall", "two"));
  ASSERT_NO_FATAL_FAILURE(SaveAndQuit(first));
  EXPECT_NE(BoardShown().find("1: First at the wall\n"), std::string::npos) << BoardShown();
  ASSERT_NO_FATAL_FAILURE(SaveAndQuit(second));
  // Both callers come from one address, so they are one guest: the second message takes the
  // screen of the first.
  const std::string shown = BoardShown();
  EXPECT_NE(shown.find("1: Second at the wall\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("First at the wall"), std::string::npos) << shown;
  const std::string log = ReadFile(wall_ / "KIVO.LOG");
  std::size_t notes = 0;
  for (std::size_t at = log.find("Guest 127.0.0.1 left a note!"); at != std::string::npos;
       at = log.find("Guest 127.0.0.1 left a note!", at + 1)) {
    ++notes;
  }
  EXPECT_EQ(notes, 2u) << log;
  EXPECT_TRUE(testsupport::WaitFor([&] { return Entries(Nodes()).empty(); })) << "a node stays behind";
}

// ---- The client's window rows and the "more" prompt.

constexpr char kProbe[] = KIT_PROBE_BINARY;
constexpr char kMorePrompt[] = "Continue? [Yes/no/=]";

struct RowsCase {
  const char* name;
  std::vector<std::string> node;  // ranode make options besides the line's
  std::string client;             // what the client has sent before the door opens the line
  int lastLine;                   // the last line of the display before the prompt
  bool bbsSocket = false;         // the drop file's own socket, on which the BBS negotiated
};

const std::string kWillNaws = "\xff\xfb\x1f";
std::string Naws(int rows) {
  return kWillNaws + std::string("\xff\xfa\x1f\x00\x50\x00", 6) + static_cast<char>(rows) + "\xff\xf0";
}

std::string NumberedLine(int n) { return "line " + std::string(n < 10 ? "0" : "") + std::to_string(n); }

// A display of 40 numbered lines, paged: the prompt comes after one line fewer than the screen
// length.  DOOR32.SYS gives no screen length (24 stands in for it); EXITINFO.BBS gives one, or 0.
// The door asks for the window on a line it owns (FOSSIL_COM1 names it, as parlosign-call
// does); on the drop file's socket the BBS has negotiated, and the door asks nothing.
TEST(TelnetWindowRows, ReachTheMorePromptWhenTheDropFileGivesNoScreenLength) {
  const std::vector<std::string> door32 = {"--door32", "--comm-type", "2"};
  const std::vector<std::string> ra = {"--com", "1"};
  auto with = [](std::vector<std::string> options, std::vector<std::string> more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
  };
  const std::vector<RowsCase> cases = {
      {"Door32Rows10", door32, Naws(10), 9},
      {"Door32Rows40", door32, Naws(40), 39},
      {"Door32RowsUnknown", door32, Naws(0), 23},
      {"Door32NawsRefused", door32, "\xff\xfc\x1f", 23},
      {"Door32SilentClient", door32, "", 23},
      {"Door32BbsSocket", door32, "", 23, true},
      {"RaScreenLengthNone", with(ra, {"--screen-length", "0"}), Naws(10), 9},
      {"RaScreenLengthGiven", with(ra, {"--screen-length", "20"}), Naws(10), 19},
  };
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.name);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fcntl(sv[1], F_SETFD, FD_CLOEXEC);  // the caller's end stays with the test
    testsupport::Node node;
    std::vector<std::string> options = with(c.node, {"--speed", "38400"});
    if (c.node == door32) options = with(options, {"--comm-handle", std::to_string(sv[0])});
    testsupport::MakeNode(node, options);
    std::string lines;
    for (int i = 1; i <= 40; ++i) lines += NumberedLine(i) + "\r\n";
    testsupport::WriteFile(node / "LONG.ASC", lines);
    if (!c.client.empty()) {
      ASSERT_EQ(write(sv[1], c.client.data(), c.client.size()), static_cast<ssize_t>(c.client.size()));
    }

    RunOptions o;
    o.dir = node.path();
    o.env = {"PROBE_OUT=" + node / "probe.out", "PROBE_SHOW=LONG"};
    o.unsetEnv = {"RA", "FOSSIL_COM1"};
    if (!c.bbsSocket) {
      o.env.push_back("FOSSIL_COM1=fd:" + std::to_string(sv[0]) + "+telnet");
      o.unsetEnv = {"RA"};
    }
    auto run = std::async(std::launch::async, [&] { return testsupport::Run({kProbe}, o); });
    std::string got;
    testsupport::ReadUntil(sv[1], got, kMorePrompt, kPatienceSeconds);
    close(sv[1]);
    const testsupport::RunResult result = run.get();
    close(sv[0]);
    const std::size_t prompt = got.find(kMorePrompt);
    ASSERT_NE(prompt, std::string::npos) << got << result.output;
    EXPECT_NE(got.find(NumberedLine(c.lastLine) + "\r\n"), std::string::npos) << got;
    EXPECT_EQ(got.find(NumberedLine(c.lastLine + 1)), std::string::npos) << got;
    EXPECT_EQ(got.starts_with("\xff"), !c.bbsSocket) << "the door's requests, on its own line only";
  }
}

// The service as systemd runs it for every connection of a socket with Accept=yes, by
// systemd-socket-activate where systemd is not the init: the command line and environment are
// read from the unit file itself.  The test's directories stand for the instance's state
// directory (StateDirectory=) and its private /tmp (PrivateTmp=, where the nodes are made); run
// as root, the test gives the service's user (User=, which a test machine lacks) to nobody.
constexpr char kSocketActivate[] = "/usr/bin/systemd-socket-activate";

class SocketActivatedService : public TelnetListener {
 protected:
  void SetUp() override {
    if (access(kSocketActivate, X_OK) != 0) {
      GTEST_SKIP() << "no " << kSocketActivate << " to run the service (tools/install-deps installs systemd)";
    }
    TelnetListener::SetUp();
  }
  std::unique_ptr<Listener> MakeListener() override {
    std::string execStart;
    std::vector<std::string> env = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin"};
    std::vector<std::string> asUser;
    std::istringstream unit(ReadFile(std::string(SOURCE_DIR) + "/tools/listen/parlosign-telnet@.service"));
    for (std::string line; std::getline(unit, line);) {
      const std::size_t equals = line.find('=');
      if (line.starts_with('#') || equals == std::string::npos) continue;
      const std::string key = line.substr(0, equals);
      const std::string value = line.substr(equals + 1);
      if (key == "ExecStart") execStart = value;
      if (key == "Environment") {
        std::istringstream words(value);
        for (std::string word; words >> word;) env.push_back(word);
      }
      if (key == "StateDirectory") env.push_back("STATE_DIRECTORY=" + wall_.path());
      if (key == "PrivateTmp" && value == "yes") env.push_back("TMPDIR=" + Nodes());
      if (key == "User" && geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0 && getpwnam("nobody") != nullptr) {
        asUser = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        user_ = getpwnam("nobody")->pw_uid;
        for (const std::string& dir : {wall_.path(), Nodes()}) {
          std::filesystem::permissions(dir, std::filesystem::perms::all);
        }
      }
    }
    const std::string placeholder = "@PARLOSIGN_CALL@";
    if (const std::size_t at = execStart.find(placeholder); at != std::string::npos) {
      execStart.replace(at, placeholder.size(), ListenerScript());
    }
    execStart_ = execStart;
    if (asUser.empty()) user_ = geteuid();
    return std::make_unique<Listener>(
        [execStart, env, asUser](int port) {
          std::vector<std::string> argv{kSocketActivate, "--accept", "-l", "127.0.0.1:" + std::to_string(port)};
          for (const std::string& e : env) argv.insert(argv.end(), {"-E", e});
          argv.insert(argv.end(), asUser.begin(), asUser.end());
          std::istringstream words(execStart);
          for (std::string word; words >> word;) argv.push_back(word);
          return argv;
        },
        std::vector<std::string>{});
  }
  std::string execStart_;
  uid_t user_ = 0;  // who the service runs as
};

TEST_F(SocketActivatedService, ServesACallerWhoSavesAMessageAndRemovesTheNode) {
  ASSERT_EQ(execStart_, ListenerScript()) << "the service runs no script of the package";
  TelnetCaller caller(listener_->port());
  ASSERT_NO_FATAL_FAILURE(WriteMessage(caller, "Hello from systemd", "one caller"));
  ASSERT_NO_FATAL_FAILURE(SaveAndQuit(caller));
  // The caller came from no BBS, and is not sent back to one.
  EXPECT_NE(caller.Screen().find("Goodbye from the message wall; come and read it again soon."), std::string::npos)
      << caller.Screen();
  const std::string shown = BoardShown();
  EXPECT_NE(shown.find("1: Hello from systemd\n"), std::string::npos) << shown;
  EXPECT_NE(ReadFile(wall_ / "KIVO.LOG").find("left a note!"), std::string::npos);
  struct stat board {};
  ASSERT_EQ(stat((wall_ / "Q-Rolv.dat").c_str(), &board), 0);
  EXPECT_EQ(board.st_uid, user_) << "the wall was not written as the service's user";
  EXPECT_TRUE(testsupport::WaitFor([&] { return Entries(Nodes()).empty(); })) << "the node stays behind";
}

}  // namespace
