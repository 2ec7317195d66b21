// Telnet lines that the door owns: a real GNU inetutils telnet client in an 80 x 25 terminal
// (a pty whose output the test gives to libvterm) calling through the shipped listener recipe,
// socat handing each connection to parlosign-call; and the client's window rows reaching the
// "more" prompt of the kit's probe.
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

namespace {

using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::TempDir;

constexpr char kTelnet[] = "/usr/bin/telnet";
constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kPatienceSeconds = 60;  // a guard against hanging, never a measure

std::string ListenerScript() {
  return std::filesystem::path(testsupport::DoorBinary()).parent_path().string() + "/parlosign-call";
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().string());
  return names;
}

// A port of 127.0.0.1 that nobody listens on now.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(s, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

// Whether a socket listens on the port, from the kernel's table: a trial connection would be
// a call of its own.
bool Listening(int port) {
  std::ifstream table("/proc/net/tcp");
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X ", port);
  for (std::string line; std::getline(table, line);) {
    // local_address rem_address st: a listening socket's state is 0A
    if (line.find(wanted) != std::string::npos && line.find(" 0A ") != std::string::npos) return true;
  }
  return false;
}

// The README's recipe: socat forks for every connection, up to maxChildren at once, and runs
// parlosign-call with the connection on descriptor 3.  With a log, socat notes there what it
// does (-d -d).
std::vector<std::string> SocatListener(int port, int maxChildren = 32, const std::string& log = "") {
  std::vector<std::string> argv{"/usr/bin/socat",
                                "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr,fork,bind=127.0.0.1,max-children=" +
                                    std::to_string(maxChildren),
                                "EXEC:" + ListenerScript() + ",fdin=3,fdout=3"};
  if (!log.empty()) {
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" -d -d \"$@\" 2>>" + log});
  }
  return argv;
}

// A program that listens on a port of 127.0.0.1 and serves each connection: `command` gives
// its arguments for the port.
class Listener {
 public:
  Listener(const std::string& wallDir, const std::string& nodeDir, int maxChildren = 32,
           const std::string& log = "")
      : Listener([maxChildren, log](int port) { return SocatListener(port, maxChildren, log); },
                 {"PARLOSIGN_WALL_DIR=" + wallDir, "PARLOSIGN_NODE_DIR=" + nodeDir}) {}
  Listener(const std::function<std::vector<std::string>(int)>& command, std::vector<std::string> env)
      : port_(FreePort()) {
    RunOptions o;
    o.env = std::move(env);
    o.unsetEnv = {"RA", "FOSSIL_COM1"};
    o.timeoutSeconds = 600;
    o.childPid = &pid_;
    const std::vector<std::string> argv = command(port_);
    run_ = std::async(std::launch::async, [argv, o] { return testsupport::Run(argv, o); });
    ready_ = testsupport::WaitFor([&] { return pid_.load() != 0 && Listening(port_); }, 2400);
  }
  ~Listener() {
    if (pid_.load() != 0) kill(pid_.load(), SIGTERM);
    run_.wait();
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool ready() const { return ready_; }
  int port() const { return port_; }
  std::string Output() {  // what socat and the script said; once it has ended
    kill(pid_.load(), SIGTERM);
    return run_.get().output;
  }

 private:
  int port_;
  std::atomic<int> pid_{0};
  bool ready_ = false;
  std::future<testsupport::RunResult> run_;
};

// The caller's terminal: telnet on a pty of 80 x 25, its output drawn by libvterm.  The door
// sends code page 437; the terminal shows its glyphs.
class TelnetCaller {
 public:
  explicit TelnetCaller(int port) : vt_(vterm_new(kRows, kColumns), vterm_free) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_reset(screen_, 1);
    std::string slave;
    master_ = testsupport::OpenPty(slave);
    winsize size{kRows, kColumns, 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
    pid_ = testsupport::StartOnPty(slave, "", {{"TERM", "ansi"}},
                                   {kTelnet, "127.0.0.1", std::to_string(port)});
  }
  ~TelnetCaller() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
  }
  TelnetCaller(const TelnetCaller&) = delete;
  TelnetCaller& operator=(const TelnetCaller&) = delete;

  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Reads what the terminal gets until the condition holds of its screen.
  template <typename Condition>
  bool WaitForScreen(Condition condition, int seconds = kPatienceSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition(*this)) {
      if (std::chrono::steady_clock::now() >= deadline || !ReadSome(100)) {
        if (ended_ || std::chrono::steady_clock::now() >= deadline) return condition(*this);
      }
    }
    return true;
  }
  bool WaitForText(const std::string& text, int seconds = kPatienceSeconds) {
    return WaitForScreen([&](const TelnetCaller& t) { return t.Screen().find(text) != std::string::npos; }, seconds);
  }
  // A menu key: one that comes while the menu is still on its way belongs to the display and
  // picks nothing, so it is pressed again (never Enter) until `answer` shows.
  bool Press(const std::string& key, const std::string& answer) {
    for (int attempt = 0; attempt < 15; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      Type(key);
      if (WaitForText(answer, 3)) return true;
    }
    return false;
  }
  // Waits until telnet has ended (the door closed the connection); its exit code.
  int End() {
    WaitForScreen([](const TelnetCaller& t) { return t.ended_; });
    int status = 0;
    if (!testsupport::WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Row(int row) const {
    std::string text;
    for (int column = 0; column < kColumns; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
      const std::uint32_t c = cell.chars[0] == 0 ? ' ' : cell.chars[0];
      AppendUtf8(text, c);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  std::string Screen() const {
    std::string all;
    for (int row = 0; row < kRows; ++row) all += Row(row) + "\n";
    return all;
  }
  VTermPos Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    return pos;
  }

 private:
  static void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  bool ReadSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      ended_ = true;  // EIO: telnet has ended and closed the terminal
      return false;
    }
    // Code page 437 as the terminal shows it: its glyphs, to libvterm as UTF-8.
    std::string utf8;
    for (ssize_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(buffer[i]);
      AppendUtf8(utf8, b < 0x80 ? b : platform::cp437::ToUnicode(b));
    }
    vterm_input_write(vt_.get(), utf8.data(), utf8.size());
    return true;
  }

  std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
  VTermScreen* screen_ = nullptr;
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
};

constexpr char kMenuEnd[] = "Your choice:";
constexpr char kColourQuestion[] = "Which Color do you want to use for your message?";
constexpr char kEditorHelp[] = "Press Escape to stop editing.";
constexpr char kSaveQuestion[] = "Save This Message? (Y/n)";

// A line of the editor's box as the terminal shows it, with the text typed into it.
std::string BoxLine(const std::string& text) {
  return "      \u2502  " + text + std::string(62 - text.size(), ' ') + "\u2502";
}

// The editor after "Hello wall", Enter, "line two": each key echoed once, where the door put it.
std::vector<std::string> EditorScreen() {
  std::string rule;
  for (int i = 0; i < 64; ++i) rule += "\u2500";
  std::vector<std::string> rows = {
      "",
      "                    -=- Tamrick Software Parlosign v1.10\u0393 -=-",
      "",
      "",
      "      ." + rule + ".",
      BoxLine("Hello wall"),
      BoxLine("line two"),
  };
  for (int i = 0; i < 5; ++i) rows.push_back(BoxLine(""));
  rows.push_back("      `" + rule + "'");
  rows.push_back("                  Use the following keys to edit this screen:");
  rows.push_back("");
  for (const char* help : {"The cursor keys, ^Left, ^Right, Home, End.", "^Y, Delete, Backspace, Insert.",
                           "Enter.", "Press Escape to stop editing."}) {
    rows.push_back(std::string("                   \u25A0 ") + help);
  }
  rows.resize(kRows);
  return rows;
}

class TelnetListener : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(kTelnet, X_OK), 0) << "no telnet client: tools/install-deps installs inetutils-telnet";
    testsupport::MakeDirectory(wall_ / "nodes");
    listener_ = MakeListener();
    ASSERT_TRUE(listener_->ready()) << "the listener does not listen";
  }
  virtual std::unique_ptr<Listener> MakeListener() { return std::make_unique<Listener>(wall_.path(), Nodes()); }
  void TearDown() override { listener_.reset(); }
  std::string Nodes() const { return wall_ / "nodes"; }
  std::string BoardShown() {
    return testsupport::RunRanode({"board", "show", wall_ / "Q-Rolv.dat"}).output;
  }

  // From the menu into the editor, the text typed: the screen then, for the caller to check.
  void WriteMessage(TelnetCaller& caller, const std::string& first, const std::string& second) {
    ASSERT_TRUE(caller.WaitForText(kMenuEnd)) << caller.Screen();
    // Character mode: the key alone picks the entry, no Enter after it.
    ASSERT_TRUE(caller.Press("W", kColourQuestion)) << caller.Screen();
    caller.Type("14\r");
    ASSERT_TRUE(caller.WaitForText(kEditorHelp)) << caller.Screen();
    caller.Type(first + "\r" + second);
    ASSERT_TRUE(caller.WaitForScreen([&](const TelnetCaller& t) {
      return t.Row(6) == BoxLine(second);
    })) << caller.Screen();
  }
  void SaveAndQuit(TelnetCaller& caller) {
    caller.Type("\x1b");
    ASSERT_TRUE(caller.WaitForText(kSaveQuestion)) << caller.Screen();
    caller.Type("Y");
    ASSERT_TRUE(caller.WaitForScreen([](const TelnetCaller& t) {
      return t.Screen().find(kMenuEnd) != std::string::npos &&
             t.Screen().find(kSaveQuestion) == std::string::npos;
    })) << caller.Screen();
    ASSERT_TRUE(caller.Press("Q", "Connection closed by foreign host.")) << caller.Screen();
    EXPECT_EQ(caller.End(), 0) << caller.Screen();
  }

  TempDir wall_;
  std::unique_ptr<Listener> listener_;
};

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

// ---- The script on its own, with descriptor 3 from the test.

// Runs parlosign-call with the door's end of a socket pair as descriptor 3 (or none); the
// test holds the caller's end.
struct ScriptCall : testsupport::CallerLine {
  int caller = -1;
  int line = -1;
  std::atomic<int> pid{0};
  std::future<testsupport::RunResult> run;

  ScriptCall(const std::vector<std::string>& env, bool withLine, const std::string& script = ListenerScript())
      : CallerLine(kPatienceSeconds, 1, 1) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    fcntl(sv[1], F_SETFD, FD_CLOEXEC);
    caller = line_ = sv[1];
    line = sv[0];
    RunOptions o;
    o.env = env;
    o.unsetEnv = {"RA", "FOSSIL_COM1", "PARLOSIGN_WALL_DIR", "STATE_DIRECTORY"};
    o.timeoutSeconds = 120;
    o.childPid = &pid;
    const std::string three = withLine ? "3<&" + std::to_string(line) : "3<&-";
    const std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" " + three, script};
    run = std::async(std::launch::async, [argv, o] { return testsupport::Run(argv, o); });
    testsupport::WaitFor([&] { return pid.load() != 0; });  // the script holds the line now
  }
  ~ScriptCall() {
    close(caller);
    close(line);
    if (run.valid()) run.wait();
  }
  std::string ReceivedToEnd() {  // what the caller got until the script closed the line
    close(line);
    line = -1;
    ReadToEnd(kPatienceSeconds);
    return Received();
  }
};

TEST(ListenerScript, SaysWhatFailedToTheCallerAndOnStandardError) {
  TempDir wall;
  struct Case {
    const char* name;
    bool withLine;
    std::string nodeDir;
    int exitCode;
    std::string error;   // on standard error
    std::string caller;  // on the line
  };
  const std::string kOutOfOrder = "The message wall is out of order. Please call again later.";
  const std::vector<Case> cases = {
      {"NoDescriptor3", false, wall.path(), 2, "no connection on descriptor 3", ""},
      {"NoNodeDirectory", true, wall / "missing", 1, "cannot make a node directory in " + wall / "missing",
       kOutOfOrder},
      // Beside programs that are no door directory (the package's /usr/bin), with no wall named.
      {"NoWallDirectory", true, wall.path(), 1,
       "no directory for the wall: set PARLOSIGN_WALL_DIR, or install the package, which makes /var/lib/parlosign",
       kOutOfOrder},
  };
  // The programs as the package lays them out: the script beside the door and ranode only.
  testsupport::MakeDirectory(wall / "bin");
  std::filesystem::copy_file(ListenerScript(), wall / "bin/parlosign-call");
  ASSERT_EQ(symlink(testsupport::DoorBinary().c_str(), (wall / "bin/parlosign").c_str()), 0);
  ASSERT_EQ(symlink(testsupport::RanodeBinary().c_str(), (wall / "bin/ranode").c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool noWall = std::string(c.name) == "NoWallDirectory";
    if (noWall && std::filesystem::exists("/var/lib/parlosign")) continue;  // the package's state directory is there
    std::vector<std::string> env{"PARLOSIGN_NODE_DIR=" + c.nodeDir};
    if (!noWall) env.push_back("PARLOSIGN_WALL_DIR=" + wall.path());
    ScriptCall call(env, c.withLine, noWall ? wall / "bin/parlosign-call" : ListenerScript());
    const std::string received = call.ReceivedToEnd();
    const testsupport::RunResult result = call.run.get();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
    EXPECT_NE(result.output.find(c.error), std::string::npos) << result.output;
    EXPECT_NE(received.find(c.caller), std::string::npos) << received;
  }
}

// The children of a process, from the kernel's list.
std::vector<int> Children(int pid) {
  std::vector<int> children;
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (int child; list >> child;) children.push_back(child);
  return children;
}

TEST(ListenerScript, RemovesTheNodeWhenTheDoorIsKilled) {
  TempDir wall;
  testsupport::MakeDirectory(wall / "nodes");
  ScriptCall call({"PARLOSIGN_WALL_DIR=" + wall.path(), "PARLOSIGN_NODE_DIR=" + wall / "nodes"}, true);
  ASSERT_TRUE(call.WaitFor("Your choice: ")) << call.Received();
  ASSERT_EQ(Entries(wall / "nodes").size(), 1u);
  std::vector<int> door;
  ASSERT_TRUE(testsupport::WaitFor([&] { return !(door = Children(call.pid.load())).empty(); }));
  ASSERT_EQ(door.size(), 1u);
  kill(door[0], SIGKILL);
  const testsupport::RunResult result = call.run.get();
  EXPECT_EQ(result.exitCode, 128 + SIGKILL) << result.output;
  EXPECT_NE(result.output.find("the door ended with exit code 137"), std::string::npos) << result.output;
  EXPECT_TRUE(Entries(wall / "nodes").empty());
}

// A message that the door could not save and kept in the node outlives the node: it moves to
// the wall's directory.  The wall's door is a stand-in that keeps one and fails.
TEST(ListenerScript, KeepsAnUnsavedMessageWhenTheNodeGoes) {
  TempDir wall;
  testsupport::MakeDirectory(wall / "nodes");
  testsupport::WriteFile(wall / "parlosign", "#!/bin/sh\nprintf 'the kept message\\r\\n' >UNSAVED.TXT\nexit 101\n");
  chmod((wall / "parlosign").c_str(), 0755);
  ScriptCall call({"PARLOSIGN_WALL_DIR=" + wall.path(), "PARLOSIGN_NODE_DIR=" + wall / "nodes"}, true);
  call.ReceivedToEnd();
  const testsupport::RunResult result = call.run.get();
  EXPECT_EQ(result.exitCode, 101) << result.output;
  EXPECT_EQ(ReadFile(wall / "UNSAVED.TXT"), "the kept message\r\n");
  EXPECT_NE(result.output.find("is kept in " + wall / "UNSAVED.TXT"), std::string::npos) << result.output;
  EXPECT_TRUE(Entries(wall / "nodes").empty());
}

// socat signals the script as soon as the caller's line has closed, which is while the script
// cleans up: no signal stops the clean-up.  The stand-in door keeps a message larger than a
// FIFO holds, and the wall's UNSAVED.TXT is a FIFO that the test drains only once it has sent
// the signals, so that they come while the clean-up is under way.
TEST(ListenerScript, RemovesTheNodeWhateverSignalComesDuringTheCleanUp) {
  TempDir wall;
  testsupport::MakeDirectory(wall / "nodes");
  testsupport::WriteFile(wall / "parlosign", "#!/bin/sh\nhead -c 300000 /dev/zero | tr '\\0' x >UNSAVED.TXT\nexit 101\n");
  chmod((wall / "parlosign").c_str(), 0755);
  ASSERT_EQ(mkfifo((wall / "UNSAVED.TXT").c_str(), 0600), 0);
  const int kept = open((wall / "UNSAVED.TXT").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  ScriptCall call({"PARLOSIGN_WALL_DIR=" + wall.path(), "PARLOSIGN_NODE_DIR=" + wall / "nodes"}, true);
  pollfd p{kept, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kPatienceSeconds * 1000), 1) << "the clean-up did not begin";
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2}) {
    kill(call.pid.load(), signal);
  }
  fcntl(kept, F_SETFL, 0);
  std::size_t got = 0;
  char buffer[65536];
  for (ssize_t n; (n = read(kept, buffer, sizeof buffer)) > 0;) got += static_cast<std::size_t>(n);
  close(kept);
  const testsupport::RunResult result = call.run.get();
  EXPECT_EQ(result.exitCode, 101) << result.output;
  EXPECT_EQ(got, 300000u);
  EXPECT_TRUE(Entries(wall / "nodes").empty()) << "the node was left behind";
}

// A caller on a plain TCP connection (no telnet client: the door's requests go unanswered).
struct TcpCaller : testsupport::CallerLine {
  explicit TcpCaller(int port) : CallerLine(kPatienceSeconds, 20, 3) {
    line_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected = connect(line_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TcpCaller() { close(line_); }
  TcpCaller(const TcpCaller&) = delete;
  TcpCaller& operator=(const TcpCaller&) = delete;
  bool connected = false;
};

// The recipe's max-children: with one caller in the door, socat takes no further connection
// (it says so in its log); the next caller waits, connected, and comes in once the first has
// left.
TEST(ListenerLimits, CallersBeyondMaxChildrenWaitUntilOneLeaves) {
  TempDir wall;
  testsupport::MakeDirectory(wall / "nodes");
  const std::string log = wall / "socat.log";
  Listener listener(wall.path(), wall / "nodes", 1, log);
  ASSERT_TRUE(listener.ready()) << "socat does not listen";
  TcpCaller first(listener.port());
  ASSERT_TRUE(first.connected && first.WaitFor(kMenuEnd)) << first.Received();
  ASSERT_TRUE(testsupport::WaitFor([&] { return ReadFile(log).find("maxchildren are active, waiting") != std::string::npos; }))
      << ReadFile(log);
  TcpCaller second(listener.port());
  ASSERT_TRUE(second.connected);
  EXPECT_EQ(Entries(wall / "nodes").size(), 1u);
  ASSERT_TRUE(first.Press("Q", "\xC8\xCD\xCD")) << first.Received();
  first.ReadToEnd(kPatienceSeconds);
  EXPECT_TRUE(second.WaitFor(kMenuEnd)) << second.Received();
  ASSERT_TRUE(second.Press("Q", "\xC8\xCD\xCD")) << second.Received();
}

// The listener's settings reach the door: the bulletin it names is the door's parameter, the
// minutes the caller's time in the node's DOOR32.SYS.  The door is a stand-in that shows both.
TEST(ListenerScript, TheBulletinAndMinutesSettingsReachTheDoor) {
  TempDir wall;
  testsupport::MakeDirectory(wall / "nodes");
  testsupport::WriteFile(wall / "parlosign",
                         "#!/bin/sh\nprintf '%s\\n' \"$1\" >\"$PWD/../../seen\"\n"
                         "sed -n 9p DOOR32.SYS | tr -d '\\r' >>\"$PWD/../../seen\"\n");
  chmod((wall / "parlosign").c_str(), 0755);
  ScriptCall call({"PARLOSIGN_WALL_DIR=" + wall.path(), "PARLOSIGN_NODE_DIR=" + wall / "nodes",
                   "PARLOSIGN_BULLETIN=" + wall / "text/BULL", "PARLOSIGN_MINUTES=7"},
                  true);
  call.ReceivedToEnd();
  const testsupport::RunResult result = call.run.get();
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(ReadFile(wall / "seen"), wall / "text/BULL" + "\n7\n");
}

// The systemd units as installed, pointed at this build's script.
TEST(ListenerUnits, PassSystemdsVerification) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze to verify the units";
  TempDir dir;
  const std::string source = std::string(SOURCE_DIR) + "/tools/listen/";
  const std::string build = std::filesystem::path(ListenerScript()).parent_path().string() + "/";
  for (const char* unit : {"parlosign-telnet.socket", "parlosign-telnet@.service"}) {
    std::string text = ReadFile(source + unit);
    for (std::size_t at; (at = text.find("@PARLOSIGN_CALL@")) != std::string::npos;) {
      text.replace(at, std::string("@PARLOSIGN_CALL@").size(), build + "parlosign-call");
    }
    testsupport::WriteFile(dir / unit, text);
  }
  ASSERT_NE(ReadFile(dir / "parlosign-telnet@.service").find("ExecStart=" + build + "parlosign-call"),
            std::string::npos) << "the service runs no script of the package";
  const testsupport::RunResult verified = testsupport::Run(
      {"/usr/bin/systemd-analyze", "verify", "--man=no", dir / "parlosign-telnet.socket",
       dir / "parlosign-telnet@.service"});
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
  EXPECT_EQ(verified.output, "") << "warnings";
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
