// Test support for telnet lines that the door owns: the shipped listener recipe run with socat,
// a real GNU inetutils telnet client in an 80 x 25 terminal (a pty whose output goes to
// libvterm), and the nodes the listener's script makes.
#pragma once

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
#include "support/test_names.h"

namespace testsupport::telnet {

using namespace testsupport::names;

constexpr char kTelnet[] = "/usr/bin/telnet";
constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kPatienceSeconds = 60;  // a guard against hanging, never a measure

inline std::string ListenerScript() {
  return std::filesystem::path(testsupport::DoorBinary()).parent_path().string() + "/parlosign-call";
}

inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().string());
  return names;
}

// A port of 127.0.0.1 that nobody listens on now.
inline int FreePort() {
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
inline bool Listening(int port) {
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
inline std::vector<std::string> SocatListener(int port, int maxChildren = 32, const std::string& log = "") {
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
      platform::cp437::AppendUtf8(text, c);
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
      platform::cp437::AppendUtf8(utf8, b < 0x80 ? b : platform::cp437::ToUnicode(b));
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
inline std::string BoxLine(const std::string& text) {
  return "      \u2502  " + text + std::string(62 - text.size(), ' ') + "\u2502";
}

// The editor after "Hello wall", Enter, "line two": each key echoed once, where the door put it.
inline std::vector<std::string> EditorScreen() {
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

}  // namespace testsupport::telnet
