// Sysop's keys typed on an attached console reach the kit's poll like keys of the door's own
// terminal, except the shell key: a shell would have no terminal of the sysop's to run on.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kit/console/hot_keys.h"
#include "kit/session/bbs_files.h"
#include "kit/terminal/keyboard_input.h"
#include "platform/console_protocol.h"
#include "platform/console_socket.h"
#include "platform/keyboard.h"
#include "platform/screen_state.h"
#include "platform/terminal_view.h"
#include "support/node.h"

namespace kit {
namespace {

namespace protocol = platform::console_protocol;

int shellRuns = 0;
int lockOutRuns = 0;
void FakeShell() { ++shellRuns; }
void FakeLockOut() { ++lockOutRuns; }

class KeysFromTheConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetView();
    platform::keyboard::Reset();
    platform::ResetScreen();
    session.KitStarted = true;
    session.LocalMode = true;
    keyboard.MultitaskerPresent = true;
    HotKeyTable[0x24] = FakeShell;
    HotKeyTable[0x26] = FakeLockOut;
    shellRuns = lockOutRuns = 0;
    setenv("PARLOSIGN_CONSOLE", (dir_ / "console.sock").c_str(), 1);
    platform::console_socket::Open();
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir_ / "console.sock";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::string request;
    protocol::AppendScreenRequest(request);
    Send(request);
    for (int i = 0; i < 100 && !platform::console_socket::Attached(); ++i) ReleaseTimeSlice();
    ASSERT_TRUE(platform::console_socket::Attached());
  }
  void TearDown() override {
    close(fd_);
    platform::console_socket::Close();
    unsetenv("PARLOSIGN_CONSOLE");
    platform::keyboard::Reset();
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void Key(std::uint8_t scan, std::uint8_t character) {
    std::string key;
    protocol::AppendKey(key, scan, character);
    Send(key);
  }
  // Polls until the door has taken what the console sent (a key 'e' sent last marks the end).
  std::string Delivered() {
    Key(0, 'e');
    std::string got;
    for (int i = 0; i < 200 && got.find('e') == std::string::npos; ++i) {
      if (KeyAvailable()) {
        got += static_cast<char>(ReadKeyWait());
      } else {
        ReleaseTimeSlice();
      }
    }
    return got;
  }
  // The notices the console has been sent.
  std::string Notices() {
    auto decoder = protocol::MakeDecoder(protocol::Direction::kToConsole);
    std::string notices;
    char buffer[16384];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) break;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        protocol::Message message;
        if (protocol::Feed(decoder, static_cast<std::uint8_t>(buffer[i]), message) ==
                protocol::FeedResult::kMessage &&
            message.type == protocol::kNotice) {
          notices += std::string(message.payload) + "\n";
        }
      }
    }
    return notices;
  }

  testsupport::TempDir dir_{testsupport::ShortPaths{}};  // a socket lies there
  int fd_ = -1;
};

TEST_F(KeysFromTheConsole, HotKeysActButTheShellIsRefused) {
  Key(0x26, 0);  // Alt-L
  Key(0x24, 0);  // Alt-J
  Key(0x2D, 0);  // Alt-X: no handler, a key for the door
  EXPECT_EQ(Delivered(), std::string("\0\x2D" "e", 3));
  EXPECT_EQ(lockOutRuns, 1);
  EXPECT_EQ(shellRuns, 0);
  EXPECT_EQ(Notices(), "Alt-J: no DOS shell over the console; it needs the node's own terminal.\n");
}

TEST_F(KeysFromTheConsole, InsideAHandlerTheShellKeyIsAPlainKey) {
  keyboard.HotKeysEnabled = false;  // as while a handler reads keys
  Key(0x24, 0);
  EXPECT_EQ(Delivered(), std::string("\0\x24" "e", 3));
  EXPECT_EQ(shellRuns, 0);
  EXPECT_EQ(Notices(), "");
}

}  // namespace
}  // namespace kit
