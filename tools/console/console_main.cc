// parlosign-console PATH: attaches the terminal it runs in to the console socket of a node's
// door.  The door's screen is kept in this program's own screen memory and drawn by the same
// terminal view the door uses at a terminal; keys go to the door as scan code and character.
// Ctrl-] detaches and leaves the door running.
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/console_protocol.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/terminal_view.h"

namespace {

namespace protocol = platform::console_protocol;

constexpr std::uint8_t kDetachKey = 0x1D;  // Ctrl-]
constexpr std::uint8_t kOverlayAttribute = 0x1F;  // white on blue
constexpr int kFirstScreenTimeoutMs = 10000;

struct ClientState {
  std::string path;
  int socket = -1;
  protocol::Decoder decoder = protocol::MakeDecoder(protocol::Direction::kToConsole);
  platform::ScreenCells door{};
  protocol::Cursor cursor;
  bool haveScreen = false;
  std::string overlay;  // a line of this program's own over the top row, until the next key
  std::string notice;   // the door's last notice
  bool ended = false;   // the door closed the console
  bool broken = false;  // the door sent what is not the protocol
};
ClientState client;

void Say(const std::string& text) { std::fprintf(stderr, "parlosign-console: %s\n", text.c_str()); }

bool SendAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(client.socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int Connect(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The program at the other end must be the door of this user (or of root): in a directory
// that others may write to, another user could have taken the path first and would receive
// the sysop's keys.  Empty when the peer is acceptable, otherwise why not.
std::string PeerRefusal(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return std::string("cannot tell who listens there: ") + std::strerror(errno);
  }
  if (peer.uid == getuid() || peer.uid == 0) return {};
  std::string owner = "user " + std::to_string(peer.uid);
  if (const passwd* account = getpwuid(peer.uid)) owner += " (" + std::string(account->pw_name) + ")";
  return "the program listening there runs as " + owner + ", neither you nor root: another user "
         "may have taken the door's console path; not attaching, no key is sent";
}

void TakeMessage(const protocol::Message& message) {
  bool ok = true;
  switch (message.type) {
    case protocol::kFullScreen:
      ok = protocol::ApplyFullScreen(message.payload, client.door, client.cursor);
      client.haveScreen = client.haveScreen || ok;
      break;
    case protocol::kUpdate:
      ok = client.haveScreen && protocol::ApplyUpdate(message.payload, client.door, client.cursor);
      break;
    case protocol::kNotice:
      client.notice = std::string(message.payload);
      client.overlay = client.notice;
      break;
    case protocol::kBell:
      platform::TerminalBell();
      break;
    default:
      ok = false;
      break;
  }
  if (!ok) client.broken = true;
}

// Reads what the socket holds now; false once the door has closed it or broken the protocol.
bool ReadDoor() {
  char buffer[8192];
  const ssize_t n = recv(client.socket, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (n <= 0) {
    client.ended = true;
    return false;
  }
  for (ssize_t i = 0; i < n && !client.broken; ++i) {
    protocol::Message message;
    switch (protocol::Feed(client.decoder, static_cast<std::uint8_t>(buffer[i]), message)) {
      case protocol::FeedResult::kMore: break;
      case protocol::FeedResult::kMessage: TakeMessage(message); break;
      case protocol::FeedResult::kError: client.broken = true; break;
    }
  }
  return !client.broken;
}

// Waits for the door's answer to the screen request: the screen, or a refusal.
bool AwaitFirstScreen() {
  while (!client.haveScreen) {
    pollfd p{client.socket, POLLIN, 0};
    const int ready = poll(&p, 1, kFirstScreenTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      Say("the door at " + client.path + " did not answer");
      return false;
    }
    if (!ReadDoor()) {
      if (client.broken) Say("the door at " + client.path + " does not speak the console protocol");
      else if (!client.notice.empty()) Say(platform::cp437::ToUtf8(client.notice));
      else Say("the door at " + client.path + " closed the console");
      return false;
    }
  }
  return true;
}

void Show() {
  platform::ScreenCells& cells = platform::ScreenMemory();
  cells = client.door;
  if (!client.overlay.empty()) {
    for (int c = 0; c < platform::kScreenColumns; ++c) {
      const auto at = static_cast<std::size_t>(c);
      const char ch = at < client.overlay.size() ? client.overlay[at] : ' ';
      cells[at] = platform::Cell{static_cast<std::uint8_t>(ch), kOverlayAttribute};
    }
  }
  platform::ScreenChanged();
  platform::console::GotoXY(client.cursor.column + 1, client.cursor.row + 1);
  platform::RefreshViewNow();
}

// Sends the keys typed; false when the sysop detached.
bool SendKeys() {
  std::string frames;
  bool detach = false;
  while (!detach && platform::keyboard::KeyPressed()) {
    const std::uint8_t code = platform::keyboard::ReadKey();
    client.overlay.clear();
    if (code == kDetachKey) {
      detach = true;
    } else if (code == 0) {
      protocol::AppendKey(frames, platform::keyboard::ReadKey(), 0);
    } else {
      protocol::AppendKey(frames, 0, code);
    }
  }
  if (!frames.empty() && !SendAll(frames)) client.ended = true;
  return !detach && !client.ended;
}

// Until the sysop detaches, the door ends, or the sysop's terminal goes away.
void Attend() {
  for (;;) {
    Show();
    pollfd fds[2] = {{client.socket, POLLIN, 0}, {0, POLLIN, 0}};
    const int ready = poll(fds, 2, 1000);
    if (ready < 0 && errno != EINTR) return;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !ReadDoor()) return;
    if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
    if (!SendKeys()) return;
  }
}

void Finish() {
  client.overlay.clear();
  Show();
  platform::StopView();
  platform::DumpScreenIfAsked();
}

}  // namespace

constexpr char kUsage[] =
    "usage: parlosign-console PATH\n"
    "Attaches this terminal to the console socket of a door (PARLOSIGN_CONSOLE);\n"
    "Ctrl-] detaches and leaves the door running.  See parlosign-console(1).\n"
    "  -h, --help  this text;  --version  the version\n";

int main(int argc, char** argv) {
  const std::string_view first = argc == 2 ? argv[1] : "";
  if (first == "--help" || first == "-h") return std::fputs(kUsage, stdout) < 0;
  if (first == "--version") return std::printf("parlosign-console %s\n", PARLOSIGN_VERSION) < 0;
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  client.path = argv[1];
  if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) {
    Say("standard input and output must be a terminal");
    return 2;
  }
  client.socket = Connect(client.path);
  if (client.socket < 0) {
    Say("cannot attach to " + client.path + ": " + std::strerror(errno));
    return 1;
  }
  if (const std::string refusal = PeerRefusal(client.socket); !refusal.empty()) {
    Say("refusing " + client.path + ": " + refusal);
    close(client.socket);
    return 1;
  }
  std::string request;
  protocol::AppendScreenRequest(request);
  // A door that refuses the console may have closed before the request arrives; its notice is
  // still there to read.
  SendAll(request);
  if (!AwaitFirstScreen()) return 1;
  platform::StartView();
  client.overlay = "Ctrl-] detaches, the door goes on.  Parlosign console of " + client.path;
  client.overlay.resize(std::min<std::size_t>(client.overlay.size(), platform::kScreenColumns));
  Show();
  if (!platform::ViewActive()) {
    Say("cannot draw on this terminal (TERM?)");
    return 1;
  }
  Attend();
  close(client.socket);
  Finish();
  if (client.broken) {
    Say("the door sent what is not the console protocol; detached");
    return 1;
  }
  Say(client.ended ? "the door has ended" : "detached; the door goes on");
  return 0;
}
