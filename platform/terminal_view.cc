// The sysop's view with ncursesw.  StartView only decides whether standard input and output are
// a terminal; curses opens at the first draw, bell or key read, so that nothing reaches a
// terminal that turns out to be the caller's line before StopView.  Drawing compares the screen
// memory with a copy of what was drawn and sends only the differing cells.  At the end, curses
// leaves the alternate screen, so the last screen is printed once more on the normal one.
#include "platform/terminal_view.h"

#include <curses.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/console_socket.h"
#include "platform/cp437.h"
#include "platform/fossil.h"
#include "platform/screen.h"
#include "platform/screen_state.h"
#include "platform/terminal_known.h"

namespace platform {
namespace {


enum class Colours { kNone, kEight, kSixteen };

struct ViewState {
  bool started = false;  // StartView ran
  bool wanted = false;   // standard input and output are a terminal to draw on
  SCREEN* curses = nullptr;
  bool utf8 = false;
  Colours colours = Colours::kNone;
  ScreenCells drawn{};
  bool drawnValid = false;
  int cursorVisibility = -1;
  std::int64_t lastDrawNs = 0;  // on the monotonic clock
  bool endRegistered = false;  // kept by ResetView: atexit runs once per program
};
ViewState view;

constexpr std::int64_t kDrawIntervalNs = 40'000'000;
constexpr int kEscapeDelayMs = 25;
constexpr int kStdin = 0;

// PC colour numbers 0-7 (blue is 1, red is 4) as curses numbers (red is 1, blue is 4).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Keys with no curses code of their own get codes from here; their names are those of the
// terminfo capabilities they stand for.
constexpr int kOwnKeyBase = KEY_MAX + 0x1000;
constexpr const char* kOwnKeyNames[] = {"kLFT5", "kRIT5", "kPRV5", "kNXT5"};
constexpr int kCtrlLeft = kOwnKeyBase + 0, kCtrlRight = kOwnKeyBase + 1;
constexpr int kCtrlPgUp = kOwnKeyBase + 2, kCtrlPgDn = kOwnKeyBase + 3;

// Sequences common terminals send that their terminfo entries may not list (tmux sends
// ESC [1~ and ESC [4~ for Home and End whatever TERM says).
struct TaughtKey {
  const char* sequence;
  int code;
};
constexpr TaughtKey kTaughtKeys[] = {
    {"\033[1~", KEY_HOME},     {"\033[4~", KEY_END},      {"\033[7~", KEY_HOME},
    {"\033[8~", KEY_END},      {"\033[H", KEY_HOME},      {"\033[F", KEY_END},
    {"\033OH", KEY_HOME},      {"\033OF", KEY_END},       {"\033[2~", KEY_IC},
    {"\033[3~", KEY_DC},       {"\033[5~", KEY_PPAGE},    {"\033[6~", KEY_NPAGE},
    {"\033[A", KEY_UP},        {"\033[B", KEY_DOWN},      {"\033[C", KEY_RIGHT},
    {"\033[D", KEY_LEFT},      {"\033OA", KEY_UP},        {"\033OB", KEY_DOWN},
    {"\033OC", KEY_RIGHT},     {"\033OD", KEY_LEFT},      {"\033[Z", KEY_BTAB},
    {"\033OP", KEY_F(1)},      {"\033OQ", KEY_F(2)},      {"\033OR", KEY_F(3)},
    {"\033OS", KEY_F(4)},      {"\033[11~", KEY_F(1)},    {"\033[12~", KEY_F(2)},
    {"\033[13~", KEY_F(3)},    {"\033[14~", KEY_F(4)},    {"\033[15~", KEY_F(5)},
    {"\033[17~", KEY_F(6)},    {"\033[18~", KEY_F(7)},    {"\033[19~", KEY_F(8)},
    {"\033[20~", KEY_F(9)},    {"\033[21~", KEY_F(10)},   {"\033[1;3P", KEY_F(49)},
    {"\033[1;3Q", KEY_F(50)},  {"\033[1;3R", KEY_F(51)},  {"\033[1;3S", KEY_F(52)},
    {"\033[11;3~", KEY_F(49)}, {"\033[12;3~", KEY_F(50)}, {"\033[13;3~", KEY_F(51)},
    {"\033[14;3~", KEY_F(52)}, {"\033[15;3~", KEY_F(53)}, {"\033[17;3~", KEY_F(54)},
    {"\033[18;3~", KEY_F(55)}, {"\033[19;3~", KEY_F(56)}, {"\033[20;3~", KEY_F(57)},
    {"\033[21;3~", KEY_F(58)}, {"\033[1;5D", kCtrlLeft},  {"\033[1;5C", kCtrlRight},
    {"\033Od", kCtrlLeft},     {"\033Oc", kCtrlRight},    {"\033[5;5~", kCtrlPgUp},
    {"\033[6;5~", kCtrlPgDn},
};

const char* KeyName(int code) {
  int own = code - kOwnKeyBase;
  if (own >= 0 && own < static_cast<int>(std::size(kOwnKeyNames))) return kOwnKeyNames[own];
  return keyname(code);
}

void TeachKeys() {
  for (const TaughtKey& key : kTaughtKeys) {
    if (key_defined(key.sequence) == 0) define_key(key.sequence, key.code);
  }
}

bool LocaleIsUtf8() { return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

// Glyphs need a UTF-8 character type; a non-UTF-8 one would also change how the rest of the
// program classifies code-page-437 bytes, so it is never kept.
bool ChooseUtf8Locale() {
  if (std::setlocale(LC_CTYPE, "") != nullptr && LocaleIsUtf8()) return true;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && LocaleIsUtf8()) return true;
  std::setlocale(LC_CTYPE, "C");
  return false;
}

// raw() also stops Ctrl-C from interrupting; the program's own handling of SIGINT should
// still see it, so the signal keys come back on.
void KeepSignalKeys() {
  termios modes{};
  if (tcgetattr(kStdin, &modes) != 0) return;
  modes.c_lflag |= ISIG;
  tcsetattr(kStdin, TCSANOW, &modes);
}

short CursesColour(int pcColour) {
  auto base = kCursesColour[pcColour & 7];
  return static_cast<short>((pcColour & 8) != 0 ? base + 8 : base);
}

// Pairs are numbered so that light grey on black, the PC's usual colours, is pair 0: then 64
// pairs (all that xterm has) hold every 8-colour combination.
int PairOf(int fg, int bg, int foregrounds) { return bg * foregrounds + (fg ^ 7); }

void InitColours() {
  view.colours = Colours::kNone;
  if (!has_colors() || start_color() == ERR) return;
  int foregrounds = COLORS >= 16 && COLOR_PAIRS >= 16 * 8 ? 16 : 8;
  if (COLOR_PAIRS < foregrounds * 8) return;
  view.colours = foregrounds == 16 ? Colours::kSixteen : Colours::kEight;
  assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < foregrounds; ++fg) {
      short pair = static_cast<short>(PairOf(fg, bg, foregrounds));
      if (pair != 0) init_pair(pair, CursesColour(fg), kCursesColour[bg]);
    }
  }
}

bool OpenCurses() {
  view.utf8 = ChooseUtf8Locale();
  view.curses = newterm(nullptr, stdout, stdin);
  if (view.curses == nullptr) {
    view.wanted = false;
    return false;
  }
  set_term(view.curses);
  raw();
  KeepSignalKeys();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(kEscapeDelayMs);
  TeachKeys();
  InitColours();
  def_prog_mode();
  view.drawnValid = false;
  view.cursorVisibility = -1;
  return true;
}

bool EnsureOpen() {
  if (view.curses != nullptr) return true;
  return view.wanted && OpenCurses();
}

struct Look {
  attr_t attributes;
  short pair;
};

// Bright foregrounds are colours 8-15 where the terminal has them, else bold.
Look LookOf(std::uint8_t attribute) {
  int fg = attribute & 15;
  int bg = (attribute >> 4) & 7;
  Look look{(attribute & 0x80) != 0 ? A_BLINK : A_NORMAL, 0};
  switch (view.colours) {
    case Colours::kSixteen:
      look.pair = static_cast<short>(PairOf(fg, bg, 16));
      break;
    case Colours::kEight:
      look.pair = static_cast<short>(PairOf(fg & 7, bg, 8));
      if ((fg & 8) != 0) look.attributes |= A_BOLD;
      break;
    case Colours::kNone:
      if ((fg & 8) != 0) look.attributes |= A_BOLD;
      if (bg != 0) look.attributes |= A_REVERSE;
      break;
  }
  return look;
}

wchar_t GlyphOf(std::uint8_t character) {
  char32_t glyph = cp437::ToUnicode(character);
  if (!view.utf8 && glyph > 126) glyph = '?';
  return static_cast<wchar_t>(glyph);
}

void DrawCell(int row, int column, Cell cell) {
  wchar_t text[2] = {GlyphOf(cell.character), L'\0'};
  Look look = LookOf(cell.attribute);
  cchar_t shown;
  setcchar(&shown, text, look.attributes, look.pair, nullptr);
  mvadd_wch(row, column, &shown);  // ERR in the terminal's last cell, which is still drawn
}

void SetCursorVisibility(int visibility) {
  if (visibility == view.cursorVisibility) return;
  curs_set(visibility);
  view.cursorVisibility = visibility;
}

void PlaceCursor(int rows, int columns) {
  ScreenPosition at = CursorPosition();
  if (at.row < rows && at.column < columns) {
    move(at.row, at.column);
    SetCursorVisibility(1);
  } else {
    SetCursorVisibility(0);
  }
}

void Draw() {
  const ScreenCells& cells = ScreenMemory();
  int rows = std::min(LINES, kScreenRows);
  int columns = std::min(COLS, kScreenColumns);
  if (!view.drawnValid) erase();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      std::size_t i = static_cast<std::size_t>(r * kScreenColumns + c);
      if (!view.drawnValid || cells[i] != view.drawn[i]) DrawCell(r, c, cells[i]);
    }
  }
  view.drawn = cells;
  view.drawnValid = true;
  PlaceCursor(rows, columns);
  refresh();
  ClearScreenChange();
  view.lastDrawNs = MonotonicNs();
}

// A terminfo string, or nullptr when the terminal has none.
const char* Capability(const char* name) {
  const char* value = tigetstr(name);
  return value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

// Appends a terminfo string without its padding ("$<5>"), which only slow terminals need.
void AppendCapability(std::string& out, const char* value) {
  if (value == nullptr) return;
  for (const char* p = value; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    out.push_back(*p);
  }
}

void AppendColour(std::string& out, const char* capability, int colour) {
  const char* format = Capability(capability);
  if (format != nullptr) AppendCapability(out, tiparm(format, colour));
}

void AppendLook(std::string& out, std::uint8_t attribute) {
  AppendCapability(out, Capability("sgr0"));
  int fg = attribute & 15;
  int bg = (attribute >> 4) & 7;
  if (view.colours == Colours::kNone) {
    if (bg != 0) AppendCapability(out, Capability("rev"));
  } else {
    AppendColour(out, "setaf", view.colours == Colours::kSixteen ? CursesColour(fg)
                                                                 : kCursesColour[fg & 7]);
    AppendColour(out, "setab", kCursesColour[bg]);
  }
  if ((fg & 8) != 0 && view.colours != Colours::kSixteen) AppendCapability(out, Capability("bold"));
  if ((attribute & 0x80) != 0) AppendCapability(out, Capability("blink"));
}

bool ShowsSomething(Cell cell) { return cell.character != ' ' || (cell.attribute & 0x70) != 0; }

int LastRowToShow(const ScreenCells& cells) {
  int last = CursorPosition().row;
  for (int i = 0; i < kScreenRows * kScreenColumns; ++i) {
    if (ShowsSomething(cells[i])) last = std::max(last, i / kScreenColumns);
  }
  return last;
}

// The screen as text with the terminal's colour sequences; trailing blanks are left out so
// that rows never wrap on the terminal.
std::string LastScreenText(int columns) {
  const ScreenCells& cells = ScreenMemory();
  std::string out;
  for (int r = 0; r <= LastRowToShow(cells); ++r) {
    const Cell* row = &cells[static_cast<std::size_t>(r * kScreenColumns)];
    int end = std::min(columns, kScreenColumns);
    while (end > 0 && !ShowsSomething(row[end - 1])) --end;
    for (int c = 0; c < end; ++c) {
      if (c == 0 || row[c].attribute != row[c - 1].attribute) AppendLook(out, row[c].attribute);
      cp437::AppendUtf8(out, static_cast<char32_t>(GlyphOf(row[c].character)));
    }
    AppendCapability(out, Capability("sgr0"));
    out += "\r\n";
  }
  return out;
}

// Leaves curses.  Terminals with an alternate screen lose the view on endwin, so the last
// screen is printed again on the normal screen; others keep it as drawn.
void CloseCurses(bool showLastScreen) {
  if (view.curses == nullptr) return;
  if (showLastScreen) Draw();
  int columns = COLS;
  bool alternateScreen = Capability("smcup") != nullptr;
  endwin();
  if (showLastScreen && alternateScreen) {
    std::string text = LastScreenText(columns);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  delscreen(view.curses);
  view.curses = nullptr;
  view.drawnValid = false;
}

void EndAtExit() { EndViewAtProgramEnd(); }

}  // namespace

void StartView() {
  if (view.started) return;
  view.started = true;
  view.wanted = isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1 && TerminalKnown();
  if (!view.endRegistered) {
    view.endRegistered = true;
    std::atexit(EndAtExit);
  }
}

void StopView() { EndViewAtProgramEnd(); }

// A door that ends before it knows where the caller is (no BBS found, no drop file) never
// draws; its last words still belong on the terminal that started it.
void ShowScreenIfNeverViewed() {
  if (view.started || isatty(STDOUT_FILENO) != 1) return;
  const ScreenCells& cells = ScreenMemory();
  std::string out;
  for (int r = 0; r <= LastRowToShow(cells); ++r) {
    const Cell* row = &cells[static_cast<std::size_t>(r * kScreenColumns)];
    int end = kScreenColumns;
    while (end > 0 && row[end - 1].character == ' ') --end;
    for (int c = 0; c < end; ++c) cp437::AppendUtf8(out, cp437::ToUnicode(row[c].character));
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void EndViewAtProgramEnd() {
  CloseCurses(!fossil::LineIsStdio());
  view.wanted = false;
}

void TerminalGone() {
  CloseCurses(false);
  view.wanted = false;
}

bool LendTerminal() {
  if (view.curses == nullptr) return false;
  endwin();
  return true;
}

void TakeTerminalBack() {
  if (view.curses == nullptr) return;
  reset_prog_mode();
  clearok(curscr, TRUE);  // the program drew on it: nothing of the old screen is known
  view.drawnValid = false;
  Draw();
}

void KeepViewOff() {
  view.started = true;
  view.wanted = false;
}

void ResetView() {
  CloseCurses(false);
  bool registered = view.endRegistered;
  view = ViewState{};
  view.endRegistered = registered;
}

bool ViewActive() { return view.wanted; }

int ViewInputDescriptor() { return view.wanted ? kStdin : -1; }

void RefreshView() {
  console_socket::SendScreen();
  if (!view.wanted || !ScreenChangePending()) return;
  if (view.drawnValid && MonotonicNs() - view.lastDrawNs < kDrawIntervalNs) return;
  if (EnsureOpen()) Draw();
}

void RefreshViewNow() {
  console_socket::SendScreen();
  if (!view.wanted || (view.drawnValid && !ScreenChangePending())) return;
  if (EnsureOpen()) Draw();
}

void TerminalBell() {
  console_socket::Bell();
  if (EnsureOpen()) beep();
}

std::optional<TerminalKey> ReadTerminalKey() {
  if (!EnsureOpen()) return std::nullopt;
  for (;;) {
    wint_t got = 0;
    int kind = wget_wch(stdscr, &got);
    if (kind == ERR) return std::nullopt;
    if (kind != KEY_CODE_YES) return TerminalKey{false, static_cast<char32_t>(got), {}};
    int code = static_cast<int>(got);
    if (code == KEY_RESIZE) {
      view.drawnValid = false;
      continue;
    }
    const char* name = KeyName(code);
    if (name != nullptr) return TerminalKey{true, 0, name};
  }
}

}  // namespace platform
