// The console socket in-process: the test is the sysop's console on a real Unix-domain
// socket, the door's side runs through the platform's own waits, keyboard and view hooks, and
// both clocks are the test's.
#include "platform/console_socket.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console_protocol.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/screen_state.h"
#include "platform/terminal_view.h"
#include "platform/wait.h"
#include "support/node.h"

namespace platform {
namespace {

namespace protocol = console_protocol;

// Milliseconds, turned into nanoseconds by the clock installed in SetUp. This clock paces screen
// updates, while fakeTicks paces the giving up of a console, so a test can move one without the
// other.
std::int64_t fakeMs = 0;
std::uint32_t fakeTicks = 1000;
std::uint32_t FakeTicks() { return fakeTicks; }
DateTime FakeNow() { return DateTime{}; }

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies the terminating zero as well, so path.size() + 1 bytes must fit in sun_path, which
  // holds only about a hundred.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// A socket bound at path; listening when asked, else left as a killed door leaves its socket.
int BindAt(const std::string& path, bool listening) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = AddressOf(path);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Without listen the bound name exists but a connect to it is refused, which is what tells a
  // stale socket from a live one.
  if (listening) {
    EXPECT_EQ(listen(fd, 1), 0);
  }
  return fd;
}

struct Frame {
  std::uint8_t type;
  std::string payload;
};

// One attached sysop's console as the test drives it.
struct TestConsole {
  // A test that closes the descriptor itself sets this back to -1, so that TearDown does not close
  // a number that a later console has been given.
  int fd = -1;
  // Kept between reads, since a frame may arrive split over several of them.
  protocol::Decoder decoder = protocol::MakeDecoder(protocol::Direction::kToConsole);
  std::vector<Frame> frames;
  // Set by end of file or a read error, not by a mere timeout.
  bool closed = false;

  void Send(const std::string& bytes) const {
    // ASSERT_EQ returns from Send only; the calling test goes on after a short write, already
    // marked as failed.
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void AskForScreen() const {
    std::string request;
    protocol::AppendScreenRequest(request);
    Send(request);
  }
  void Key(std::uint8_t scan, std::uint8_t character) const {
    std::string key;
    protocol::AppendKey(key, scan, character);
    Send(key);
  }
  // Reads what has arrived, waiting up to a few seconds for at least one byte.
  void Read() {
    char buffer[8192];
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // Zero is the door's orderly close, a negative result a reset. Neither brings bytes, so no
    // frame is lost by returning here.
    if (n <= 0) {
      closed = true;
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      protocol::Message message;
      if (protocol::Feed(decoder, static_cast<std::uint8_t>(buffer[i]), message) ==
          protocol::FeedResult::kMessage) {
        frames.push_back(Frame{message.type, std::string(message.payload)});
      }
    }
  }
  // Reads until a frame of that type arrived (its payload) or the socket closed ("").
  std::string Await(std::uint8_t type) {
    // The queue is not looked at once closed is set, so a test has to await the last frames before
    // it calls AwaitClose.
    for (int i = 0; i < 200 && !closed; ++i) {
      for (std::size_t k = 0; k < frames.size(); ++k) {
        if (frames[k].type == type) {
          std::string payload = frames[k].payload;
          // Drops the frame found and those ahead of it: with an update and then a notice queued,
          // awaiting the notice discards the update. Frames must therefore be awaited in the order
          // they were sent.
          frames.erase(frames.begin(), frames.begin() + static_cast<long>(k) + 1);
          return payload;
        }
      }
      Read();
    }
    return {};
  }
  bool AwaitClose() {
    for (int i = 0; i < 200 && !closed; ++i) Read();
    return closed;
  }
};

// Door and console share one thread, so nothing on the door's side moves unless a test calls into
// it. Tests call Open themselves, after preparing the path or the screen.
class ConsoleSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetView();
    keyboard::Reset();
    ResetScreen();
    fakeMs = 0;
    fakeTicks = 1000;
    // The lambda captures nothing, so it converts to a plain function pointer, and it reads fakeMs
    // afresh at each call: adding 40 moves the clock by 40,000,000 ns.
    SetMonotonicClockForTest([]() -> std::int64_t { return fakeMs * 1'000'000; });
    SetClockForTest(FakeNow, FakeTicks);
    setenv("PARLOSIGN_CONSOLE", Path().c_str(), 1);
  }
  void TearDown() override {
    for (TestConsole& c : consoles_) close(c.fd);
    console_socket::Close();
    unsetenv("PARLOSIGN_CONSOLE");
    SetMonotonicClockForTest(nullptr);
    SetClockForTest(nullptr, nullptr);
    keyboard::Reset();
    ResetScreen();
  }
  std::string Path() const { return dir_ / "console.sock"; }

  // Connects a console and lets the door's wait take it.
  TestConsole& Connect() {
    TestConsole& c = consoles_.emplace_back();
    c.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = AddressOf(Path());
    // A Unix-domain connect succeeds as soon as the listener has queued it, so one thread can play
    // both sides; the wait below then gives the door its turn.
    EXPECT_EQ(connect(c.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ReleaseTimeSlice();
    return c;
  }
  TestConsole& Attach() {
    TestConsole& c = Connect();
    c.AskForScreen();
    // The request may take more than one wait to be handled, hence the loop. The full screen is
    // left unread, for the test to take or to leave in the socket.
    for (int i = 0; i < 100 && !console_socket::Attached(); ++i) ReleaseTimeSlice();
    EXPECT_TRUE(console_socket::Attached());
    return c;
  }
  // The door's wait until a key is there; the codes it gives.
  std::string Keys(std::size_t count) {
    // Counts codes, not keys: a key without a character gives two, zero and then its scan code.
    // After 100 rounds a short string comes back, so a missing key fails the comparison instead of
    // hanging.
    std::string got;
    for (int i = 0; i < 100 && got.size() < count; ++i) {
      while (got.size() < count && keyboard::KeyPressed()) got += static_cast<char>(keyboard::ReadKey());
      if (got.size() < count) ReleaseTimeSlice();
    }
    return got;
  }
  void SendLater() {
    // A whole update interval, as the 10 ms passed and 30 ms left in the WaitBound test show, so
    // an update held back is due at once.
    fakeMs += 40;
    console_socket::SendScreen();
  }

  testsupport::TempDir dir_{testsupport::ShortPaths{}};  // sockets lie there
  std::deque<TestConsole> consoles_;  // references stay valid as it grows
};

TEST_F(ConsoleSocketTest, ListensForItsOwnerOnlyAndIsRemovedAtTheEnd) {
  unsetenv("PARLOSIGN_CONSOLE");
  console_socket::Open();
  EXPECT_FALSE(console_socket::Listening());
  pollfd fds[2];
  // A capacity of zero is passed, so the uninitialised array must not be written to.
  EXPECT_EQ(console_socket::AddPollDescriptors(fds, 0), 0) << "nothing more to wake a wait";
  console_socket::Close();

  setenv("PARLOSIGN_CONSOLE", Path().c_str(), 1);
  console_socket::Open();
  ASSERT_TRUE(console_socket::Listening());
  struct stat info {};
  ASSERT_EQ(lstat(Path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  console_socket::Close();
  EXPECT_FALSE(testsupport::FileExists(Path()));
}

TEST_F(ConsoleSocketTest, AnotherUserCannotConnect) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);  // only the socket's own mode stands in the way
  console_socket::Open();
  ASSERT_TRUE(console_socket::Listening());
  const pid_t child = fork();
  if (child == 0) {
    // The group has to change first: once the user id is no longer root, setgid would be refused.
    // Exit code 2 means the switch failed, 1 that the connect was not refused with EACCES.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = AddressOf(Path());
    const bool refused = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                         errno == EACCES;
    // _exit leaves the child without running the test framework's or the fixture's cleanup, which
    // belongs to the parent.
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ConsoleSocketTest, ReplacesAStaleSocketButNothingElse) {
  const int stale = BindAt(Path(), false);
  close(stale);  // its door was killed: the file stays, nobody listens
  console_socket::Open();
  EXPECT_TRUE(console_socket::Listening()) << "a stale socket is replaced";
  console_socket::Close();

  const int live = BindAt(Path(), true);  // another node's door listens here
  console_socket::Open();
  EXPECT_FALSE(console_socket::Listening());
  // Closing after a refused Open must leave the path alone, since the socket there belongs to
  // someone else; the lstat below checks that.
  console_socket::Close();
  struct stat info {};
  EXPECT_EQ(lstat(Path().c_str(), &info), 0) << "the other door's socket stays";
  close(live);
  unlink(Path().c_str());

  testsupport::WriteFile(Path(), "the sysop's notes");
  console_socket::Open();
  EXPECT_FALSE(console_socket::Listening());
  console_socket::Close();
  EXPECT_EQ(testsupport::ReadFile(Path()), "the sysop's notes");
}

TEST_F(ConsoleSocketTest, TheConsoleSeesTheScreenAndTypesKeys) {
  // Written before the door listens, so it can reach the console only through the full screen.
  // Five letters leave the cursor at column 5, row 0.
  console::Write("Hello");
  console_socket::Open();
  TestConsole& c = Attach();
  ScreenCells shown{};
  protocol::Cursor cursor;
  ASSERT_TRUE(protocol::ApplyFullScreen(c.Await(protocol::kFullScreen), shown, cursor));
  EXPECT_EQ(shown, ScreenMemory());
  EXPECT_EQ(cursor, (protocol::Cursor{5, 0}));

  console::Write("\r\nworld");
  console_socket::SendScreen();
  c.Key(0, 'x');  // the update waits for its interval; a key gets through meanwhile
  EXPECT_EQ(Keys(1), "x");
  SendLater();
  // The update is applied on top of the cells from the full screen, so the comparison holds only
  // if it carries each cell changed since then.
  ASSERT_TRUE(protocol::ApplyUpdate(c.Await(protocol::kUpdate), shown, cursor));
  EXPECT_EQ(shown, ScreenMemory());
  EXPECT_EQ(cursor, (protocol::Cursor{5, 1}));

  console::Write("\a");
  // No wait or SendScreen runs in between, so the bell must leave within Write itself.
  EXPECT_EQ(c.Await(protocol::kBell), "");

  c.Key(0x3D, 0);  // F3
  c.Key(0x1E, 'a');
  // F3 gives 0 and 0x3D, while 'a' gives only its character despite its scan code: three codes.
  // The length is passed because of the leading zero, and the literal is split so that the a is
  // not read as part of the hex escape.
  EXPECT_EQ(Keys(3), std::string("\0\x3D" "a", 3));
  EXPECT_TRUE(keyboard::LastKeyFromConsole());
}

TEST_F(ConsoleSocketTest, AnUpdateHeldBackByItsIntervalGoesOutAtTheNextWait) {
  console_socket::Open();
  TestConsole& c = Attach();
  ScreenCells shown{};
  protocol::Cursor cursor;
  ASSERT_TRUE(protocol::ApplyFullScreen(c.Await(protocol::kFullScreen), shown, cursor));
  EXPECT_EQ(console_socket::WaitBound(750), 750) << "nothing held back";
  fakeMs += 10;
  console::Write("late");
  console_socket::SendScreen();  // 10 ms after the screen: held back
  // The interval is 40 ms and 10 have passed, so the 750 ms asked for shrink to 30.
  EXPECT_EQ(console_socket::WaitBound(750), 30) << "the wait ends when the update is due";
  fakeMs += 30;
  ReleaseTimeSlice();
  ASSERT_TRUE(protocol::ApplyUpdate(c.Await(protocol::kUpdate), shown, cursor));
  EXPECT_EQ(shown, ScreenMemory());
  EXPECT_EQ(console_socket::WaitBound(750), 750);
}

TEST_F(ConsoleSocketTest, ASecondConsoleIsRefusedWhileOneIsAttached) {
  console_socket::Open();
  TestConsole& first = Attach();
  // Connect rather than Attach, because Attached() is already true for the first console and would
  // prove nothing about this one.
  TestConsole& second = Connect();
  EXPECT_EQ(second.Await(protocol::kNotice), "Another console is attached to this node.");
  EXPECT_TRUE(second.AwaitClose());
  first.Key(0, 'k');
  EXPECT_EQ(Keys(1), "k") << "the first console is still served";
}

TEST_F(ConsoleSocketTest, AConsoleThatMisbehavesIsDroppedAndTheSlotFreed) {
  struct Case {
    const char* what;
    std::string sent;  // after the screen request and one whole key
    bool hangUp;       // the console closes after sending
    const char* notice;
  };
  const Case cases[] = {
      {"garbage", "GET / HTTP/1.0\r\n", false, "Not the console protocol; the console is detached."},
      {"gone in the middle of a key", "K\x02", true, ""},
      {"a protocol it does not speak", std::string("S\x01\x00\x09", 4), false,
       "This door speaks console protocol 1 only."},
  };
  console_socket::Open();
  for (const Case& k : cases) {
    TestConsole& c = Attach();
    c.Key(0, 'w');
    c.Send(k.sent);
    // Only the sending half is shut, so the door sees the end of input while this side can still
    // read and notice the door's close.
    if (k.hangUp) shutdown(c.fd, SHUT_WR);
    EXPECT_EQ(Keys(1), "w") << k.what << ": a key sent whole still counts";
    for (int i = 0; i < 100 && console_socket::Attached(); ++i) ReleaseTimeSlice();
    EXPECT_FALSE(console_socket::Attached()) << k.what;
    if (*k.notice != '\0') {
      EXPECT_EQ(c.Await(protocol::kNotice), k.notice) << k.what;
    }
    EXPECT_TRUE(c.AwaitClose()) << k.what;
  }
  Attach();  // the slot is free again
}

TEST_F(ConsoleSocketTest, AConsoleThatStopsReadingNeverHoldsTheDoor) {
  console_socket::Open();
  TestConsole& stuck = Attach();  // asks for the screen, then reads nothing
  for (int round = 0; round < 400; ++round) {
    for (int i = 0; i < kScreenColumns * kScreenRows; ++i) {
      // The letter in each cell moves on by one per round, cell 0 going from A to B, so the whole
      // screen differs each time and the unread socket fills up.
      ScreenMemory()[static_cast<std::size_t>(i)].character = static_cast<std::uint8_t>('A' + (round + i) % 26);
    }
    // The cells were written directly, past console::Write, so the change has to be announced.
    ScreenChanged();
    SendLater();
  }
  // The rounds moved the millisecond clock by 16 seconds but left the ticks alone, and the stall
  // limit is counted in ticks.
  EXPECT_TRUE(console_socket::Attached()) << "not yet given up";
  fakeTicks += console_socket::kStalledTicks;
  SendLater();
  EXPECT_FALSE(console_socket::Attached());
  close(stuck.fd);
  stuck.fd = -1;
  Attach();
}

TEST_F(ConsoleSocketTest, AConsoleThatNeverAsksForTheScreenIsLetGo) {
  console_socket::Open();
  TestConsole& silent = Connect();
  fakeTicks += console_socket::kStalledTicks - 1;
  SendLater();
  // One tick short of the limit the silent console still holds the slot, so this newcomer is
  // turned away; one more tick frees it.
  EXPECT_EQ(Connect().Await(protocol::kNotice), "Another console is attached to this node.");
  fakeTicks += 1;
  SendLater();
  EXPECT_TRUE(silent.AwaitClose());
  Attach();
}

TEST_F(ConsoleSocketTest, AConsoleGoneWhileTheDoorSendsIsDropped) {
  console_socket::Open();
  TestConsole& c = Attach();
  char part[100];
  // Leaves most of the full screen unread, so the close below cuts the door off in the middle of a
  // frame. A write to a closed peer must end in a dropped console, not in a SIGPIPE that kills the
  // process.
  ASSERT_EQ(read(c.fd, part, sizeof part), static_cast<ssize_t>(sizeof part));  // mid-frame
  close(c.fd);
  c.fd = -1;
  for (int i = 0; i < 10 && console_socket::Attached(); ++i) {
    console::Write("more");
    SendLater();
  }
  EXPECT_FALSE(console_socket::Attached());
  Attach();
}

TEST_F(ConsoleSocketTest, TheEndOfTheDoorIsToldWithTheLastScreen) {
  console_socket::Open();
  TestConsole& c = Attach();
  ScreenCells shown{};
  protocol::Cursor cursor;
  ASSERT_TRUE(protocol::ApplyFullScreen(c.Await(protocol::kFullScreen), shown, cursor));
  console::Write("Goodbye");
  console_socket::SendScreen();  // within the interval: not sent yet
  // The clock has not moved, so the update is still held back; Close has to send it ahead of the
  // notice, and the awaits below follow that order.
  console_socket::Close();
  ASSERT_TRUE(protocol::ApplyUpdate(c.Await(protocol::kUpdate), shown, cursor));
  EXPECT_EQ(shown, ScreenMemory());
  EXPECT_EQ(c.Await(protocol::kNotice), "The door has ended.");
  EXPECT_TRUE(c.AwaitClose());
  EXPECT_FALSE(testsupport::FileExists(Path()));
}

}  // namespace
}  // namespace platform
