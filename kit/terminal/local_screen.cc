// The local screen behind the code expander: ordinary bytes go to the screen sink, ANSI escape
// sequences are interpreted into its operations (cursor moves, clears, line insertion and
// deletion, colours), and the AVATAR insert mode shifts the row before a character is written.
// The sequence has gone to the caller unchanged, so a colour set here is what the caller's
// terminal now shows too.
#include <algorithm>

#include "kit/terminal/local_screen.h"
#include "kit/session/run.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/screen_sink.h"
#include "kit/util/control_codes.h"
#include "platform/screen.h"
#include "platform/screen_state.h"

namespace kit {

LocalScreenState& localScreen = theRun.underWay.localScreen;

namespace {

bool InsertShifts(std::uint8_t b) {
  return b != kBell && b != kBackspace && b != kTab && b != kLineFeed && b != kEnter && b != kEsc;
}

std::uint8_t Param(int i) { return localScreen.EscapeParams[static_cast<std::size_t>(i - 1)]; }

// "n" of the cursor and line codes: P1, or 1 when the sequence had no parameter at all.
int Count() { return localScreen.ParamCount == 0 ? 1 : Param(1); }
int SignedCount() { return static_cast<std::int8_t>(Count()); }

std::uint8_t ApplyAttribute(std::uint8_t a, std::uint8_t p) {
  auto foreground = [a](int c) { return static_cast<std::uint8_t>((a & 0x70) | c); };
  switch (p) {
    case 0: return 7;
    case 1: return a | 8;
    case 2:
    case 22: return a & ~8;
    case 4: return foreground(1);
    case 5: return a | 0x80;
    case 7: return 0x70;
    case 8: return 0;
    case 24: return foreground(7);
    case 25: return foreground(screenOutput.RemoteAttribute & 0x0F);
    case 27: return 7;
    default: break;
  }
  if (p >= 30 && p <= 37) return static_cast<std::uint8_t>((a & 0xF8) | AnsiColourMap[p - 30]);
  if (p >= 40 && p <= 47) return static_cast<std::uint8_t>((a & 0x8F) | (AnsiColourMap[p - 40] << 4));
  return a;
}

void SetAttributes() {
  std::uint8_t a = Sink().Attribute();
  const int count = std::min(localScreen.ParamCount, kMaxEscapeParams);
  if (count == 0) a = ApplyAttribute(a, 0);
  for (int i = 1; i <= count; ++i) a = ApplyAttribute(a, Param(i));
  Sink().SetAttribute(a);
  screenOutput.RemoteAttribute = a;
}

void Final(std::uint8_t b) {
  ScreenSink& screen = Sink();
  const int x = screen.Column(), y = screen.Row();
  const int lines = std::min(Count(), platform::kScreenRows);  // more change nothing more
  switch (b) {
    case 'H':
    case 'f': screen.MoveTo(std::max<int>(Param(2), 1), std::max<int>(Param(1), 1)); break;
    case 'A': if (SignedCount() < y) screen.MoveTo(x, y - SignedCount()); break;
    case 'B': screen.MoveTo(x, y + SignedCount()); break;
    case 'C': screen.MoveTo(x + SignedCount(), y); break;
    case 'D': if (SignedCount() < x) screen.MoveTo(x - SignedCount(), y); break;
    case 'J': if (Param(1) == 2) screen.ClearWindow(); break;
    case 'K': screen.ClearToEndOfLine(); break;
    case 'L': for (int i = 0; i < lines; ++i) screen.InsertLine(); break;
    case 'M': for (int i = 0; i < lines; ++i) screen.DeleteLine(); break;
    case 'm': SetAttributes(); break;
    case 's':
      localScreen.SavedColumn = static_cast<std::uint8_t>(x);
      localScreen.SavedRow = static_cast<std::uint8_t>(y);
      break;
    case 'u': screen.MoveTo(localScreen.SavedColumn, localScreen.SavedRow); break;
    default: break;
  }
}

// One byte inside an escape sequence.  Parameters beyond the hundredth are read but not kept.
void EscapeByte(std::uint8_t b) {
  LocalScreenState& s = localScreen;
  if (b == '[') {
    s.ParamCount = 0;
    std::fill_n(s.EscapeParams.begin(), s.ParamsWritten, 0);  // all of them, as far as written
    s.ParamsWritten = 0;
  } else if (b >= '0' && b <= '9') {
    if (s.ParamCount == 0) s.ParamCount = 1;
    if (s.ParamCount > kMaxEscapeParams) return;
    std::uint8_t& p = s.EscapeParams[static_cast<std::size_t>(s.ParamCount - 1)];
    s.ParamsWritten = std::max(s.ParamsWritten, s.ParamCount);
    const int digit = b - '0';
    if (p < 25 || (p == 25 && digit < 6)) {
      p = static_cast<std::uint8_t>(p * 10 + digit);
    } else {
      s.EscapeActive = false;  // the value would pass 255: the sequence is dropped
    }
  } else if (b == ';') {
    if (s.ParamCount == 0) s.ParamCount = 1;
    if (s.ParamCount <= kMaxEscapeParams) ++s.ParamCount;
  } else {
    Final(b);
    s.EscapeActive = false;
  }
}

}  // namespace

void LocalWrite(std::uint8_t b) {
  if (b == kEsc) {
    localScreen.EscapeActive = true;
    return;
  }
  if (localScreen.EscapeActive) {
    EscapeByte(b);
    return;
  }
  if (screenOutput.InsertMode && InsertShifts(b)) Sink().ShiftRight();
  const char c = static_cast<char>(b);
  Sink().Put(std::string_view(&c, 1));
}

void LocalWriteRun(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    const auto b = static_cast<std::uint8_t>(*at);
    if (b == kEsc || localScreen.EscapeActive || screenOutput.InsertMode) {
      LocalWrite(b);
      ++at;
    } else {
      const char* stop = at + 1;
      while (stop < end && static_cast<std::uint8_t>(*stop) != kEsc) ++stop;
      Sink().Put(std::string_view(at, static_cast<std::size_t>(stop - at)));
      at = stop;
    }
  }
}

}  // namespace kit
