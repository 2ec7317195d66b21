// Colours, cursor moves and clears on both screens.  The local screen changes at once; the
// caller gets the codes of its emulation only when they change what its terminal shows.
// Where plain text stands in for a code (line ends, spaces, backspaces) it goes through the
// text device, so that both screens move together.
#include "kit/terminal/screen_output.h"

#include <algorithm>
#include <string>

#include "kit/console/status_line.h"
#include "kit/session/bbs_files.h"
#include "kit/session/run.h"
#include "kit/session/system_log.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"
#include "kit/util/control_codes.h"
#include "kit/util/text.h"
#include "platform/dos_file.h"
#include "platform/program.h"
#include "platform/screen.h"

namespace kit {

ScreenOutputState& screenOutput = theRun.underWay.screenOutput;

namespace {

constexpr int kHiddenPage = 10;
constexpr int kHeaderSize = 8;

bool Avatar() { return session.AvatarEnabled; }
bool Ansi() { return session.AnsiEnabled && !session.AvatarEnabled; }

std::string AvatarAttributeCode(std::uint8_t from, std::uint8_t to) {
  if ((from ^ to) == 0x80 && (to & 0x80) != 0) return "\x16\x02";
  std::string code{'\x16', '\x01', static_cast<char>(to & 0x7F)};
  if ((to & 0x80) != 0) code += "\x16\x02";
  return code;
}

std::string AnsiAttributeCode(std::uint8_t from, std::uint8_t to) {
  const char F = static_cast<char>('0' + AnsiColourMap[to & 7]);
  const char B = static_cast<char>('0' + AnsiColourMap[(to >> 4) & 7]);
  const bool intensityOn = (to & 8) != 0;
  const bool blinkOn = (to & 0x80) != 0;
  bool foreground = ((from ^ to) & 0x07) != 0;
  bool background = ((from ^ to) & 0x70) != 0;
  bool intensity = ((from ^ to) & 0x08) != 0;
  bool blink = ((from ^ to) & 0x80) != 0;
  std::string list;
  // There is no code that turns intensity or blink off alone: reset, then add what is wanted.
  if ((intensity && !intensityOn) || (blink && !blinkOn)) {
    list = "0;";
    foreground = F != '7';
    background = true;
    intensity = intensityOn;
    blink = blinkOn;
  }
  // A code that sets a colour names the background too, black included: a terminal whose
  // own background is light would otherwise show white text on white.
  if (foreground) background = true;
  if (intensity && intensityOn) list += "1;";
  if (blink && blinkOn) list += "5;";
  if (foreground) list += {'3', F, ';'};
  if (background) list += {'4', B, ';'};
  if (!list.empty()) list.pop_back();
  return std::string{kEsc, '['} + list + "m";
}

void AfterColourChange() {
  if (session.KitStarted && (Avatar() || session.AnsiEnabled)) SyncAttribute();
}

std::string AnsiMove(int fromX, int fromY, int x, int y) {
  const std::string row = std::to_string(y);
  const std::string column = std::to_string(x);
  const std::string csi{kEsc, '['};
  std::string best = csi + row + ";" + column + "H";
  auto consider = [&best](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  if (x == 1) consider(csi + row + "H");
  if (y == 1) consider(csi + ";" + column + "H");
  if (x == 1 && y == 1) consider(csi + "H");
  if (x == fromX) {
    consider(y < fromY ? csi + std::to_string(fromY - y) + "A" : csi + std::to_string(y - fromY) + "B");
  }
  if (y == fromY) {
    consider(x < fromX ? csi + std::to_string(fromX - x) + "D" : csi + std::to_string(x - fromX) + "C");
  }
  return best;
}

std::string AvatarMove(int fromX, int fromY, int x, int y) {
  if (x == fromX && y == fromY + 1) return "\x16\x04";
  if (x == fromX && y == fromY - 1) return "\x16\x03";
  if (y == fromY && x == fromX + 1) return "\x16\x06";
  if (y == fromY && x == fromX - 1) return "\x16\x05";
  return {'\x16', '\x08', static_cast<char>(y), static_cast<char>(x)};
}

// Plain text moves the cursor with line ends, spaces and backspaces; it cannot go up.  Each
// loop stops when a write no longer moves the cursor (a line end on the last row scrolls).
void PlainMove(int x, int y) {
  for (int before = 0; CursorRow() < y && CursorRow() != before;) {
    before = CursorRow();
    StandardWrite("\r\n");
  }
  for (int before = 0; CursorColumn() < x && CursorColumn() != before;) {
    before = CursorColumn();
    StandardWrite(" ");
  }
  for (int before = 0; CursorColumn() > x && CursorColumn() != before;) {
    before = CursorColumn();
    StandardWrite("\b");
  }
}

std::string NodeMessagePath() {
  const std::string dir = session.config.Get(ConfigRecord::semaphoreDir);
  return (dir.empty() ? session.BbsSystemDir : WithBackslash(dir)) + "NODE" +
         NumberText(session.NodeNumber) + ".RA";
}

// Every byte of the message through the text device, so that its codes act; byte 1 waits
// for Enter instead.
void ShowNodeMessageLines(platform::TextReader& file) {
  while (std::optional<std::string> line = file.ReadLine()) {
    for (char c : *line) {
      if (c == '\x01') {
        WaitForKeyIn("\r");
      } else {
        StandardWrite(std::string_view(&c, 1));
      }
    }
    StandardWrite("\r\n");
  }
}

}  // namespace

bool StatusLineShown() { return session.exitInfo.Get(ExitInfoRecord::statusPage) < kHiddenPage; }

std::uint8_t LocalAttribute() { return platform::console::Attribute(); }
void SetLocalAttribute(std::uint8_t attribute) { platform::console::SetAttribute(attribute); }

void SetForeground(std::uint8_t colour) {
  const std::uint8_t c = colour <= 15 ? colour : static_cast<std::uint8_t>((colour & 0x0F) | 0x80);
  SetLocalAttribute(static_cast<std::uint8_t>((LocalAttribute() & 0x70) | c));
  AfterColourChange();
}

void SetBackground(std::uint8_t colour) {
  SetLocalAttribute(static_cast<std::uint8_t>((LocalAttribute() & 0x8F) | ((colour & 7) << 4)));
  AfterColourChange();
}

void SetLowIntensity() {
  SetLocalAttribute(static_cast<std::uint8_t>(LocalAttribute() & ~8));
  AfterColourChange();
}

void SetHighIntensity() {
  SetLocalAttribute(static_cast<std::uint8_t>(LocalAttribute() | 8));
  AfterColourChange();
}

void SyncAttribute() {
  const std::uint8_t wanted = LocalAttribute();
  const std::uint8_t shown = screenOutput.RemoteAttribute;
  if (shown == wanted) return;
  if (Avatar()) {
    screenOutput.InsertMode = false;
    SendText(AvatarAttributeCode(shown, wanted));
  } else if (session.AnsiEnabled) {
    SendText(AnsiAttributeCode(shown, wanted));
  } else {
    return;
  }
  screenOutput.RemoteAttribute = wanted;
}

void MoveCursor(int column, int row) {
  if (!session.KitStarted) {
    platform::console::GotoXY(column, row);
    return;
  }
  const int x = std::min(column, 80);
  const int y = std::min(row, StatusLineShown() ? 23 : 25);
  const int fromX = CursorColumn();
  const int fromY = CursorRow();
  if (x == fromX && y == fromY) return;
  if (Avatar()) {
    screenOutput.InsertMode = false;
    SendText(AvatarMove(fromX, fromY, x, y));
  } else if (session.AnsiEnabled) {
    SendText(AnsiMove(fromX, fromY, x, y));
  } else {
    PlainMove(x, y);
    return;
  }
  platform::console::GotoXY(x, y);
}

void ClearScreen() {
  if (!session.KitStarted) {
    platform::console::ClearWindow();
    return;
  }
  StandardWrite("");
  StandardWrite(":\b \b");
  SetLocalAttribute(3);
  screenOutput.RemoteAttribute = 3;
  platform::console::ClearWindow();
  if (Ansi()) {
    SendText("\x1b[0;36;40m\x1b[2J\x1b[H");
  } else {
    screenOutput.InsertMode = false;
    SendText("\x16\x01\x03\x0c");
  }
  ShowNodeMessage();
}

void ClearToEndOfLine() {
  platform::console::ClearToEndOfLine();
  if (!session.KitStarted) return;
  if (Avatar()) {
    screenOutput.InsertMode = false;
    SendText("\x16\x07");
  } else if (session.AnsiEnabled) {
    SendText("\x1b[K");
  } else if (CursorColumn() < 80) {
    StandardWrite(std::string(static_cast<std::size_t>(80 - CursorColumn()), ' '));
  }
}

void RepeatCharacter(char c, int count) {
  count = std::clamp(count, 0, 255);
  if (Avatar() && count >= 3) {
    StandardWrite(std::string{'\x19', c, static_cast<char>(count)});
  } else if (count > 0) {
    StandardWrite(std::string(static_cast<std::size_t>(count), c));
  }
}

int CursorColumn() { return platform::console::WhereX(); }
int CursorRow() { return platform::console::WhereY(); }

ScreenSave SaveScreenArea(int column, int row, int width, int height) {
  width = std::clamp(width, 0, 80);
  height = std::clamp(height, 0, 25);
  ScreenSave block(static_cast<std::size_t>(kHeaderSize + width * height * 2));
  block[0] = static_cast<std::uint8_t>(column);
  block[1] = static_cast<std::uint8_t>(row);
  block[2] = static_cast<std::uint8_t>(CursorColumn());
  block[3] = static_cast<std::uint8_t>(CursorRow());
  block[4] = static_cast<std::uint8_t>(width);
  block[5] = static_cast<std::uint8_t>(height);
  block[6] = screenOutput.RemoteAttribute;
  block[7] = session.exitInfo.Get(ExitInfoRecord::statusPage);
  const platform::ScreenCells& cells = platform::ScreenMemory();
  std::size_t at = kHeaderSize;
  for (int r = row; r < row + height; ++r) {
    for (int c = column; c < column + width; ++c, at += 2) {
      // Cells outside the screen are kept as blanks, so the block keeps its shape.
      const bool inside = r >= 1 && r <= platform::kScreenRows && c >= 1 && c <= platform::kScreenColumns;
      const platform::Cell cell =
          inside ? cells[(r - 1) * platform::kScreenColumns + (c - 1)] : platform::Cell{};
      block[at] = cell.character;
      block[at + 1] = cell.attribute;
    }
  }
  return block;
}

void RestoreScreenArea(ScreenSave block) {
  if (block.size() < kHeaderSize) return;
  const int column = block[0], row = block[1], width = block[4], height = block[5];
  if (block.size() < static_cast<std::size_t>(kHeaderSize + width * height * 2)) return;
  platform::console::GotoXY(block[2], block[3]);
  SetLocalAttribute(block[6]);
  screenOutput.RemoteAttribute = block[6];
  platform::ScreenCells& cells = platform::ScreenMemory();
  std::size_t at = kHeaderSize;
  for (int r = row; r < row + height; ++r) {
    for (int c = column; c < column + width; ++c, at += 2) {
      if (r < 1 || r > platform::kScreenRows || c < 1 || c > platform::kScreenColumns) continue;
      cells[(r - 1) * platform::kScreenColumns + (c - 1)] = platform::Cell{block[at], block[at + 1]};
    }
  }
  platform::ScreenChanged();
  if (width + height == 105) ShowStatusPage(block[7], true);
}

void ShowNodeMessage() {
  if (!session.config.Get(ConfigRecord::multiLine) || screenOutput.showingNodeMessage) return;
  const std::string path = NodeMessagePath();
  platform::TextReader file;
  bool notRegular = false;
  if (const int err = file.OpenRegular(path, &notRegular)) {
    // Other nodes write into the directory of node messages.  A FIFO or a device there would
    // hold the door in its open, and another user's link would show its target: neither is a
    // message, and it goes, so that the next clear does not meet it again.
    if (err != platform::dos_error::kAccessDenied || (!notRegular && !platform::IsSymbolicLink(path))) return;
    if (screenOutput.nodeMessageRefused) return;
    const bool removed = platform::DeleteFile(path) == 0;
    screenOutput.nodeMessageRefused = !removed;
    WriteLogLine("Node message " + platform::HostPath(path) + " not shown: " +
                 (notRegular ? "it is not a regular file" : "it is a symbolic link that is not followed") +
                 (removed ? "; removed" : "; left in place"));
    return;
  }
  // A clear-screen code in the message would find the file again, and again.
  screenOutput.showingNodeMessage = true;
  ShowNodeMessageLines(file);
  file.Close();
  // A file that cannot be deleted must not be shown again by the clear below, so the clear
  // runs with the message still marked as showing.
  const bool deleted = platform::DeleteFile(path) == 0;
  if (deleted) screenOutput.showingNodeMessage = false;
  ClearScreen();
  screenOutput.showingNodeMessage = false;
}

void ResetScreenColours() {
  SetLocalAttribute(7);
  screenOutput.RemoteAttribute = 7;
}

}  // namespace kit
