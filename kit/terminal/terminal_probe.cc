// The terminal's answers to the door's questions at the start of a call.
#include "kit/terminal/terminal_probe.h"

#include <algorithm>

#include "kit/session/bbs_files.h"
#include "kit/session/run.h"
#include "kit/session/system_log.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/serial_link.h"
#include "kit/util/control_codes.h"
#include "kit/util/text.h"
#include "platform/clock.h"
#include "platform/fossil.h"
#include "platform/line_utf8.h"
#include "platform/program.h"
#include "platform/wait.h"

namespace kit {

TerminalState& terminal = theRun.terminal;

namespace {

constexpr std::size_t kMaxAnswerBytes = 48;  // far above what any terminal's answer needs
constexpr int kMaxNumber = 9999;
constexpr int kDoorColumns = 80;
constexpr int kDoorRows = 24;
constexpr std::size_t kPositionsAsked = 2;

// "£": two bytes in UTF-8, both above the C1 controls, so that no terminal of another
// character set takes them for a control.
constexpr std::string_view kProbe =
    "\r\xC2\xA3\x1b[6n"   // the character, and where the cursor went
    "\r\x1b[K"            // the character erased
    "\x1b[c"              // the terminal's attributes
    "\x1b[999;999H\x1b[6n";  // the far corner: the window's size

// Parameter and intermediate bytes: CTerm's answer carries its version as "1.316".
bool IsInsideByte(std::uint8_t b) { return b >= 0x20 && b <= 0x3F; }
bool IsFinalByte(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// "row;column" in decimal; false for anything else.
bool ParsePosition(std::string_view text, CursorPosition& at) {
  const std::size_t semicolon = text.find(';');
  if (semicolon == std::string_view::npos) return false;
  int values[2] = {0, 0};
  const std::string_view parts[2] = {text.substr(0, semicolon), text.substr(semicolon + 1)};
  for (int i = 0; i < 2; ++i) {
    if (parts[i].empty() || parts[i].size() > 4) return false;
    for (const char c : parts[i]) {
      if (c < '0' || c > '9') return false;
      values[i] = values[i] * 10 + (c - '0');
    }
    if (values[i] < 1 || values[i] > kMaxNumber) return false;
  }
  at = CursorPosition{values[0], values[1]};
  return true;
}

bool NamesUtf8(std::string_view charset) {
  const std::string name = UpCaseAscii(std::string(charset));
  return name == "UTF-8" || name == "UTF8";
}

// What the terminal said, or that it said nothing, for the log.
std::string Findings(const TerminalState& t, std::string_view charsetFrom) {
  std::string line = "The caller's terminal: ";
  if (t.asked && !t.answered) {
    line = "The caller's terminal gave no answer within " + NumberText(ProbeWaitMs()) + " ms: ";
  }
  line += t.utf8 ? "UTF-8" : "code page 437";
  if (!charsetFrom.empty()) line += " (" + std::string(charsetFrom) + ")";
  line += t.cterm ? "; CTerm-type, 127 is Delete" : "; 127 is Backspace";
  if (t.columns > 0 && t.rows > 0) line += "; window " + NumberText(t.columns) + " x " + NumberText(t.rows);
  return line;
}

// Sends the questions and reads the answers until the last position has come or the wait has
// passed.  Bytes of no answer go back to the line for the keys.
void Probe(TerminalState& t, CursorPosition& corner) {
  t.asked = true;
  const std::int64_t deadline = platform::MonotonicNs() + std::int64_t{ProbeWaitMs()} * 1'000'000;
  SendText(kProbe);
  platform::fossil::FlushTransmitBuffer();  // the questions go out now, whatever answers come
  ProbeReplyReader reader;
  while (reader.positions.size() < kPositionsAsked) {
    while (ByteWaiting() && reader.positions.size() < kPositionsAsked) reader.Feed(ReceiveByte());
    if (reader.positions.size() >= kPositionsAsked || !CarrierPresent() || platform::TerminationRequested()) break;
    const std::int64_t left = deadline - platform::MonotonicNs();
    if (left <= 0) break;
    platform::WaitForInput(static_cast<unsigned>((left + 999'999) / 1'000'000));
  }
  reader.Finish();
  t.answered = !reader.positions.empty() || reader.attributesSeen;
  // Written from column 1, the character leaves the cursor in column 2 when it is one glyph.
  t.utf8 = !reader.positions.empty() && reader.positions[0].column == 2;
  // Keys typed while the terminal was asked came before the line decoded UTF-8.
  PutBackReceived(t.utf8 ? platform::line::DecodeUtf8Text(reader.other) : reader.other);
  t.cterm = reader.attributesSeen && IsCtermAttributes(reader.attributes);
  if (reader.positions.size() >= kPositionsAsked) corner = reader.positions[1];
}

}  // namespace

int ProbeWaitMs() {
  const std::string setting = platform::GetEnv("PARLOSIGN_PROBE_MS");
  const std::int32_t ms = TextToNumber(setting);
  return ms >= 1 && ms <= 10000 && Trim(setting) == NumberText(ms) ? ms : kProbeWaitMs;
}

void ProbeReplyReader::Feed(std::uint8_t b) {
  const char c = static_cast<char>(b);
  if (pending_.empty()) {
    if (b == kEsc) {
      pending_ = c;
    } else {
      Keep(std::string_view(&c, 1));
    }
    return;
  }
  if (pending_.size() == 1) {
    if (b == '[') {
      pending_ += c;
      return;
    }
    Keep(pending_);
    pending_.clear();
    Feed(b);
    return;
  }
  if (IsInsideByte(b) && pending_.size() < kMaxAnswerBytes) {
    pending_ += c;
    return;
  }
  if (!IsFinalByte(b)) {  // no answer after all; the byte may start one of its own
    Keep(pending_);
    pending_.clear();
    Feed(b);
    return;
  }
  const std::string_view parameters = std::string_view(pending_).substr(2);
  CursorPosition at;
  if (b == 'R' && ParsePosition(parameters, at)) {
    positions.push_back(at);
  } else if (b == 'c' && !attributesSeen) {
    attributesSeen = true;
    attributes = parameters;
  } else {
    Keep(pending_ + c);
  }
  pending_.clear();
}

void ProbeReplyReader::Finish() {
  Keep(pending_);
  pending_.clear();
}

void ProbeReplyReader::Keep(std::string_view bytes) {
  other.append(bytes.substr(0, kMaxOtherBytes - std::min(other.size(), kMaxOtherBytes)));
}

bool IsCtermAttributes(std::string_view parameters) {
  constexpr std::string_view kCterm = "=67;84;101;114;109";
  return parameters.starts_with(kCterm) &&
         (parameters.size() == kCterm.size() || parameters[kCterm.size()] == ';');
}

std::string_view ProbeText() { return kProbe; }

void AskTheTerminal() {
  terminal = TerminalState{};
  keyboard.DelIsDelete = false;
  if (session.LocalMode || FossilPort() == kNoFossilPort) return;
  CursorPosition corner;
  std::string charsetFrom;
  if (!session.namedCharset.empty()) {
    terminal.utf8 = NamesUtf8(session.namedCharset);
    platform::fossil::ServeAsUtf8(terminal.utf8);
    charsetFrom = "named by the drop file";
  } else if (platform::fossil::CharacterSetGiven()) {
    terminal.utf8 = platform::fossil::ServesUtf8();
    charsetFrom = "set for the line";
  } else if (session.AnsiEnabled || session.AvatarEnabled) {
    Probe(terminal, corner);
    platform::fossil::ServeAsUtf8(terminal.utf8);
    keyboard.DelIsDelete = terminal.cterm;
  }
  // The size: as the telnet client reported it, else as the drop file names it, else the far
  // corner that the terminal reached.
  if (const std::uint16_t rows = platform::fossil::WindowRows(); rows > 0) {
    terminal.rows = rows;
    terminal.columns = platform::fossil::WindowColumns();
  } else if (session.namedRows > 0 || session.namedColumns > 0) {
    terminal.rows = session.namedRows;
    terminal.columns = session.namedColumns;
  } else if (corner.row > 0) {
    terminal.rows = corner.row;
    terminal.columns = corner.column;
  }
  // An RA caller's own screen length stays; a file without one takes the window's.
  const bool lengthGiven = session.dropFileKind == DropFileKind::kRemoteAccess && !session.fromDoor32 &&
                           session.exitInfo.Get(ExitInfoRecord::screenLength) != 0;
  if (terminal.rows > 0 && !lengthGiven) {
    session.exitInfo.Set(ExitInfoRecord::screenLength, static_cast<std::uint16_t>(terminal.rows));
  }
  if (terminal.asked || !charsetFrom.empty()) WriteLogLine(Findings(terminal, charsetFrom));
}

bool WindowTooSmall() {
  return (terminal.columns > 0 && terminal.columns < kDoorColumns) || (terminal.rows > 0 && terminal.rows < kDoorRows);
}

std::string SmallWindowNotice() {
  return "  Your window is " + NumberText(terminal.columns) + " x " + NumberText(terminal.rows) +
         ": this door draws 80 x 24. Please make your window larger.";
}

}  // namespace kit
