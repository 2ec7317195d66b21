// The AVATAR filter: collects AVATAR codes (and the bare ^L and ^Y) out of the byte stream,
// performs them as screen operations on the sink (screen_sink.h), hands the whole code on for
// the caller (AvatarPeer) and only ordinary text on to the code expander.  It works whatever
// the caller's emulation is.
#include "kit/terminal/avatar_filter.h"

#include <algorithm>
#include <array>
#include <string>

#include "kit/session/run.h"
#include "kit/terminal/local_screen.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/screen_sink.h"
#include "kit/terminal/serial_link.h"
#include "kit/terminal/text_device.h"

namespace kit {
namespace {

constexpr std::uint8_t kClear = 12, kCommand = 22, kRepeat = 25;
constexpr std::uint8_t kRepeatPattern = 25;
constexpr std::size_t kLongestPattern = 251;  // L + 4 bytes must fit the 255 of the collector

// Length of each ^V code, by its command byte 1 to 14.
constexpr std::array<std::uint8_t, 15> kCommandLength{0, 3, 2, 2, 2, 2, 2, 2, 4, 2, 7, 7, 5, 6, 2};

std::uint8_t Pending(std::size_t i) { return localScreen.AvatarPending[i]; }
std::size_t PendingLength() { return localScreen.AvatarPending.Length(); }

int LastRow() { return StatusLineShown() ? 23 : 25; }

void SetBothAttributes(std::uint8_t a) {
  Sink().SetAttribute(a);
  screenOutput.RemoteAttribute = a;
}

void MoveBy(int dx, int dy) { Sink().MoveTo(Sink().Column() + dx, Sink().Row() + dy); }

void ScrollArea(bool up, int n, int top, int left, int bottom, int right) {
  auto fix = [](int v, int cap) { return std::min(v == 0 ? 1 : v, cap); };
  Sink().ScrollArea(up, n, fix(left, 80), fix(top, LastRow()), fix(right, 80), fix(bottom, LastRow()));
}

// Fills rows x columns from the cursor, clipped one short of the screen's last column and row.
void FillArea(std::uint8_t a, std::uint8_t c, int rows, int columns) {
  SetBothAttributes(a);
  const int x = Sink().AbsoluteColumn(), y = Sink().AbsoluteRow();
  if (x + columns > 81) columns = 80 - x;
  if (!StatusLineShown()) {
    if (y + rows > 26) rows = 25 - y;
  } else if (y + rows > 24) {
    rows = 23 - y;
  }
  if (rows <= 0 || columns <= 0) return;
  Sink().Fill(x, y, columns, rows, c, a);
}

void DeleteCharacter() { Sink().ShiftLeft(screenOutput.RemoteAttribute); }

// The local effect of a complete ^V code.
void PerformCommand() {
  const std::uint8_t command = Pending(1);
  if (command != 9) screenOutput.InsertMode = false;
  switch (command) {
    case 1: SetBothAttributes(Pending(2) & 0x7F); break;
    case 2: SetBothAttributes(Sink().Attribute() | 0x80); break;
    case 3: MoveBy(0, -1); break;
    case 4: MoveBy(0, 1); break;
    case 5: MoveBy(-1, 0); break;
    case 6: MoveBy(1, 0); break;
    case 7: Sink().ClearToEndOfLine(); break;
    case 8: Sink().MoveTo(Pending(3), Pending(2)); break;
    case 9: screenOutput.InsertMode = true; break;
    case 10:
    case 11: ScrollArea(command == 10, Pending(2), Pending(3), Pending(4), Pending(5), Pending(6)); break;
    case 12: FillArea(Pending(2) & 0x7F, ' ', Pending(3), Pending(4)); break;
    case 13: FillArea(Pending(2), Pending(3), Pending(4), Pending(5)); break;
    case 14: DeleteCharacter(); break;
    default: break;
  }
}

// The pattern goes through the text device again, n separate writes, so that codes inside it
// take effect and the caller receives the expanded text.
void RepeatPattern() {
  const std::size_t length = Pending(2);
  const std::string pattern(localScreen.AvatarPending.View().substr(3, length));
  const int times = Pending(3 + length);
  localScreen.AvatarPending.Assign("");
  struct Depth {
    Depth() { ++localScreen.PatternDepth; }
    ~Depth() { --localScreen.PatternDepth; }
  } depth;
  for (int i = 0; i < times; ++i) Peer().WriteAgain(pattern);
}

std::string TakePendingAsText() {
  std::string text(localScreen.AvatarPending.View());
  localScreen.AvatarPending.Assign("");
  return text;
}

// The length of the open code when it is known; 0 while more bytes are needed to tell.
std::size_t CompleteLength() {
  switch (Pending(0)) {
    case kClear: return 1;
    case kRepeat: return 3;
    default: break;
  }
  if (PendingLength() < 2) return 0;
  const std::uint8_t command = Pending(1);
  if (command >= 1 && command < kCommandLength.size()) return kCommandLength[command];
  if (PendingLength() < 3) return 0;
  return static_cast<std::size_t>(Pending(2)) + 4;
}

void PerformAndSend() {
  switch (Pending(0)) {
    case kClear:
      Peer().ToCaller("\x16\x01\x03");
      SetBothAttributes(3);
      screenOutput.InsertMode = false;
      Sink().ClearWindow();
      break;
    case kRepeat:
      Sink().Put(std::string(Pending(2), static_cast<char>(Pending(1))));
      break;
    default:
      if (Pending(1) == kRepeatPattern) {
        RepeatPattern();
        return;
      }
      PerformCommand();
      break;
  }
  Peer().ToCaller(TakePendingAsText());
}

class LinePeer final : public AvatarPeer {
 public:
  void ToCaller(std::string_view code) override { SendText(code); }
  void WriteAgain(std::string_view pattern) override { StandardWrite(pattern); }
};

}  // namespace

AvatarPeer& LineAvatarPeer() {
  static LinePeer peer;
  return peer;
}

AvatarPeer& Peer() { return theRun.avatarPeer != nullptr ? *theRun.avatarPeer : LineAvatarPeer(); }

std::string AvatarFilter(std::uint8_t b) {
  if (AvatarPassesStraight(b)) return std::string(1, static_cast<char>(b));
  localScreen.AvatarPending.Append(std::string_view(reinterpret_cast<const char*>(&b), 1));
  if (PendingLength() == 2 && Pending(0) == kCommand) {
    const std::uint8_t command = Pending(1);
    if ((command < 1 || command > 14) && command != kRepeatPattern) return TakePendingAsText();
  }
  // A pattern too long for the collector would never complete and swallow all that follows:
  // such a code goes on as text.
  if (PendingLength() == 3 && Pending(0) == kCommand && Pending(1) == kRepeatPattern &&
      Pending(2) > kLongestPattern) {
    return TakePendingAsText();
  }
  const std::size_t complete = CompleteLength();
  if (complete == 0 || PendingLength() < complete) return {};
  // A pattern met while a pattern is being repeated (inside it, or formed across two of its
  // repetitions) goes on as text: repeating it would nest without end and multiply the work.
  if (Pending(0) == kCommand && Pending(1) == kRepeatPattern && localScreen.PatternDepth > 0) {
    return TakePendingAsText();
  }
  PerformAndSend();
  return {};
}

}  // namespace kit
