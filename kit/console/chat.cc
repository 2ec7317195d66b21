// The sysop's chat.  It runs as a hot-key handler, so hot keys stay off while it lasts: Alt-C
// typed during the chat arrives as an ordinary extended key, and ends it.  Everything the
// door had under way (its screen on both sides, keys not yet read, a code half through the
// text device) is put aside at the start and given back at the end.
#include "kit/console/chat.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "kit/console/status_line.h"
#include "kit/console/watch.h"
#include "kit/session/bbs_files.h"
#include "kit/session/language.h"
#include "kit/session/run.h"
#include "kit/session/system_log.h"
#include "kit/terminal/code_expander.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/local_screen.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"
#include "kit/util/control_codes.h"
#include "platform/console_socket.h"
#include "platform/screen.h"
#include "platform/wait.h"

namespace kit {

ChatState& chat = theRun.chat;

namespace {

constexpr std::uint16_t kPromptChatStart = 69, kPromptChatEnd = 71;
constexpr std::uint8_t kScanAltC = 0x2E, kScanDel = 0x53;
constexpr std::uint16_t kEndPauseMs = 1000;  // the caller reads the closing prompt
constexpr unsigned kIdleWaitMs = 750;
// Ends an escape sequence that the caller's terminal is inside, as a colour code: the clear
// that follows sets the colours anew, whatever the sequence had of its numbers.
constexpr char kEndSequence = 'm';

constexpr char kStartedLine[] = "Sysop chat started.";
constexpr char kEndedLine[] = "Sysop chat ended.";

void SetColour(std::uint8_t attribute) {
  SetLocalAttribute(attribute);
  SyncAttribute();
}

// Typed text goes out as it is: the code character is doubled, so the expander shows one.
void WriteTyped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == kCodeCharacter) out += c;
  }
  StandardWrite(out);
}

// One side of the chat and the line it is typing, which stays its own until Enter or a wrap.
struct Side {
  std::uint8_t colour;
  std::string line;
};

// Both sides on one screen.  Each line belongs to one side: when the other side types while a
// line is begun, a new line starts and the typing side's own unfinished line is shown again
// there, so that it can go on with it and take it back.
struct ChatScreen {
  Side sysop{kChatSysopColour, {}};
  Side caller{kChatCallerColour, {}};
  const Side* shown = nullptr;  // whose line the cursor is on

  void Take(Side& side) {
    if (shown == &side) return;
    if (CursorColumn() > 1) StandardWrite("\r\n");
    SetColour(side.colour);
    WriteTyped(side.line);
    shown = &side;
  }

  void Type(Side& side, char c) {
    Take(side);
    if (side.line.size() >= static_cast<std::size_t>(kChatLineWidth)) {
      if (c == ' ') {  // a space at the edge only ends the line
        EndLine(side);
        return;
      }
      Wrap(side);
    }
    side.line += c;
    WriteTyped(std::string_view(&c, 1));
  }

  // The line is full: its last word, when it has one, moves down to begin the next line.
  void Wrap(Side& side) {
    const std::size_t space = side.line.rfind(' ');
    const std::string word = space == std::string::npos ? "" : side.line.substr(space + 1);
    std::string erase;
    for (std::size_t i = 0; i < word.size(); ++i) erase += "\b \b";
    StandardWrite(erase + "\r\n");
    side.line = word;
    WriteTyped(word);
  }

  void EndLine(Side& side) {
    Take(side);
    StandardWrite("\r\n");
    side.line.clear();
  }

  void Rubout(Side& side) {
    Take(side);
    if (side.line.empty()) return;
    side.line.pop_back();
    StandardWrite("\b \b");
  }
};

bool SysopKeyboardThere() { return platform::ViewActive() || platform::console_socket::Attached(); }

// Keys until the sysop ends the chat: local keys are the sysop's, the line's the caller's.
void Converse(ChatScreen& screen) {
  for (;;) {
    if (!KeyAvailable()) {
      if (!SysopKeyboardThere()) return;
      // Caller bytes already in the driver (behind a sequence that made no key) wake no poll.
      if (keyboard.MultitaskerPresent && !ByteWaiting()) platform::WaitForInput(kIdleWaitMs);
      continue;
    }
    const std::uint8_t code = ReadKeyWait();
    const bool fromSysop = keyboard.LastKeyLocal;
    Side& side = fromSysop ? screen.sysop : screen.caller;
    if (code == 0) {
      const std::uint8_t scan = ReadKeyWait();
      if (fromSysop && scan == kScanAltC) return;
      if (scan == kScanDel) screen.Rubout(side);  // a caller's DEL arrives as the Del key
    } else if (fromSysop && code == kEsc) {
      return;
    } else if (code == kBackspace) {
      screen.Rubout(side);
    } else if (code == kEnter) {
      screen.EndLine(side);
    } else if (code >= ' ' && code != kDel) {
      screen.Type(side, static_cast<char>(code));
    }
  }
}

// What the door had under way when the chat began: the screen, and the run as it was, from
// which the keys typed before the chat, the text half through the text device, the insert
// mode and the watch's counting are given back.
struct PutAside {
  ScreenSave screen;
  std::uint8_t localColour = 7;
  Run::UnderWay underWay;
};

void PutAsideForChat(PutAside& aside) {
  aside.screen = SaveScreenArea(1, 1, 80, 25);
  aside.localColour = LocalAttribute();
  aside.underWay = theRun.underWay;
  keyboard.LocalKeyBuffer.clear();
  keyboard.RemoteKeyBuffer.clear();
  keyboard.RemotePairPending = false;
  // A code half through the text device waits for the rest of the door's output.
  localScreen.AvatarPending.Assign("");
  localScreen.EscapeActive = false;
  codeExpander = CodeExpanderState{};
  screenOutput.InsertMode = false;
  // An escape sequence has gone to the caller as it came: its terminal is inside it too.
  if (aside.underWay.localScreen.EscapeActive) SendText(std::string_view(&kEndSequence, 1));
  SetTimeFrozen(true);
  watch.IdleCounting = false;
}

// The start of the escape sequence that the caller's terminal was made to end, so that the
// rest of it, still to come from the door, completes it.  A number cut in two stays whole, since a
// leading zero changes nothing.
std::string OpenSequence(const LocalScreenState& s) {
  std::string text = "\x1b[";
  const int count = std::min(s.ParamCount, kMaxEscapeParams);
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ';';
    text += std::to_string(s.EscapeParams[static_cast<std::size_t>(i)]);
  }
  return text;
}

void GiveBackKeys(PutAside& aside) {
  keyboard.LocalKeyBuffer = std::move(aside.underWay.keyboard.LocalKeyBuffer);
  keyboard.RemoteKeyBuffer = std::move(aside.underWay.keyboard.RemoteKeyBuffer);
  keyboard.RemotePairPending = aside.underWay.keyboard.RemotePairPending;
}

// A cell that a cleared screen does not show already.
bool Visible(const platform::Cell& cell) {
  const bool blank = cell.character == ' ' || cell.character == 0 || cell.character == 255;
  return !blank || (cell.attribute & 0x70) != 0;
}

// The caller's terminal gets the local screen's text window again, cells with their colours,
// and the cursor and colour where the local screen has them; the local screen stays as it is.
void RedrawCallerScreen() {
  ScreenSave local = SaveScreenArea(1, 1, 80, 25);
  const platform::ScreenCells cells = platform::ScreenMemory();
  const std::uint8_t localColour = LocalAttribute();
  const std::uint8_t remoteColour = screenOutput.RemoteAttribute;
  const int column = CursorColumn(), row = CursorRow();
  const bool plain = !session.AvatarEnabled && !session.AnsiEnabled;
  const int rows = StatusLineShown() ? 23 : 25;
  ClearScreen();
  for (int r = 1; r <= rows; ++r) {
    // A plain terminal wraps after column 80 by itself, and a last row written to its end
    // may scroll the screen.
    const int width = plain || r == rows ? platform::kScreenColumns - 1 : platform::kScreenColumns;
    const platform::Cell* cellsOfRow = &cells[static_cast<std::size_t>((r - 1) * platform::kScreenColumns)];
    int last = width;
    while (last > 0 && !Visible(cellsOfRow[last - 1])) --last;
    if (last == 0) continue;
    MoveCursor(1, r);
    std::string run;
    for (int c = 0; c < last; ++c) {
      const platform::Cell& cell = cellsOfRow[c];
      if (!plain && cell.attribute != screenOutput.RemoteAttribute) {
        SendText(std::exchange(run, {}));
        SetColour(cell.attribute);
      }
      // A control character's glyph would move the caller's cursor, or not, by its own rule.
      run += cell.character < ' ' || cell.character == kDel ? ' ' : static_cast<char>(cell.character);
    }
    SendText(run);
    // The local cursor follows the caller's, for the moves that are worked out from it.
    platform::console::GotoXY(std::min(last + 1, platform::kScreenColumns), r);
  }
  MoveCursor(column, row);
  SetColour(remoteColour);
  RestoreScreenArea(std::move(local));
  SetLocalAttribute(localColour);
}

void GiveBack(PutAside& aside) {
  RestoreScreenArea(std::move(aside.screen));
  SetLocalAttribute(aside.localColour);
  RedrawCallerScreen();
  localScreen = aside.underWay.localScreen;
  codeExpander = aside.underWay.codeExpander;
  if (localScreen.EscapeActive) SendText(OpenSequence(localScreen));
  const bool insertMode = aside.underWay.screenOutput.InsertMode;
  if (insertMode && session.AvatarEnabled) SendText("\x16\x09");
  screenOutput.InsertMode = insertMode;
  ResetIdleCounters();
  watch.IdleCounting = aside.underWay.watch.IdleCounting;
  SetTimeFrozen(aside.underWay.watch.TimeFrozen);
}

}  // namespace

void SysopChat() {
  if (chat.active) return;
  chat.active = true;
  struct Done {
    ~Done() { chat.active = false; }
  } done;
  WriteLogLine(kStartedLine);
  PutAside aside;
  PutAsideForChat(aside);
  session.exitInfo.Set(ExitInfoRecord::wantsChat, false);
  ShowStatusPage(StatusPageOnShow(), true);  // without the chat mark
  ClearScreen();
  SetColour(kChatPromptColour);
  StandardWriteLine(PromptText(kPromptChatStart));
  StandardWrite("\r\n");
  ChatScreen screen;
  Converse(screen);
  if (CursorColumn() > 1) StandardWrite("\r\n");
  SetColour(kChatPromptColour);
  StandardWriteLine(PromptText(kPromptChatEnd));
  // Keys typed from here on are the door's again.
  GiveBackKeys(aside);
  WaitOutputDrained();
  PauseMs(kEndPauseMs);
  GiveBack(aside);
  WriteLogLine(kEndedLine);
}

}  // namespace kit
