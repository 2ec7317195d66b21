// The FOSSIL driver through real lines: a Unix socket pair and a TCP connection given as fd:N,
// a pty's slave given as a device path, and pipes on standard input and output in a child.
// The test holds the other side of the line ("the peer").  Where the driver's 5 ms output age
// would make a case depend on time, the driver's clock is frozen.
#include "platform/fossil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace platform::fossil {
namespace {

using namespace std::string_literals;

constexpr std::uint16_t kCom1 = 0;
constexpr int kPatienceMs = 5000;  // only a guard against hanging, never a measure
// What a telnet line sends first: WILL ECHO, WILL SGA, WILL BINARY, DO SGA, DO BINARY, DO NAWS.
const std::string kTelnetOpening = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x03\xff\xfd\x00\xff\xfd\x1f"s;

std::int64_t frozenNowNs = 0;
std::int64_t FrozenClock() { return frozenNowNs; }

void Close(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// ---- The peer's side.

bool PeerReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1;
}

std::string PeerRead(int fd, std::size_t count) {
  std::string got;
  char chunk[8192];
  while (got.size() < count && PeerReadable(fd, kPatienceMs)) {
    const ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - got.size()));
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

void PeerWrite(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The peer sees the connection end: end of file, a reset, or a pty's EIO.
bool PeerSeesEnd(int fd) {
  char c = 0;
  for (;;) {
    if (!PeerReadable(fd, kPatienceMs)) return false;
    const ssize_t n = read(fd, &c, 1);
    if (n == 0) return true;
    if (n < 0) return errno == EIO || errno == ECONNRESET;
  }
}

// Keeps asking the driver until pred holds; waits on the line, or briefly, in between.
bool Eventually(const std::function<bool()>& pred) {
  for (int waited = 0; waited < kPatienceMs; ++waited) {
    if (pred()) return true;
    pollfd p{PollDescriptor(), POLLIN, 0};
    if (p.fd >= 0) {
      poll(&p, 1, 1);
    } else {
      timespec ms{0, 1'000'000};
      nanosleep(&ms, nullptr);
    }
  }
  return pred();
}

bool Carrier() { return (Status(kCom1) & kCarrierDetect) != 0; }
bool DataWaiting() { return (Status(kCom1) & kDataWaiting) != 0; }
bool OutputEmpty() { return (Status(kCom1) & kOutputEmpty) != 0; }

void TransmitText(const std::string& text) {
  for (char c : text) Transmit(kCom1, static_cast<std::uint8_t>(c));
}

// Receives count bytes, or fewer when they do not come.
std::string ReceiveText(std::size_t count) {
  std::string got;
  while (got.size() < count && Eventually(DataWaiting)) got.push_back(static_cast<char>(Receive(kCom1)));
  return got;
}

// ---- The lines.

enum class Kind { kUnixSocket, kTcpSocket, kPty };

struct Line {
  std::string setting;  // FOSSIL_COM1
  int driverFd = -1;    // the descriptor handed over as fd:N, owned by the test
  int peer = -1;
};

Line UnixSocketLine(int type = SOCK_STREAM) {
  int fds[2];
  if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0) return {};
  return {"fd:" + std::to_string(fds[0]), fds[0], fds[1]};
}

Line TcpLine() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* any = reinterpret_cast<sockaddr*>(&address);
  if (bind(listener, any, length) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, any, &length) != 0) {
    Close(listener);
    return {};
  }
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(client, any, length) != 0) Close(client);
  const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  Close(listener);
  if (client < 0 || server < 0) return {};
  return {"fd:" + std::to_string(server), server, client};
}

Line PtyLine() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
  return {ptsname(master), -1, master};
}

Line MakeLine(Kind kind) {
  switch (kind) {
    case Kind::kUnixSocket:
      return UnixSocketLine();
    case Kind::kTcpSocket:
      return TcpLine();
    case Kind::kPty:
      return PtyLine();
  }
  return {};
}

std::string KindName(Kind kind) {
  switch (kind) {
    case Kind::kUnixSocket:
      return "UnixSocket";
    case Kind::kTcpSocket:
      return "TcpSocket";
    case Kind::kPty:
      return "PtyDevice";
  }
  return "";
}

class FossilTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
  void TearDown() override {
    ResetForTest();
    platform::SetMonotonicClockForTest(nullptr);
    unsetenv("FOSSIL_COM1");
    Close(line_.driverFd);
    Close(line_.peer);
  }

  // Binds COM1 to the line and opens it.
  void Open(Line line, const std::string& suffix = "") {
    line_ = std::move(line);
    ASSERT_FALSE(line_.setting.empty()) << "could not make the line";
    setenv("FOSSIL_COM1", (line_.setting + suffix).c_str(), 1);
    ASSERT_EQ(Initialise(kCom1), kDriverSignature);
  }

  void FreezeClock() {
    frozenNowNs = 1'000'000'000;
    platform::SetMonotonicClockForTest(FrozenClock);
  }

  Line line_;
};

// ---- Binding a port.

struct BindingCase {
  const char* name;
  std::function<std::string(const Line& socket)> setting;
  bool opens;
};

const std::vector<BindingCase> kBindingCases = {
    {"SocketDescriptor", [](const Line& s) { return s.setting; }, true},
    {"SocketDescriptorTelnet", [](const Line& s) { return s.setting + "+telnet"; }, true},
    {"PtyDevicePath", [](const Line&) { return std::string(); }, true},
    {"MissingDevicePath", [](const Line&) { return std::string("/nonexistent/ttyS0"); }, false},
    {"ClosedDescriptor", [](const Line&) { return std::string("fd:987"); }, false},
    {"DescriptorNotANumber", [](const Line&) { return std::string("fd:x"); }, false},
    {"DescriptorEmpty", [](const Line&) { return std::string("fd:+telnet"); }, false},
};

class FossilBinding : public FossilTest, public ::testing::WithParamInterface<BindingCase> {};

TEST_P(FossilBinding, AnswersTheSignatureOnlyForALineThatOpens) {
  Line socket = UnixSocketLine();
  Line pty = PtyLine();
  std::string setting = GetParam().setting(socket);
  if (setting.empty()) setting = pty.setting;
  setenv("FOSSIL_COM1", setting.c_str(), 1);
  EXPECT_EQ(Initialise(kCom1) == kDriverSignature, GetParam().opens) << setting;
  ResetForTest();
  Close(socket.driverFd);
  Close(socket.peer);
  Close(pty.peer);
}

INSTANTIATE_TEST_SUITE_P(FossilSettings, FossilBinding, ::testing::ValuesIn(kBindingCases),
                         [](const auto& named) { return std::string(named.param.name); });

TEST_F(FossilTest, ReadOnlyDescriptorIsNoLine) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  setenv("FOSSIL_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
  EXPECT_NE(Initialise(kCom1), kDriverSignature);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(FossilTest, UnsetPortIsItsSerialDevice) {
  unsetenv("FOSSIL_COM200");
  if (access("/dev/ttyS199", F_OK) == 0) GTEST_SKIP() << "/dev/ttyS199 exists here";
  EXPECT_NE(Initialise(199), kDriverSignature);
}

TEST_F(FossilTest, OneOpenPortAtATimeAndOthersAreIgnored) {
  Open(UnixSocketLine());
  setenv("FOSSIL_COM2", line_.setting.c_str(), 1);
  EXPECT_EQ(Initialise(kCom1), kDriverSignature);  // again: still the same line
  EXPECT_EQ(Initialise(1), 0);
  EXPECT_EQ(Status(1), 0);
  Transmit(1, 'x');
  FlushTransmitBuffer();
  EXPECT_FALSE(PeerReadable(line_.peer, 0));
  unsetenv("FOSSIL_COM2");
}

// ---- What every line kind does alike.

class FossilLine : public FossilTest, public ::testing::WithParamInterface<Kind> {
 protected:
  void SetUp() override {
    FossilTest::SetUp();
    Open(MakeLine(GetParam()));
  }
};

TEST_P(FossilLine, CarriesEveryByteValueUnchanged) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_TRUE(Carrier());
  TransmitText(all);
  FlushTransmitBuffer();
  EXPECT_EQ(PeerRead(line_.peer, all.size()), all);

  // A raw tty: no CR to LF, no signal character, no waiting for a line end.
  const std::string typed = "ab\r\n\x03\x7f\xff";
  PeerWrite(line_.peer, typed);
  EXPECT_EQ(ReceiveText(typed.size()), typed);
}

TEST_P(FossilLine, DataWaitingUntilEveryByteIsRead) {
  EXPECT_FALSE(DataWaiting());
  PeerWrite(line_.peer, "xy");
  ASSERT_TRUE(Eventually(DataWaiting));
  EXPECT_EQ(Receive(kCom1), 'x');
  ASSERT_TRUE(Eventually(DataWaiting));
  EXPECT_EQ(Receive(kCom1), 'y');
  EXPECT_FALSE(DataWaiting());
}

TEST_P(FossilLine, OutputEmptyOnlyOnceTheBufferHasGone) {
  FreezeClock();
  EXPECT_TRUE(OutputEmpty());
  TransmitText("abc");
  EXPECT_FALSE(OutputEmpty());
  EXPECT_TRUE(OutputPending());
  FlushTransmitBuffer();
  EXPECT_FALSE(OutputPending());
  EXPECT_EQ(PeerRead(line_.peer, 3), "abc");
  EXPECT_TRUE(Eventually(OutputEmpty));
}

TEST_P(FossilLine, PurgeDropsBufferedOutput) {
  FreezeClock();
  TransmitText("dropped");
  PurgeOutput(kCom1);
  EXPECT_TRUE(OutputEmpty());
  TransmitText("kept");
  FlushTransmitBuffer();
  EXPECT_EQ(PeerRead(line_.peer, 4), "kept");
}

TEST_P(FossilLine, LoweringDtrHangsUp) {
  SetDtr(kCom1, true);  // raising it changes nothing off a serial port
  EXPECT_TRUE(Carrier());
  SetDtr(kCom1, false);
  EXPECT_TRUE(PeerSeesEnd(line_.peer));
  EXPECT_FALSE(Carrier());
  EXPECT_EQ(Receive(kCom1), 0);
  EXPECT_EQ(PollDescriptor(), -1);
}

TEST_P(FossilLine, BreakDoesNothingOffASerialPort) {
  SendBreak(kCom1, true);
  SendBreak(kCom1, false);
  EXPECT_TRUE(Carrier());
  TransmitText("ok");
  FlushTransmitBuffer();
  EXPECT_EQ(PeerRead(line_.peer, 2), "ok");
}

INSTANTIATE_TEST_SUITE_P(FossilKinds, FossilLine,
                         ::testing::Values(Kind::kUnixSocket, Kind::kTcpSocket, Kind::kPty),
                         [](const auto& named) { return KindName(named.param); });

// ---- The other side leaving.

enum class Leave { kClose, kReset };

struct LeaveCase {
  const char* name;
  Kind kind;
  Leave how;
  bool lastBytesArrive;  // what the peer sent before leaving can still be read
};

const std::vector<LeaveCase> kLeaveCases = {
    {"UnixSocketClose", Kind::kUnixSocket, Leave::kClose, true},
    {"TcpClose", Kind::kTcpSocket, Leave::kClose, true},
    {"TcpReset", Kind::kTcpSocket, Leave::kReset, false},
    {"PtyMasterClose", Kind::kPty, Leave::kClose, false},
};

class FossilPeerLeaves : public FossilTest, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(FossilPeerLeaves, CarrierIsLostAndNothingWaitsOnTheLine) {
  Open(MakeLine(GetParam().kind));
  const std::string last = GetParam().lastBytesArrive ? "bye" : "";
  PeerWrite(line_.peer, last);
  if (GetParam().how == Leave::kReset) {
    const linger abort{1, 0};
    setsockopt(line_.peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  Close(line_.peer);

  ASSERT_TRUE(Eventually([] { return !Carrier(); }));
  EXPECT_EQ(PollDescriptor(), -1);
  // Bytes sent before the end stay waiting; carrier is already reported lost.
  EXPECT_EQ((Status(kCom1) & kDataWaiting) != 0, !last.empty());
  EXPECT_EQ(ReceiveText(last.size()), last);
  EXPECT_EQ(Receive(kCom1), 0);
  EXPECT_FALSE(DataWaiting());

  TransmitText(std::string(64 * 1024, 'x'));  // returns: output is dropped
  EXPECT_FALSE(OutputPending());
  EXPECT_TRUE(OutputEmpty());
}

INSTANTIATE_TEST_SUITE_P(FossilWays, FossilPeerLeaves, ::testing::ValuesIn(kLeaveCases),
                         [](const auto& named) { return std::string(named.param.name); });

TEST_F(FossilTest, TransmitStopsWaitingForRoomWhenThePeerLeaves) {
  Open(UnixSocketLine());
  const int peer = line_.peer;
  std::thread reader([peer] {
    PeerRead(peer, 64 * 1024);
    close(peer);
  });
  TransmitText(std::string(4 * 1024 * 1024, 'x'));  // far more than the socket holds
  reader.join();
  line_.peer = -1;
  EXPECT_FALSE(Carrier());
  EXPECT_FALSE(OutputPending());
}

// A peer that takes nothing more: a wait for the output to leave gives the line up once none has
// left for kGiveUpSeconds, and the carrier is gone as after a hang-up.  A peer that reads a
// little now and then is no such peer.
TEST_F(FossilTest, ALineThatTakesNoOutputIsGivenUp) {
  constexpr std::int64_t kBound = std::int64_t{kGiveUpSeconds} * 1'000'000'000;
  FreezeClock();
  Open(UnixSocketLine());
  for (const char* text : {"first", "second"}) {  // two writes: the peer can take one of them
    TransmitText(text);
    FlushTransmitBuffer();
  }
  OutputProgress progress;
  EXPECT_FALSE(OutputStalled(kCom1, progress));
  frozenNowNs += kBound - 1;
  EXPECT_FALSE(OutputStalled(kCom1, progress));
  EXPECT_EQ(PeerRead(line_.peer, 5), "first");
  frozenNowNs += 1;
  EXPECT_FALSE(OutputStalled(kCom1, progress)) << "some output left: the bound starts again";
  frozenNowNs += kBound - 1;
  EXPECT_FALSE(OutputStalled(kCom1, progress));
  EXPECT_TRUE(Carrier());
  EXPECT_FALSE(GaveUpOnOutput());
  frozenNowNs += 1;
  EXPECT_TRUE(OutputStalled(kCom1, progress));
  EXPECT_TRUE(GaveUpOnOutput());
  EXPECT_FALSE(Carrier());
  EXPECT_TRUE(OutputEmpty());
  TransmitText("dropped");
  EXPECT_FALSE(OutputPending());
}

// The same for a transmit buffer that waits for room: a long text to a peer who reads nothing
// ends instead of waiting for ever.  Each look at the clock finds a second gone.
TEST_F(FossilTest, ATransmitThatNeverFindsRoomGivesTheLineUp) {
  frozenNowNs = 0;
  platform::SetMonotonicClockForTest([]() -> std::int64_t { return frozenNowNs += 1'000'000'000; });
  Open(UnixSocketLine());
  TransmitText(std::string(4 * 1024 * 1024, 'x'));  // far more than the socket holds
  EXPECT_TRUE(GaveUpOnOutput());
  EXPECT_FALSE(Carrier());
}

// ---- When buffered output goes out.

TEST_F(FossilTest, LongTextGoesOutInFewWrites) {
  struct Case {
    const char* suffix;
    char fill;
    std::size_t transmitted;
    std::size_t onTheLine;
  };
  // At most nine records: a Unix datagram queue holds ten, and nobody reads until the end.
  for (const Case& c : {Case{"", 'x', 36000, 36000}, Case{"+telnet", '\xff', 18000, 36000}}) {
    SCOPED_TRACE(c.suffix);
    ResetForTest();
    FreezeClock();
    Close(line_.driverFd);
    Close(line_.peer);
    Open(UnixSocketLine(SOCK_SEQPACKET), c.suffix);  // each write arrives as one record
    if (*c.suffix != 0) {
      ASSERT_EQ(PeerRead(line_.peer, kTelnetOpening.size()), kTelnetOpening);
    }
    const std::uint64_t opening = LineWriteCalls();
    const std::string text(c.transmitted, c.fill);
    TransmitText(text);
    FlushTransmitBuffer();

    std::size_t records = 0;
    std::size_t bytes = 0;
    static char record[1 << 16];  // larger than the transmit buffer: a record is never cut
    while (PeerReadable(line_.peer, 0)) {
      const ssize_t n = recv(line_.peer, record, sizeof record, 0);
      ASSERT_GT(n, 0);
      EXPECT_TRUE(std::all_of(record, record + n, [&](char b) { return b == c.fill; }));
      bytes += static_cast<std::size_t>(n);
      ++records;
    }
    EXPECT_EQ(bytes, c.onTheLine);
    EXPECT_LE(records, (c.onTheLine + 4095) / 4096);
    EXPECT_EQ(LineWriteCalls() - opening, records);
  }
}

TEST_F(FossilTest, OutputGoesOutOnceItsOldestByteIsFiveMillisecondsOld) {
  struct Case {
    const char* name;
    std::function<void()> look;  // a driver call that checks the age
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Status", [] { Status(kCom1); }, "a"},
      {"Transmit", [] { Transmit(kCom1, 'b'); }, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest();
    FreezeClock();
    Close(line_.driverFd);
    Close(line_.peer);
    Open(UnixSocketLine());
    Transmit(kCom1, 'a');
    frozenNowNs += 4'000'000;
    Status(kCom1);
    EXPECT_FALSE(PeerReadable(line_.peer, 0)) << "too early";
    frozenNowNs += 1'000'000;
    c.look();
    EXPECT_EQ(PeerRead(line_.peer, c.expected.size()), c.expected);
  }
}

TEST_F(FossilTest, InputIsSeenWhileALongTextIsBeingSent) {
  FreezeClock();
  Open(UnixSocketLine());
  for (int i = 0; i < 5000; ++i) {  // as the kit sends: the status before each byte
    ASSERT_FALSE(DataWaiting());
    Transmit(kCom1, 'x');
  }
  ASSERT_TRUE(OutputPending());  // one write so far, the rest still collecting
  PeerWrite(line_.peer, "k");
  frozenNowNs += 5'000'000;  // a key typed during a send is seen with the next write at the latest
  // During a long text the age of the output is looked at every 64th call, not every call.
  bool seen = false;
  for (int call = 0; call < 64 && !seen; ++call) seen = DataWaiting();
  EXPECT_TRUE(seen);
  EXPECT_EQ(Receive(kCom1), 'k');
}

// ---- Telnet on the line.

TEST_F(FossilTest, TelnetLineDoubles255AndTakesCommandsOutOfInput) {
  Open(UnixSocketLine(), "+telnet");
  TransmitText("a\xff" "b");
  FlushTransmitBuffer();
  EXPECT_EQ(PeerRead(line_.peer, kTelnetOpening.size() + 4), kTelnetOpening + "a\xff\xff" "b");

  PeerWrite(line_.peer, "\xff\xf1");  // NOP only: nothing for the door
  EXPECT_FALSE(DataWaiting());
  PeerWrite(line_.peer, "x\xff\xfd\x01y\xff\xff\r\0z\xff\xfa\x18\x00VT\xff\xf0\r\n"s);
  EXPECT_EQ(ReceiveText(6), "xy\xff\rz\r");
  EXPECT_FALSE(DataWaiting());
}

// The client's window rows, waited for only as long as an answer can still come.
TEST_F(FossilTest, TelnetWindowRowsComeFromTheClientsAnswer) {
  struct Case {
    const char* name;
    std::string answer;  // the client's, after the door's requests
    bool hangUp;
    std::uint16_t rows;
  };
  const std::vector<Case> cases = {
      {"Reported", "\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"s, false, 25},
      {"Refused", "\xff\xfc\x1f", false, 0},
      {"HungUpFirst", "", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTest();
    Close(line_.driverFd);
    Close(line_.peer);
    Open(UnixSocketLine(), "+telnet");
    ASSERT_EQ(PeerRead(line_.peer, kTelnetOpening.size()), kTelnetOpening);
    if (!c.answer.empty()) PeerWrite(line_.peer, c.answer);
    if (c.hangUp) Close(line_.peer);
    EXPECT_EQ(WindowRows(), c.rows);
  }
}

TEST_F(FossilTest, TelnetRepliesGoOutOnTheLine) {
  Open(UnixSocketLine(), "+telnet");
  ASSERT_EQ(PeerRead(line_.peer, kTelnetOpening.size()), kTelnetOpening);
  PeerWrite(line_.peer, "\xff\xfb\x01\xff\xfd\x18k");  // WILL ECHO, DO TERMINAL-TYPE
  EXPECT_EQ(ReceiveText(1), "k");
  EXPECT_EQ(PeerRead(line_.peer, 6), "\xff\xfe\x01\xff\xfc\x18");
}

// A telnet socket on which the BBS negotiated before the door: the door asks nothing, takes what
// BBSes agree on as agreed (a repeated DO ECHO gets no answer, nothing to wait for) and still
// refuses what it does not do.
TEST_F(FossilTest, ABbssTelnetLineAsksNothing) {
  Open(UnixSocketLine(), "+telnet+bbs");
  EXPECT_EQ(WindowRows(), 0);
  TransmitText("a\xff");
  FlushTransmitBuffer();
  EXPECT_EQ(PeerRead(line_.peer, 3), "a\xff\xff");
  PeerWrite(line_.peer, "\xff\xfd\x01\xff\xfd\x18k");  // DO ECHO (agreed), DO TERMINAL-TYPE
  EXPECT_EQ(ReceiveText(1), "k");
  EXPECT_EQ(PeerRead(line_.peer, 3), "\xff\xfc\x18");
}

// ---- The kernel's queue counts as unsent output.

TEST_F(FossilTest, OutputNotEmptyWhileThePeerHasNotReadIt) {
  Open(UnixSocketLine());
  TransmitText("abc");
  FlushTransmitBuffer();
  EXPECT_FALSE(OutputPending());
  EXPECT_FALSE(OutputEmpty());
  EXPECT_EQ(PeerRead(line_.peer, 3), "abc");
  EXPECT_TRUE(OutputEmpty());
}

// ---- Standard input and output, in a child whose fd 0 and 1 are pipes.

// The child answers each byte with the next one until its input ends, then reports by exit code.
int EchoOnStdio() {
  unsetenv("FOSSIL_COM0");
  if (Initialise(0xFFFF) != kDriverSignature) return 10;
  if (!LineIsStdio() || PollDescriptor() != 0) return 11;
  if ((Status(0xFFFF) & kCarrierDetect) == 0) return 12;
  for (std::uint8_t b; (b = Receive(0xFFFF)) != 0;) Transmit(0xFFFF, static_cast<std::uint8_t>(b + 1));
  if ((Status(0xFFFF) & kCarrierDetect) != 0) return 13;
  Deinitialise(0xFFFF);
  return 0;
}

TEST_F(FossilTest, StdioLineIsStandardInputAndOutputUntilTheWriterCloses) {
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    close(toChild[1]);
    _exit(EchoOnStdio());
  }
  close(toChild[0]);
  close(fromChild[1]);
  PeerWrite(toChild[1], "abc");
  EXPECT_EQ(PeerRead(fromChild[0], 3), "bcd");
  close(toChild[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(fromChild[0]);
}

// Input a pty, output a pipe that nobody reads: a wait with output pending must block until the
// pipe has room, not wake at once because the pty is always writable.
int WaitOnSplitStdio() {
  unsetenv("FOSSIL_COM0");
  const int flags = fcntl(1, F_GETFL);
  fcntl(1, F_SETFL, flags | O_NONBLOCK);
  const std::string fill(4096, 'f');
  while (write(1, fill.data(), fill.size()) > 0) {
  }
  fcntl(1, F_SETFL, flags);
  if (Initialise(0xFFFF) != kDriverSignature) return 10;
  for (char c : std::string(100, 'x')) Transmit(0xFFFF, static_cast<std::uint8_t>(c));
  FlushTransmitBuffer();
  if (!OutputPending()) return 11;
  pollfd fds[3];
  const int count = AddLineWait(fds, 0);
  if (count != 2) return 12;
  if (poll(fds, static_cast<nfds_t>(count), 0) != 0) return 13;  // nothing ready: the wait blocks
  if (write(2, "f", 1) != 1) return 14;                          // tell the test to drain
  if (poll(fds, static_cast<nfds_t>(count), 6 * kPatienceMs) != 1 || fds[1].fd != 1 ||
      (fds[1].revents & POLLOUT) == 0) {
    return 15;
  }
  return 0;
}

TEST_F(FossilTest, AWaitOnStdioAsksEachDescriptorForWhatItIsUsedFor) {
  Line pty = PtyLine();
  ASSERT_FALSE(pty.setting.empty());
  int toTest[2];
  int fromChild[2];
  ASSERT_EQ(pipe2(toTest, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int slave = open(pty.setting.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) _exit(9);
    dup2(slave, 0);
    dup2(fromChild[1], 1);
    dup2(toTest[1], 2);
    _exit(WaitOnSplitStdio());
  }
  close(toTest[1]);
  close(fromChild[1]);
  EXPECT_EQ(PeerRead(toTest[0], 1), "f") << "the child did not get to its wait";
  std::thread drain([&] { PeerRead(fromChild[0], 1 << 20); });
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  drain.join();  // ends with the child's end of the pipe
  close(fromChild[0]);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(toTest[0]);
  Close(pty.peer);
}

}  // namespace
}  // namespace platform::fossil
