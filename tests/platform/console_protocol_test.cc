// The console protocol: frames read back one byte at a time, screens sent as updates and
// applied, and malformed messages refused.
#include "platform/console_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::console_protocol {
namespace {

// Messages completed before an error stay in the list, so a test can check both what was accepted
// and that the rest was refused.
struct Decoded {
  std::vector<std::string> frames;  // type byte then payload, per message
  bool error = false;
};

// Goes on feeding after an error. Only so can a test show that a failed decoder does not pick up
// again: a good key, garbage and another good key must give one frame.
Decoded DecodeAll(Direction direction, const std::string& bytes) {
  Decoder decoder = MakeDecoder(direction);
  Decoded out;
  for (char c : bytes) {
    Message message;
    switch (Feed(decoder, static_cast<std::uint8_t>(c), message)) {
      case FeedResult::kMore: break;
      case FeedResult::kMessage:
        out.frames.push_back(static_cast<char>(message.type) + std::string(message.payload));
        break;
      case FeedResult::kError: out.error = true; break;
    }
  }
  return out;
}

// Wraps bad payloads as well as good ones, so a case about a wrong payload still has a matching
// length in front of it.
std::string Frame(char type, const std::string& payload) {
  std::string out;
  AppendFrame(out, static_cast<std::uint8_t>(type), payload);
  return out;
}

TEST(ConsoleProtocol, FramesAreReadBackOrRefused) {
  // The length 2 keeps the closing zero byte. The whole frame is then five bytes, and its first
  // four make the case that waits: no message yet, but no error either.
  const std::string key = Frame('K', std::string("\x3B\0", 2));
  struct Case {
    const char* what;
    Direction direction;
    std::string bytes;
    std::vector<std::string> frames;
    bool error;
  };
  // A frame is a type byte, the payload length in two bytes with the low one first, then the
  // payload. An unknown type is refused at its first byte and an excessive length before any
  // payload arrives. The direction decides which types are allowed, so a well-formed key is an
  // error on the way to a console.
  const Case cases[] = {
      {"screen request", Direction::kToDoor, std::string("S\x01\x00\x01", 4), {"S\x01"}, false},
      {"two keys", Direction::kToDoor, key + Frame('K', std::string("\0a", 2)),
       {std::string("K\x3B\0", 3), std::string("K\0a", 3)}, false},
      {"half a frame waits", Direction::kToDoor, key.substr(0, 4), {}, false},
      {"unknown type", Direction::kToDoor, "X", {}, true},
      {"a door's message sent to a door", Direction::kToDoor, Frame('N', "hi"), {}, true},
      {"key of three bytes", Direction::kToDoor, Frame('K', "abc"), {}, true},
      {"request without a version", Direction::kToDoor, Frame('S', ""), {}, true},
      {"garbage after a good frame stops everything", Direction::kToDoor, key + "zz" + key,
       {std::string("K\x3B\0", 3)}, true},
      {"notice", Direction::kToConsole, Frame('N', "Hello"), {"NHello"}, false},
      {"empty bell", Direction::kToConsole, Frame('B', ""), {"B"}, false},
      {"bell with a payload", Direction::kToConsole, Frame('B', "x"), {}, true},
      {"notice too long", Direction::kToConsole, Frame('N', std::string(kMaxNotice + 1, 'x')), {}, true},
      {"full screen too short", Direction::kToConsole, Frame('F', std::string(100, 'x')), {}, true},
      {"length above every bound", Direction::kToConsole, std::string("U\xFF\xFF", 3), {}, true},
      {"a console's key sent to a console", Direction::kToConsole, key, {}, true},
  };
  for (const Case& c : cases) {
    const Decoded got = DecodeAll(c.direction, c.bytes);
    EXPECT_EQ(got.frames, c.frames) << c.what;
    EXPECT_EQ(got.error, c.error) << c.what;
  }
}

TEST(ConsoleProtocol, KeysAreCharacterOrScanCode) {
  struct Case {
    std::string payload;
    int count;
    std::uint8_t first, second;
  };
  // The payload is the scan code, then the character. Without a character the result is two codes,
  // a zero and the scan code, as DOS programs read extended keys: 3D 00 gives 0, 3D. A payload of
  // another size gives no codes.
  const Case cases[] = {
      {std::string("\0a", 2), 1, 'a', 0},
      {std::string("\x1E" "a", 2), 1, 'a', 0},  // a character wins over its scan code
      {std::string("\x3D\0", 2), 2, 0, 0x3D},
      {std::string("\0\0", 2), 2, 0, 0},
      {"abc", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const KeyCodes codes = KeyOf(c.payload);
    EXPECT_EQ(codes.count, c.count) << testing::PrintToString(c.payload);
    if (c.count > 0) {
      EXPECT_EQ(codes.codes[0], c.first);
    }
    if (c.count > 1) {
      EXPECT_EQ(codes.codes[1], c.second);
    }
  }
}

// Cells that no row covers keep their default value, whatever attribute is passed. A row longer
// than the screen is wide would run on into the next one, and too many rows would index past the
// array.
ScreenCells Screen(const std::vector<std::string>& rows, std::uint8_t attribute = 7) {
  ScreenCells cells{};
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      cells[r * kScreenColumns + c] = Cell{static_cast<std::uint8_t>(rows[r][c]), attribute};
    }
  }
  return cells;
}

// What AppendUpdate sends, read back and applied to the screen it was computed against.
ScreenCells SendAndApply(const ScreenCells& before, const ScreenCells& now, Cursor cursor,
                         std::size_t* payloadSize = nullptr) {
  std::string frame;
  // The old cursor is the default one here. A caller must therefore change a cell or pass another
  // cursor, or nothing is sent and the check for one frame fails.
  AppendUpdate(frame, before, now, Cursor{}, cursor);
  const Decoded got = DecodeAll(Direction::kToConsole, frame);
  EXPECT_FALSE(got.error);
  EXPECT_EQ(got.frames.size(), 1u);
  ScreenCells shown = before;
  Cursor at;
  // EXPECT_EQ reports a failure but carries on, so this test keeps an empty list from being
  // indexed.
  if (got.frames.size() == 1) {
    EXPECT_EQ(got.frames[0][0], 'U');
    EXPECT_TRUE(ApplyUpdate(std::string_view(got.frames[0]).substr(1), shown, at));
    if (payloadSize != nullptr) *payloadSize = got.frames[0].size() - 1;
  }
  EXPECT_EQ(at, cursor);
  return shown;
}

TEST(ConsoleProtocol, UpdatesCarryTheChangedCells) {
  const ScreenCells blank = Screen({});
  const ScreenCells menu = Screen({"Parlosign", "", "[R]ead  [W]rite  [Q]uit"});
  // The two changes lie as far apart as possible, at index 0 and 80 * 25 - 1 = 1999, so sending
  // everything between them would break the size limit below.
  ScreenCells corners = blank;
  corners[0] = Cell{'<', 0x1F};
  corners[kScreenColumns * kScreenRows - 1] = Cell{'>', 0x4E};
  ScreenCells full = blank;
  // Characters repeat after 256 cells, but the attribute has moved on by then: cells 0 and 256
  // have attributes 0 and 32. No two cells are equal, so a misplaced one is noticed.
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = Cell{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 3)};

  EXPECT_EQ(SendAndApply(blank, menu, Cursor{23, 2}), menu);
  EXPECT_EQ(SendAndApply(menu, blank, Cursor{0, 0}), blank);
  EXPECT_EQ(SendAndApply(blank, corners, Cursor{79, 24}), corners);
  EXPECT_EQ(SendAndApply(blank, full, Cursor{5, 5}), full);  // every cell in one message

  std::size_t size = 0;
  SendAndApply(blank, corners, Cursor{1, 1}, &size);
  // The cursor takes 2 bytes, and a run takes 3 for row, column and count plus 2 for each cell: 2
  // + 5 + 5 = 12.
  EXPECT_LT(size, 20u) << "two cells are sent, not the screen";

  std::string frame;
  AppendUpdate(frame, menu, menu, Cursor{3, 4}, Cursor{3, 4});
  EXPECT_EQ(frame, "") << "nothing changed, nothing sent";
  // The frame is appended to, so the comparison below also needs the call before to have added
  // nothing. The payload is just column 0 and row 9, with no runs.
  AppendUpdate(frame, menu, menu, Cursor{3, 4}, Cursor{0, 9});
  EXPECT_EQ(frame, std::string("U\x02\x00\x00\x09", 5)) << "the cursor alone";
}

TEST(ConsoleProtocol, TheWholeScreenGoesAndComesBack) {
  const ScreenCells menu = Screen({"one", "two"}, 0x1E);
  std::string frame;
  AppendFullScreen(frame, menu, Cursor{79, 24});
  const Decoded got = DecodeAll(Direction::kToConsole, frame);
  // Stops the test here, because the lines below index the first frame.
  ASSERT_EQ(got.frames.size(), 1u);
  ScreenCells shown{};
  Cursor at;
  ASSERT_TRUE(ApplyFullScreen(std::string_view(got.frames[0]).substr(1), shown, at));
  EXPECT_EQ(shown, menu);
  EXPECT_EQ(at, (Cursor{79, 24}));
}

TEST(ConsoleProtocol, MalformedScreensLeaveTheScreenAlone) {
  const std::string cell = "x\x07";
  struct Case {
    const char* what;
    std::string payload;
  };
  // The payloads start with the cursor, column before row, while a run starts with its row.
  // Columns end at 79 and rows at 24, so a run of two cells from column 0x4F = 79 is one too long.
  const Case cases[] = {
      {"cursor beyond the last column", std::string("\x50\x00", 2)},
      {"cursor below the last row", std::string("\x00\x19", 2)},
      {"run header cut short", std::string("\0\0\x01\x02", 4)},
      {"run of no cells", std::string("\0\0\0\0\0", 5)},
      {"run past the row's end", std::string("\0\0\0\x4F\x02", 5) + cell + cell},
      {"run below the screen", std::string("\0\0\x19\0\x01", 5) + cell},
      {"run with its cells missing", std::string("\0\0\0\0\x02", 5) + cell},
      {"a good run then a bad one", std::string("\0\0\0\0\x01", 5) + cell + std::string("\x30\0\x01", 3) + cell},
  };
  for (const Case& c : cases) {
    ScreenCells cells{};
    // The cases with a valid cursor carry 0, 0, so a cursor taken over before the runs were
    // checked would show. In the last case the first run is good, yet its cell must not appear
    // either: the payload is accepted whole or not at all.
    Cursor at{7, 7};
    EXPECT_FALSE(ApplyUpdate(c.payload, cells, at)) << c.what;
    EXPECT_EQ(cells, ScreenCells{}) << c.what;
    EXPECT_EQ(at, (Cursor{7, 7})) << c.what;
  }
  ScreenCells cells{};
  Cursor at;
  // The 4000 bytes are exactly 80 * 25 cells of two bytes, so the size is right and only row 0x30
  // = 48 can be the reason for the refusal.
  std::string badCursor = std::string("\x00\x30", 2) + std::string(4000, 'x');
  EXPECT_FALSE(ApplyFullScreen(badCursor, cells, at));
  EXPECT_EQ(cells, ScreenCells{});
}

}  // namespace
}  // namespace platform::console_protocol
