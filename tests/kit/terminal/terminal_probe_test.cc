// The terminal's answers read out of what the caller sends: positions and attributes taken,
// everything else, keys typed meanwhile among it, kept as it came.
#include "kit/terminal/terminal_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kit {
namespace {

struct Read {
  std::vector<std::pair<int, int>> positions;
  std::string attributes;  // "-" when none came
  std::string other;
};

Read ReadAll(const std::string& bytes) {
  ProbeReplyReader reader;
  for (const char c : bytes) reader.Feed(static_cast<std::uint8_t>(c));
  reader.Finish();
  Read r;
  for (const CursorPosition& p : reader.positions) r.positions.emplace_back(p.row, p.column);
  r.attributes = reader.attributesSeen ? reader.attributes : "-";
  r.other = reader.other;
  return r;
}

TEST(ProbeReplies, AnswersAreTakenOutAndEverythingElseKept) {
  struct Case {
    const char* name;
    std::string sent;
    std::vector<std::pair<int, int>> positions;
    std::string attributes;
    std::string other;
  };
  const Case cases[] = {
      {"xterm", "\x1b[1;2R\x1b[?1;2c\x1b[25;80R", {{1, 2}, {25, 80}}, "?1;2", ""},
      {"CTerm", "\x1b[3;3R\x1b[=67;84;101;114;109;1.316c\x1b[25;80R", {{3, 3}, {25, 80}},
       "=67;84;101;114;109;1.316", ""},
      {"keys around them", "W\x1b[1;2Rx\x1b[A\x1b[?62c\r", {{1, 2}}, "?62", "Wx\x1b[A\r"},
      {"a broken answer", "\x1b[1;\x1b[2;5R", {{2, 5}}, "-", "\x1b[1;"},
      {"not a position", "\x1b[1R\x1b[;5R\x1b[0;5R\x1b[12345;1R", {}, "-",
       "\x1b[1R\x1b[;5R\x1b[0;5R\x1b[12345;1R"},
      {"ESC and a key", "\x1bx\x1b", {}, "-", "\x1bx\x1b"},
      {"too long", "\x1b[" + std::string(60, '1') + ";1R", {}, "-", "\x1b[" + std::string(60, '1') + ";1R"},
      {"a second attributes answer is a key", "\x1b[?1c\x1b[?2c", {}, "?1", "\x1b[?2c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = ReadAll(c.sent);
    EXPECT_EQ(r.positions, c.positions);
    EXPECT_EQ(r.attributes, c.attributes);
    EXPECT_EQ(r.other, c.other);
  }
}

TEST(ProbeReplies, OnlyCtermsAttributesMakeACtermTerminal) {
  EXPECT_TRUE(IsCtermAttributes("=67;84;101;114;109;1.316"));
  EXPECT_TRUE(IsCtermAttributes("=67;84;101;114;109"));
  EXPECT_FALSE(IsCtermAttributes("=67;84;101;114;1090"));
  EXPECT_FALSE(IsCtermAttributes("?1;2"));
  EXPECT_FALSE(IsCtermAttributes(""));
}

}  // namespace
}  // namespace kit
