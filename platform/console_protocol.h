// The console protocol between a node's door and an attached sysop's console, over a
// Unix-domain stream socket.  Every message is a frame: a type byte, the payload's length as
// two bytes (low byte first) and the payload.
//
// Console to door:  'S' version      asks for the whole screen (sent first, and again at will)
//                   'K' scan, char   a key: char not 0 is an ordinary key, char 0 the
//                                    extended key with that scan code
// Door to console:  'F' cursor column, cursor row, 2000 x (character, attribute): the screen
//                   'U' cursor column, cursor row, then runs of (row, column, count,
//                       count x (character, attribute)): the cells that changed
//                   'N' text         a notice for the sysop (code page 437)
//                   'B'              the bell
//
// The decoder is a state machine fed one byte at a time over a bounded buffer; a frame of an
// unknown type, a length its type does not allow, or a malformed screen message is an error,
// after which the peer is dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen.h"

namespace platform::console_protocol {

constexpr std::uint8_t kVersion = 1;

constexpr std::uint8_t kScreenRequest = 'S';
constexpr std::uint8_t kKey = 'K';
constexpr std::uint8_t kFullScreen = 'F';
constexpr std::uint8_t kUpdate = 'U';
constexpr std::uint8_t kNotice = 'N';
constexpr std::uint8_t kBell = 'B';

constexpr std::size_t kFullScreenLength = 2 + 2 * kScreenRows * kScreenColumns;
constexpr std::size_t kMaxPayload = 4096;  // above an update of every cell (4077 bytes)
constexpr std::size_t kMaxNotice = 160;

// Which side a decoder reads: each accepts only the messages sent its way.
enum class Direction { kToDoor, kToConsole };

struct Message {
  std::uint8_t type = 0;
  std::string_view payload;  // valid until the decoder is fed again
};

enum class FeedResult { kMore, kMessage, kError };

struct Decoder {
  enum class State { kType, kLengthLow, kLengthHigh, kPayload, kFailed };
  Direction direction = Direction::kToDoor;
  State state = State::kType;
  std::uint8_t type = 0;
  std::size_t length = 0;
  std::size_t filled = 0;
  std::array<char, kMaxPayload> payload{};
};

Decoder MakeDecoder(Direction direction);
// One byte in; on kMessage, message holds the frame just completed.  After kError every
// further byte is an error too.
FeedResult Feed(Decoder& decoder, std::uint8_t byte, Message& message);

struct Cursor {
  int column = 0;  // 0-based, absolute
  int row = 0;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

void AppendFrame(std::string& out, std::uint8_t type, std::string_view payload);
void AppendScreenRequest(std::string& out);
void AppendKey(std::string& out, std::uint8_t scan, std::uint8_t character);
void AppendNotice(std::string& out, std::string_view text);  // cut to kMaxNotice
void AppendFullScreen(std::string& out, const ScreenCells& cells, Cursor cursor);
// The cells of `now` that differ from `before`, and the cursor; nothing when neither changed.
void AppendUpdate(std::string& out, const ScreenCells& before, const ScreenCells& now,
                  Cursor cursorBefore, Cursor cursorNow);

// Applies an 'F' or 'U' payload to a screen; false (screen unchanged) when it is malformed.
bool ApplyFullScreen(std::string_view payload, ScreenCells& cells, Cursor& cursor);
bool ApplyUpdate(std::string_view payload, ScreenCells& cells, Cursor& cursor);

// A key message's payload as PC key codes: one code, or 0 and the scan code.  count 0 when the
// payload is not a key.
struct KeyCodes {
  int count = 0;
  std::array<std::uint8_t, 2> codes{};
};
KeyCodes KeyOf(std::string_view payload);

}  // namespace platform::console_protocol
