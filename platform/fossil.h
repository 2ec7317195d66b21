// The emulated FOSSIL serial driver: the eight calls and status bits that the kit uses.
//
// Port n (0 for COM1) is bound to a line by the environment variable FOSSIL_COM<n+1>:
// "stdio", "fd:N", a serial device path, each optionally followed by "+telnet" (the door
// negotiates character mode, see line_telnet.h) and "+utf8"
// (code page 437 as UTF-8 on the line, see line_utf8.h) or "+cp437" (code page 437 as it is,
// as without a flag, but said outright, so that the terminal is not asked); unset means
// /dev/ttyS<n>.  Port 65535 (a drop file's COM0) is bound by FOSSIL_COM0, "stdio" when unset.
// Transmitted bytes collect in the driver's own buffer and go out in large writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct pollfd;

namespace platform::fossil {

constexpr std::uint16_t kDriverSignature = 0x1954;  // answer of Initialise for a working line
constexpr std::uint16_t kCarrierDetect = 0x0080;
constexpr std::uint16_t kDataWaiting = 0x0100;
constexpr std::uint16_t kOutputEmpty = 0x4000;

std::uint16_t Initialise(std::uint16_t port);        // 04h: kDriverSignature when the line opens
void Deinitialise(std::uint16_t port);               // 05h: flushes and releases the line
std::uint16_t Status(std::uint16_t port);            // 03h: line status (high) and modem status (low)
void Transmit(std::uint16_t port, std::uint8_t b);   // 01h: into the transmit buffer, waits for room
void TransmitRun(std::uint16_t port, std::string_view run);  // 01h for each byte, in one call
std::uint8_t Receive(std::uint16_t port);            // 02h: waits for a byte; 0 once the line is gone
void PurgeOutput(std::uint16_t port);                // 09h: drops unsent output
void SendBreak(std::uint16_t port, bool on);         // 1Ah: a real break on a serial port only
void SetDtr(std::uint16_t port, bool on);            // 06h: lowering DTR off a serial port hangs up

// The order of the caller's bytes and the door's output, for the end of a display: bytes that
// reached the driver while output was still on its way (queued, or not yet taken by the line)
// came before the output's last byte left and may be dropped; later ones are the next
// prompt's.  EarlyInputWaiting tells whether the next byte that Receive gives out is such a
// byte; DropEarlyInput drops those that are waiting.
bool EarlyInputWaiting(std::uint16_t port);
void DropEarlyInput(std::uint16_t port);

// Why the last Initialise failed, for the sysop: the setting, the line and what is wrong.
const std::string& OpenProblem();

// The setting that names the line of a port (FOSSIL_COM0 for a drop file's COM0), and the line
// it stands for when unset.
std::string SettingName(std::uint16_t port);
std::string DefaultLine(std::uint16_t port);

// A wait for the line to take output keeps one of these.  OutputStalled is true once output
// waits and none has left for kGiveUpSeconds: the line is then given up, its output dropped and
// the carrier lost, as for a caller who hung up.  A full transmit buffer waits the same way.
// GaveUpOnOutput tells that this happened to the open line.
constexpr int kGiveUpSeconds = 10;  // a stalled link or a paused terminal gets a while to recover
struct OutputProgress {
  bool watching = false;
  std::int64_t mostLeft = 0;  // the most output seen to have left the line
  std::int64_t sinceNs = 0;   // when that was
};
bool OutputStalled(std::uint16_t port, OutputProgress& progress);
bool GaveUpOnOutput();

// For the platform's waiting: what to poll for the open line, and pushing buffered output out.
int PollDescriptor();        // descriptor to poll for input; -1 when no line is open, it is gone
                             // or received bytes wait in the buffer (they are taken first)
bool OutputPending();        // bytes are left in the transmit buffer
// Adds to fds[count...] what a wait on the line polls for: input on the input descriptor, and
// room on the output descriptor while output is pending (at most two entries); the new count.
int AddLineWait(pollfd* fds, int count);
void FlushTransmitBuffer();  // writes what the line takes now without blocking
void TakeWaitingInput();     // moves what the line holds into an empty receive buffer, not waiting
bool LineIsStdio();          // the open line is standard input and output
bool BindsStdio(std::uint16_t port);  // the port's setting puts its line on stdin and stdout
int LineDescriptor();        // the line's descriptor for a child program to inherit, -1 if none
                             // (stdio: 0; a device path: -1, the child opens the device itself)
// The rows of the caller's window as a telnet client reported them, 0 when unknown or not a
// telnet line.  The first call may wait, at most about a second after the line opened, for a
// client that has not answered yet.
std::uint16_t WindowRows();
std::uint16_t WindowColumns();  // as WindowRows reported them, without waiting

// The character set of the open line: whether its setting names one (+utf8, +cp437), whether
// it is served as UTF-8, and switching that once the terminal has been asked.
bool CharacterSetGiven();
bool ServesUtf8();
void ServeAsUtf8(bool on);

// For tests and the bench: a fresh start, and how often it wrote.  The driver's clock is the
// platform's monotonic clock (clock.h).
void ResetForTest();                        // releases the open line and forgets everything
std::uint64_t LineWriteCalls();             // write calls made to the line since Initialise

}  // namespace platform::fossil
