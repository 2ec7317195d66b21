// The caller's line through the FOSSIL driver: a thin layer that tests for "no port" first.
#include "kit/terminal/serial_link.h"

#include "kit/session/bbs_files.h"
#include "kit/session/exit_codes.h"
#include "kit/session/run.h"
#include "kit/session/system_log.h"
#include "kit/terminal/text_device.h"
#include "kit/util/text.h"
#include "platform/fossil.h"
#include "platform/program.h"
#include "platform/wait.h"

namespace kit {
namespace {

LinkState& link = theRun.link;

bool NoPort() { return link.port == kNoFossilPort; }

// Once per line: the driver has given the line up because the caller stopped taking output.
void LogIfGivenUp() {
  if (link.giveUpLogged || !platform::fossil::GaveUpOnOutput()) return;
  link.giveUpLogged = true;
  const std::string seconds = NumberText(platform::fossil::kGiveUpSeconds);
  WriteLogLine("Caller stopped reading: output dropped after " + seconds + " seconds without progress.");
}

}  // namespace

void SetFossilPort(std::uint16_t port) { link.port = port; }
std::uint16_t FossilPort() { return link.port; }

// Opens the line; "" when it opened, else what is wrong with it, for the start-up's message.
std::string TryOpenFossil() {
  if (NoPort()) return {};
  link.giveUpLogged = false;
  link.putBack.clear();
  link.putBackAt = 0;
  if (platform::fossil::Initialise(link.port) == platform::fossil::kDriverSignature) return {};
  link.port = kNoFossilPort;
  const std::string& problem = platform::fossil::OpenProblem();
  return problem.empty() ? std::string("the line does not open") : problem;
}

// A line that does not open ends the run with the driver's message and what is wrong with the
// line, for the sysop on the local screen (or standard error) and in the log.
void OpenFossil() {
  const std::string why = TryOpenFossil();
  if (why.empty()) return;
  const std::string problem = "The caller's line cannot be used: " + why;
  StandardWriteLine("Unable to initialize fossil driver!!");
  StandardWriteLine(problem);
  platform::EchoEndingLine("Unable to initialize fossil driver!!");
  platform::EchoEndingLine(problem);
  WriteLogLine(problem);
  StandardWrite("\a\a\a");
  platform::Halt(exit_code::kLineUnusable);
}

void CloseFossil() {
  if (!NoPort()) platform::fossil::Deinitialise(link.port);
}

std::uint16_t LineStatus() { return NoPort() ? 0 : platform::fossil::Status(link.port); }

void SendByte(std::uint8_t b) {
  if ((LineStatus() & platform::fossil::kCarrierDetect) == 0) return;
  if (session.LocalMode) return;
  platform::fossil::Transmit(link.port, b);
  LogIfGivenUp();
}

// The whole text goes to the driver at once; the carrier is looked at once for it (the driver
// drops what comes after a loss of its own accord).
void SendText(std::string_view text) {
  if (text.empty() || (LineStatus() & platform::fossil::kCarrierDetect) == 0) return;
  if (session.LocalMode) return;
  platform::fossil::TransmitRun(link.port, text);
  LogIfGivenUp();
}

std::uint8_t ReceiveByte() {
  if (link.putBackAt < link.putBack.size()) {
    const auto b = static_cast<std::uint8_t>(link.putBack[link.putBackAt++]);
    if (link.putBackAt == link.putBack.size()) {
      link.putBack.clear();
      link.putBackAt = 0;
    }
    return b;
  }
  return NoPort() ? 0 : platform::fossil::Receive(link.port);
}

bool ByteWaiting() { return link.putBackAt < link.putBack.size() || (LineStatus() & platform::fossil::kDataWaiting) != 0; }

void PutBackReceived(std::string_view bytes) {
  if (NoPort()) return;
  link.putBack.erase(0, link.putBackAt);
  link.putBackAt = 0;
  link.putBack.insert(0, bytes);
}

bool CarrierPresent() { return (LineStatus() & platform::fossil::kCarrierDetect) != 0; }

bool EarlyCallerByteWaiting() { return !NoPort() && platform::fossil::EarlyInputWaiting(link.port); }

void DropEarlyCallerInput() {
  if (!NoPort()) platform::fossil::DropEarlyInput(link.port);
}

bool OutputDrain::Pending() {
  if (NoPort()) return false;
  constexpr std::uint16_t kMask = platform::fossil::kOutputEmpty | platform::fossil::kCarrierDetect;
  if ((LineStatus() & kMask) != platform::fossil::kCarrierDetect) return false;
  if (platform::fossil::OutputStalled(link.port, progress_)) {
    LogIfGivenUp();
    return false;
  }
  return true;
}

void OutputDrain::Wait() { platform::WaitWhileDraining(attempt_++); }

// Waits while the carrier is there and output is left.  A request to end the door also ends
// the wait.
void WaitOutputDrained() {
  OutputDrain drain;
  while (drain.Pending()) {
    if (platform::TerminationRequested()) return;
    drain.Wait();
  }
}

void PushLineOutput() {
  if (!NoPort()) platform::fossil::FlushTransmitBuffer();
}

void PurgeOutput() {
  if (NoPort()) return;
  platform::fossil::PurgeOutput(link.port);
  if (session.modem.Get(ModemRecord::sendBreak)) {
    platform::fossil::SendBreak(link.port, true);
    platform::DelayMs(250);
    platform::fossil::SendBreak(link.port, false);
    platform::DelayMs(250);
  }
}

void SetDtr(bool on) {
  if (!NoPort()) platform::fossil::SetDtr(link.port, on);
}

}  // namespace kit
