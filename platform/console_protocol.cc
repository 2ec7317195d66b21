// The console protocol's frames: building them, and reading them back one byte at a time.
#include "platform/console_protocol.h"

#include <algorithm>

namespace platform::console_protocol {
namespace {

struct FrameRule {
  std::uint8_t type;
  Direction direction;
  std::size_t minLength;
  std::size_t maxLength;
};

// The lengths are inclusive bounds. No maximum may exceed kMaxPayload, since Feed stores payload
// bytes relying on this table alone.
constexpr FrameRule kFrameRules[] = {
    {kScreenRequest, Direction::kToDoor, 1, 1},
    {kKey, Direction::kToDoor, 2, 2},
    {kFullScreen, Direction::kToConsole, kFullScreenLength, kFullScreenLength},
    {kUpdate, Direction::kToConsole, 2, kMaxPayload},
    {kNotice, Direction::kToConsole, 0, kMaxNotice},
    {kBell, Direction::kToConsole, 0, 0},
};

// A known type travelling the wrong way also gives nullptr, so a door's decoder refuses 'F' at its
// first byte.
const FrameRule* RuleOf(std::uint8_t type, Direction direction) {
  for (const FrameRule& rule : kFrameRules) {
    if (rule.type == type && rule.direction == direction) return &rule;
  }
  return nullptr;
}

constexpr std::size_t kRunHeader = 3;  // row, column, count
// Unchanged cells shorter than this between two changed ones are sent inside one run: a cell
// costs two bytes, a new run three.
constexpr int kLongestBridgedGap = 1;

// Nothing leaves kFailed again; reading on takes a new decoder from MakeDecoder.
FeedResult Fail(Decoder& decoder) {
  decoder.state = Decoder::State::kFailed;
  return FeedResult::kError;
}

// The message views the decoder's buffer without a copy. The state returns to kType, so the next
// byte fed begins another frame.
FeedResult Complete(Decoder& decoder, Message& message) {
  message.type = decoder.type;
  message.payload = std::string_view(decoder.payload.data(), decoder.length);
  decoder.state = Decoder::State::kType;
  return FeedResult::kMessage;
}

// Runs once both length bytes are in, before any payload byte is stored. A frame without payload,
// such as the bell, completes right here, as no further byte would come to finish it.
FeedResult TakeLength(Decoder& decoder, Message& message) {
  const FrameRule* rule = RuleOf(decoder.type, decoder.direction);
  if (decoder.length < rule->minLength || decoder.length > rule->maxLength) return Fail(decoder);
  decoder.filled = 0;
  if (decoder.length == 0) return Complete(decoder, message);
  decoder.state = Decoder::State::kPayload;
  return FeedResult::kMore;
}

void AppendCell(std::string& out, Cell cell) {
  out.push_back(static_cast<char>(cell.character));
  out.push_back(static_cast<char>(cell.attribute));
}

void AppendCursor(std::string& out, Cursor cursor) {
  out.push_back(static_cast<char>(cursor.column));
  out.push_back(static_cast<char>(cursor.row));
}

// The payload must hold at least two bytes, which both callers check first. The cursor is set only
// when it lies on the screen.
bool ReadCursor(std::string_view payload, Cursor& cursor) {
  const auto column = static_cast<std::uint8_t>(payload[0]);
  const auto row = static_cast<std::uint8_t>(payload[1]);
  if (column >= kScreenColumns || row >= kScreenRows) return false;
  cursor = Cursor{column, row};
  return true;
}

Cell CellAt(std::string_view bytes, std::size_t i) {
  return Cell{static_cast<std::uint8_t>(bytes[2 * i]), static_cast<std::uint8_t>(bytes[2 * i + 1])};
}

// Cells lie row by row: with 80 columns, row 2, column 5 is cell 165.
std::size_t IndexOf(int row, int column) {
  return static_cast<std::size_t>(row * kScreenColumns + column);
}

// One row's changed cells as runs.
void AppendRowRuns(std::string& out, const ScreenCells& before, const ScreenCells& now, int row) {
  auto differs = [&](int c) { return before[IndexOf(row, c)] != now[IndexOf(row, c)]; };
  int c = 0;
  while (c < kScreenColumns) {
    if (!differs(c)) {
      ++c;
      continue;
    }
    const int start = c;
    // Moves only when a changed cell is met, so unchanged cells after the last change are not
    // sent. Changes in columns 4, 5, 7 and 10 give a run of four from column 4, with column 6
    // bridged, and a run of one at column 10, since the gap of two is too long.
    int end = c + 1;  // one past the last changed cell of the run
    for (int next = end; next < kScreenColumns; ++next) {
      if (!differs(next)) continue;
      if (next - end > kLongestBridgedGap) break;
      end = next + 1;
    }
    out.push_back(static_cast<char>(row));
    out.push_back(static_cast<char>(start));
    out.push_back(static_cast<char>(end - start));
    for (int i = start; i < end; ++i) AppendCell(out, now[IndexOf(row, i)]);
    c = end;
  }
}

}  // namespace

Decoder MakeDecoder(Direction direction) {
  Decoder decoder;
  decoder.direction = direction;
  return decoder;
}

// The key frame 'K', 2, 0, 30, 97 returns kMore four times and kMessage on the fifth byte.
FeedResult Feed(Decoder& decoder, std::uint8_t byte, Message& message) {
  switch (decoder.state) {
    case Decoder::State::kType:
      if (RuleOf(byte, decoder.direction) == nullptr) return Fail(decoder);
      decoder.type = byte;
      decoder.state = Decoder::State::kLengthLow;
      return FeedResult::kMore;
    case Decoder::State::kLengthLow:
      // Assigned, not merged, which clears the length of the frame before.
      decoder.length = byte;
      decoder.state = Decoder::State::kLengthHigh;
      return FeedResult::kMore;
    case Decoder::State::kLengthHigh:
      // Low byte 162 and high byte 15 make 4002, the length of a full screen.
      decoder.length |= static_cast<std::size_t>(byte) << 8;
      return TakeLength(decoder, message);
    case Decoder::State::kPayload:
      // Stays inside the buffer because TakeLength has already refused a length above the type's
      // maximum.
      decoder.payload[decoder.filled++] = static_cast<char>(byte);
      if (decoder.filled == decoder.length) return Complete(decoder, message);
      return FeedResult::kMore;
    case Decoder::State::kFailed:
      break;
  }
  return FeedResult::kError;
}

// Adds to the end of out, so several frames can share one text. The length field has 16 bits and
// nothing is checked against kFrameRules here: the caller must keep the payload within its type's
// bounds.
void AppendFrame(std::string& out, std::uint8_t type, std::string_view payload) {
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(payload.size() & 0xFF));
  out.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
  out.append(payload);
}

void AppendScreenRequest(std::string& out) {
  const char version = static_cast<char>(kVersion);
  AppendFrame(out, kScreenRequest, std::string_view(&version, 1));
}

void AppendKey(std::string& out, std::uint8_t scan, std::uint8_t character) {
  const char payload[2] = {static_cast<char>(scan), static_cast<char>(character)};
  AppendFrame(out, kKey, std::string_view(payload, 2));
}

void AppendNotice(std::string& out, std::string_view text) {
  AppendFrame(out, kNotice, text.substr(0, kMaxNotice));
}

void AppendFullScreen(std::string& out, const ScreenCells& cells, Cursor cursor) {
  std::string payload;
  payload.reserve(kFullScreenLength);
  AppendCursor(payload, cursor);
  for (Cell cell : cells) AppendCell(payload, cell);
  AppendFrame(out, kFullScreen, payload);
}

void AppendUpdate(std::string& out, const ScreenCells& before, const ScreenCells& now,
                  Cursor cursorBefore, Cursor cursorNow) {
  // When only the cursor moved, a frame still goes out with a two-byte payload, the shortest an
  // update may have.
  if (before == now && cursorBefore == cursorNow) return;
  std::string payload;
  AppendCursor(payload, cursorNow);
  // Splitting a run drops at least two cells, four bytes, for a header of three, so the largest
  // update is the one with all cells changed, which fits kMaxPayload.
  for (int row = 0; row < kScreenRows; ++row) AppendRowRuns(payload, before, now, row);
  AppendFrame(out, kUpdate, payload);
}

bool ApplyFullScreen(std::string_view payload, ScreenCells& cells, Cursor& cursor) {
  Cursor at;
  // The size is tested first, so ReadCursor and the loop below stay within the payload, and
  // nothing is written before both tests pass.
  if (payload.size() != kFullScreenLength || !ReadCursor(payload, at)) return false;
  const std::string_view bytes = payload.substr(2);
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = CellAt(bytes, i);
  cursor = at;
  return true;
}

bool ApplyUpdate(std::string_view payload, ScreenCells& cells, Cursor& cursor) {
  Cursor at;
  if (payload.size() < 2 || !ReadCursor(payload, at)) return false;
  // Runs go into a copy, so a malformed run after good ones leaves the caller's screen as it was.
  ScreenCells updated = cells;
  std::size_t i = 2;
  while (i < payload.size()) {
    // i never passes the payload's size, so this unsigned subtraction cannot wrap.
    if (payload.size() - i < kRunHeader) return false;
    const int row = static_cast<std::uint8_t>(payload[i]);
    const int column = static_cast<std::uint8_t>(payload[i + 1]);
    const int count = static_cast<std::uint8_t>(payload[i + 2]);
    i += kRunHeader;
    // The sum is taken as int, so it cannot wrap at 256: column 70 with count 11 is refused. As
    // count is at least 1, this also refuses a column beyond the row.
    if (row >= kScreenRows || count == 0 || column + count > kScreenColumns) return false;
    const auto bytes = static_cast<std::size_t>(2 * count);
    if (payload.size() - i < bytes) return false;
    const std::string_view run = payload.substr(i, bytes);
    for (int k = 0; k < count; ++k) updated[IndexOf(row, column + k)] = CellAt(run, static_cast<std::size_t>(k));
    i += bytes;
  }
  cells = updated;
  cursor = at;
  return true;
}

KeyCodes KeyOf(std::string_view payload) {
  if (payload.size() != 2) return {};
  const auto scan = static_cast<std::uint8_t>(payload[0]);
  const auto character = static_cast<std::uint8_t>(payload[1]);
  // Scan 30 with character 97 gives the single code 97, the scan code being dropped; scan 72 with
  // character 0 gives the pair 0, 72.
  if (character != 0) return KeyCodes{1, {character, 0}};
  return KeyCodes{2, {0, scan}};
}

}  // namespace platform::console_protocol
