// Whole calls through the door of a node that holds only DOOR32.SYS, the caller's socket the
// drop file's telnet handle: the wall read and a message left, a UTF-8 caller, logging off.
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
using Clock = std::chrono::steady_clock;

constexpr char kMenuEnd[] = "Your choice: ";
constexpr char kPause[] = "Press (Enter) to continue";
const std::string kExitRule = "Tamrick Software";

// A whole call through the door of a node that holds only DOOR32.SYS: the caller's socket is
// the drop file's telnet handle, inherited by the door.  The caller leaves a message, reads
// the wall and quits; what arrived is kept in pieces to compare calls.
struct Door32Call {
  std::string menu;      // from the start to the end of the first menu
  std::string wall;      // what R shows, up to its pause
  std::string received;  // everything
  std::string ans, asc, board, boardShown;
  int exitCode = -1;
  std::string output;
};

class Door32Caller : public testsupport::CallerLine {
 public:
  Door32Caller(const Node& node, const std::string& line, int handle, int callerEnd,
               const std::vector<std::string>& env = {})
      : CallerLine(60, 15, 3) {
    line_ = callerEnd;
    RunOptions o;
    o.dir = node.path();
    o.unsetEnv = {"RA", "FOSSIL_COM1", "SBBSNODE"};
    o.env = env;
    if (!line.empty()) o.env.push_back("FOSSIL_COM1=" + line);
    o.timeoutSeconds = 120;
    o.childPid = &pid_;
    // A bulletin named without a directory: the door writes it into its current directory (the
    // node) and finds it there again for R.
    const std::vector<std::string> argv{node.doorProgram(), "BULL"};
    run_ = std::async(std::launch::async, [argv, o] { return testsupport::Run(argv, o); });
    for (int i = 0; i < 3000 && pid_.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close(handle);  // the door holds the socket now
  }
  ~Door32Caller() {
    if (line_ >= 0) close(line_);
    if (run_.valid()) run_.wait();
  }
  testsupport::RunResult End() {
    ReadToEnd();
    close(line_);
    line_ = -1;
    return run_.get();
  }
  // The door's end, whether or not the line ends with it.
  testsupport::RunResult Wait() { return run_.get(); }

 private:
  std::atomic<int> pid_{0};
  std::future<testsupport::RunResult> run_;
};

// `flags` is the FOSSIL_COM1 setting ("" for none); `accent` is how the caller's terminal
// sends the letter e with acute accent.
void CallThroughDoor32(const Node& node, const std::string& flags, const std::string& accent, Door32Call& call) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fcntl(sv[1], F_SETFD, FD_CLOEXEC);  // the caller's end stays with the test
  testsupport::MakeNode(node, {"--door32", "--speed", "38400", "--comm-type", "2", "--comm-handle",
                               std::to_string(sv[0]), "--emulation", "1", "--name", "Jane Doe",
                               "--handle", "jd"});
  // A wall with a screen already on it, its text in code page 437: box lines, a block, accents.
  const auto made = testsupport::RunRanode({"board", "make", node / "door/Q-Rolv.dat", "--screen", "1",
                                           "--author", "Old Caller", "--colour", "11", "--line",
                                           "\xC9\xCD\xBB caf\x82 \xDB\xFE \x84\x94\x81 \xB0\xB1\xB2"});
  ASSERT_EQ(made.exitCode, 0) << made.output;

  Door32Caller caller(node, flags, sv[0], sv[1]);
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
  // The BBS has negotiated telnet on its socket: the door asks nothing and starts with its screen.
  ASSERT_FALSE(caller.Received().starts_with("\xff")) << caller.Received();
  call.menu = caller.Received().substr(0, caller.Mark());
  ASSERT_TRUE(caller.Press("W", "Which Color do you want to use for your message? ")) << caller.Received();
  caller.Send("14\r");
  ASSERT_TRUE(caller.WaitFor("Press Escape to stop editing.")) << caller.Received();
  caller.Send("Caf" + accent + " on the wall\rsecond line\x1b");
  ASSERT_TRUE(caller.WaitFor("Save This Message? (Y/n)")) << caller.Received();
  caller.Send("Y");
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
  // R shows the bulletin that the save wrote: the new message and the old one.
  const std::size_t wallFrom = caller.Mark();
  ASSERT_TRUE(caller.Press("R", "Jane Doe said:")) << caller.Received();
  ASSERT_TRUE(caller.WaitFor(kPause)) << caller.Received();
  call.wall = caller.Received().substr(wallFrom, caller.Mark() - wallFrom);
  ASSERT_TRUE(caller.Press("\r", kMenuEnd)) << caller.Received();
  ASSERT_TRUE(caller.Press("Q", kExitRule)) << caller.Received();
  const auto run = caller.End();
  call.exitCode = run.exitCode;
  call.output = run.output;
  call.received = caller.Received();
  call.ans = ReadFile(node / "BULL.ANS");
  call.asc = ReadFile(node / "BULL.ASC");
  call.board = ReadFile(node / "door/Q-Rolv.dat");
  call.boardShown = testsupport::RunRanode({"board", "show", node / "door/Q-Rolv.dat"}).output;
}

TEST(Door32Call, TheCallerReadsTheWallAndLeavesAMessageUnderTheRealName) {
  Node node;
  Door32Call call;
  ASSERT_NO_FATAL_FAILURE(CallThroughDoor32(node, "", "\x82", call));
  EXPECT_EQ(call.exitCode, 0) << call.output;
  EXPECT_NE(call.wall.find("\xC9\xCD\xBB caf\x82 \xDB\xFE"), std::string::npos) << call.wall;
  // The new message is screen 1, the old one moved down to screen 2.
  const std::string shown = call.boardShown;
  const std::size_t first = shown.find("Screen 1");
  const std::size_t second = shown.find("Screen 2");
  ASSERT_NE(first, std::string::npos) << shown;
  ASSERT_NE(second, std::string::npos) << shown;
  const std::string screen1 = shown.substr(first, second - first);
  EXPECT_NE(screen1.find("Screen 1, colour 14"), std::string::npos) << shown;
  EXPECT_NE(screen1.find("Author: Jane Doe\n"), std::string::npos) << shown;
  EXPECT_NE(screen1.find("Header: Jane Doe said:\n"), std::string::npos) << "no location: " << shown;
  EXPECT_NE(screen1.find("Caf\x82 on the wall"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Author: Old Caller", second), std::string::npos) << shown;
  // The records' fields only: the dump's first line names the file, and its path may hold "jd".
  EXPECT_EQ(shown.substr(shown.find('\n')).find("jd"), std::string::npos)
      << "the handle is not the author: " << shown;
  EXPECT_NE(call.ans.find("Jane Doe said:"), std::string::npos) << call.ans;
  EXPECT_NE(call.ans.find("Caf\x82 on the wall"), std::string::npos) << call.ans;
  EXPECT_NE(call.asc.find("          Jane Doe said:\r\n"), std::string::npos) << call.asc;
  EXPECT_NE(call.asc.find("          Caf\x82 on the wall\r\n"), std::string::npos) << call.asc;
  EXPECT_NE(call.asc.find("Old Caller of Testville said:"), std::string::npos) << call.asc;
  // The BBS shows the bulletins as art, with its own pause: they hold neither RemoteAccess's
  // pause and clear codes nor the door's pause line (the door's own R pauses all the same).
  for (const std::string* file : {&call.ans, &call.asc}) {
    EXPECT_EQ(file->find_first_of("\x01\x0C"), std::string::npos) << *file;
    EXPECT_EQ(file->find("Press (Enter) to continue"), std::string::npos) << *file;
  }
  // The log lies beside the program; nothing is written back for the BBS.
  EXPECT_NE(ReadFile(node.doorDir() + "/KIVO.LOG").find("Jane Doe left a note!"), std::string::npos);
  EXPECT_FALSE(testsupport::FileExists(node / "EXITINFO.BBS"));
}

// The code points of a UTF-8 text; a malformed sequence fails the test.
std::u32string DecodeUtf8(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
      ADD_FAILURE() << "not UTF-8 at byte " << i;
      return out;
    }
    char32_t c = length == 1 ? b : (b & (0x7F >> length));
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) {
        ADD_FAILURE() << "not UTF-8 at byte " << i + static_cast<std::size_t>(k);
        return out;
      }
      c = (c << 6) | (next & 0x3F);
    }
    out.push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

// What a caller's terminal shows for code-page-437 bytes: control bytes stay controls.
std::u32string Glyphs(const std::string& cp437) {
  std::u32string out;
  for (const char ch : cp437) {
    const auto b = static_cast<unsigned char>(ch);
    out.push_back(b < 0x20 || b == 0x7F ? char32_t{b} : platform::cp437::ToUnicode(b));
  }
  return out;
}

TEST(Door32Call, AUtf8CallerSeesTheSameGlyphsAndStoresCodePage437) {
  Node plainNode, utf8Node;
  Door32Call plain, utf8;
  ASSERT_NO_FATAL_FAILURE(CallThroughDoor32(plainNode, "+cp437", "\x82", plain));
  ASSERT_NO_FATAL_FAILURE(CallThroughDoor32(utf8Node, "+utf8", "\xC3\xA9", utf8));
  EXPECT_EQ(utf8.exitCode, 0) << utf8.output;
  ASSERT_TRUE(std::any_of(plain.menu.begin(), plain.menu.end(), [](char c) { return (c & 0x80) != 0; }))
      << "the menu shows no glyph to check";
  EXPECT_TRUE(DecodeUtf8(utf8.menu) == Glyphs(plain.menu)) << utf8.menu;
  EXPECT_TRUE(DecodeUtf8(utf8.wall) == Glyphs(plain.wall)) << utf8.wall;
  EXPECT_NE(utf8.wall.find("╔═╗ café █■ äöü ░▒▓"), std::string::npos) << utf8.wall;
  DecodeUtf8(utf8.received);  // the whole call is UTF-8, the exit screen and echoes too
  // What the door keeps is code page 437, as in the call without UTF-8.
  EXPECT_NE(utf8.boardShown.find("Caf\x82 on the wall"), std::string::npos) << utf8.boardShown;
  EXPECT_EQ(utf8.board, plain.board);
  EXPECT_EQ(utf8.ans, plain.ans);
  EXPECT_EQ(utf8.asc, plain.asc);
}

}  // namespace

namespace {

// "!" logs off and hangs up.  A BBS that relays the caller through a socket of its own and
// names its node directory in SBBSNODE hangs up itself when the door leaves hangup.now there;
// the relay socket must stay usable for the next door of the call.  Elsewhere the door shuts
// the socket down, which the caller sees as the end of the line.
TEST(Door32Call, LogOffAndHangUp) {
  struct Case {
    const char* what;
    bool hostNode;
  };
  for (const Case c : {Case{"HostBbsHangsUp", true}, Case{"DoorShutsTheSocketDown", false}}) {
    SCOPED_TRACE(c.what);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fcntl(sv[0], F_SETFD, FD_CLOEXEC);  // the BBS's end of its relay, kept from the door
    fcntl(sv[1], F_SETFD, FD_CLOEXEC);  // the caller's end
    const int handed = dup(sv[0]);      // the descriptor the door inherits
    Node node;
    testsupport::MakeNode(node, {"--door32", "--speed", "38400", "--comm-type", "2", "--comm-handle",
                                 std::to_string(handed), "--emulation", "1", "--name", "Sam Sysop"});
    const std::vector<std::string> env = c.hostNode ? std::vector<std::string>{"SBBSNODE=" + node.path()}
                                                    : std::vector<std::string>{};
    Door32Caller caller(node, "", handed, sv[1], env);
    ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
    ASSERT_TRUE(caller.Press("!", "Thanks for calling!")) << caller.Received();
    const auto run = caller.Wait();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(ReadFile(node.doorDir() + "/KIVO.LOG").find("VESKO: Normal User LogOff by using the LogOff option of VESKO"), std::string::npos)
        << ReadFile(node.doorDir() + "/KIVO.LOG");
    EXPECT_EQ(testsupport::FileExists(node / "hangup.now"), c.hostNode);
    // The relay both ways: the BBS's end still writes to the caller and reads the caller's keys.
    const bool relayWrites = send(sv[0], "next door", 9, MSG_NOSIGNAL) == 9;
    const bool callerGetsIt = relayWrites && caller.WaitFor("next door", 10);
    const bool callerWrites = send(sv[1], "k", 1, MSG_NOSIGNAL) == 1;
    char key = 0;
    pollfd p{sv[0], POLLIN, 0};
    const bool relayReads = callerWrites && poll(&p, 1, 10000) == 1 && read(sv[0], &key, 1) == 1 && key == 'k';
    EXPECT_EQ(callerGetsIt, c.hostNode);
    EXPECT_EQ(relayReads, c.hostNode);
    close(sv[0]);
  }
}

}  // namespace
