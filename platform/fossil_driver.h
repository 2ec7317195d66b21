// The FOSSIL driver's own record and what its four files share: the setting (fossil_setting.cc),
// the line's descriptors (fossil_line.cc), the buffers (fossil_buffers.cc) and the driver's
// calls (fossil.cc).  Only those files include it.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fossil.h"
#include "platform/line_telnet.h"
#include "platform/line_utf8.h"

namespace platform::fossil {

constexpr std::size_t kTransmitCapacity = 32768;
constexpr std::size_t kSerialTransmitCapacity = 8192;
constexpr std::size_t kReceiveCapacity = 16384;  // a paste is read in pieces of this size
constexpr std::int64_t kMaxOutputAgeNs = 5'000'000;
constexpr std::size_t kAgeCheckCalls = 64;  // see FlushIfDue
constexpr int kWaitSliceMs = 55;     // a wait looks at SIGHUP and DCD again this often
constexpr int kCloseFlushMs = 500;   // how long Deinitialise tries to get buffered output out
// A telnet client answers within a round trip; a client that never answers (a raw TCP
// connection, or one that agreed with the BBS before) holds the door up no longer than this.
constexpr int kWindowSizeWaitMs = 1000;
constexpr std::int64_t kStallNs = std::int64_t{kGiveUpSeconds} * 1'000'000'000;
enum class Binding { kStdio, kDescriptor, kDevice };
struct Setting {
  Binding binding = Binding::kStdio;
  int fd = -1;
  std::string path;
  bool telnet = false;
  bool hosted = false;  // "+bbs": the BBS negotiated telnet with the client already
  bool utf8 = false;
  bool cp437 = false;   // "+cp437": the caller's terminal shows code page 437, asked for
};
struct End {  // one direction's descriptor
  int fd = -1;
  int flags = 0;        // its file status flags as found (O_NONBLOCK added when io is our own)
  bool socket = false;
  bool tty = false;
  int io = -1;          // where reads and writes go: fd, or our own non-blocking open of it
};
struct SavedTty {
  int fd = -1;
  termios settings{};
};
struct Driver {
  bool open = false;
  std::uint16_t port = 0;
  Binding binding = Binding::kStdio;
  bool telnet = false;
  bool utf8 = false;            // the caller's terminal speaks UTF-8, not code page 437
  bool charsetGiven = false;    // the setting said +utf8 or +cp437
  bool ownsDescriptor = false;  // a device path we opened ourselves
  bool modemLines = false;      // a serial port: DCD is the carrier, DTR and break are real
  End in;
  End out;
  std::array<SavedTty, 2> savedTtys{};
  int savedTtyCount = 0;

  bool lost = false;        // the other side is gone, or we hung up
  bool inputEnded = false;  // nothing more can be read
  bool hungUp = false;      // our side was shut down by SetDtr(false)
  bool dcd = true;          // carrier detect as last read from the modem lines
  bool lookDue = true;      // Status is to poll the line (see Status)
  bool gaveUp = false;      // the line took no output for kStallNs and was given up

  std::array<std::uint8_t, kTransmitCapacity> tx{};
  std::size_t txCapacity = kTransmitCapacity;  // how much of tx the line uses
  std::size_t txHead = 0;
  std::size_t txEnd = 0;
  std::int64_t flushDueNs = 0;  // when buffered output must go out at the latest
  std::size_t callsSinceAgeCheck = 0;

  std::array<std::uint8_t, kReceiveCapacity> rx{};
  std::size_t rxHead = 0;
  std::size_t rxEnd = 0;
  std::uint64_t received = 0;  // bytes put into rx since the line opened
  std::uint64_t taken = 0;     // bytes given out by Receive
  std::uint64_t receivedWhileSending = 0;  // received when output was last seen on its way
  line::TelnetDecoder decoder;
  std::int64_t openedNs = 0;  // on the monotonic clock, for the wait for the window size
  line::Utf8Encoder utf8Out;
  line::Utf8Decoder utf8In;

  std::int64_t bytesWritten = 0;  // to the line since it was opened
  std::int64_t emptySeenAt = -1;  // bytesWritten when the kernel's queue was last seen empty
  std::uint64_t writeCalls = 0;
  std::string openProblem;      // why the last Initialise failed
};

extern Driver driver;

// The setting: FOSSIL_COM<n> parsed into a binding.
std::string SettingValue(std::uint16_t port);
std::optional<Setting> ReadSetting(std::uint16_t port);

// The line's descriptors: opening, raw mode and its restore, our own non-blocking descriptions,
// shutting down, and one read or write that never blocks.
void KeepDtrOnClose(int fd);
void RestoreTtys();
std::string OpenLine(const Setting& setting);
void CloseOwnDescriptions();
void ShutDownLine();
bool WouldBlock(int error);
ssize_t WriteToLine(const std::uint8_t* bytes, std::size_t count);
ssize_t ReadFromLine(std::uint8_t* bytes, std::size_t count);
std::size_t KernelQueued();
bool KernelQueueEmpty();

// The buffers: what waits to go out and what came in; no I/O of their own.
std::size_t TxPending();
std::size_t RxPending();
std::size_t RxLimit();
void DropOutput();
void StoreByte(std::uint8_t b);
void QueueCommand(const std::uint8_t* bytes, std::size_t count);
void FlushIfDue();
std::uint8_t TakeReceived();
void NoteOutputOnItsWay();  // everything received so far came before the output now on its way leaves
bool Buffer(std::uint8_t b);
void BufferPlain(const std::uint8_t* bytes, std::size_t count);

// The driver: its clock, the open port, one write of the buffered output, all of it out.
bool IsOpenPort(std::uint16_t port);
std::int64_t NowNs();
void FlushOnce();
void PushAll();

}  // namespace platform::fossil
