#include "door/web_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <set>
#include <string>

#include "door/ansi_cells.h"
#include "door/bulletin.h"
#include "platform/cp437.h"
#include "support/caller_screen.h"
#include "support/node.h"

namespace door {
namespace {

// Every text a caller chose, in each file's escaping: the result is data, never markup, and
// always valid UTF-8 from the code-page-437 glyphs.
TEST(WebFiles, CallersTextIsEscapedForEachFormat) {
  struct Case {
    std::string cp437, markup, json;
  };
  const Case cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
       "\"\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\""},
      {"]]>&\"'", "]]&gt;&amp;&quot;&#39;", "\"]]\\u003e\\u0026\\\"'\""},
      {"back\\slash", "back\\slash", "\"back\\\\slash\""},
      {"caf\x82 \xC9\xCD\xBB \xFF.", "caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xC2\xA0.",
       "\"caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xC2\xA0.\""},
      // Control bytes are the PC's glyphs, which XML and HTML allow; byte 0 is a blank.
      {std::string("\x01\x1B\x7F\0", 4), "\xE2\x98\xBA\xE2\x86\x90\xE2\x8C\x82 ",
       "\"\xE2\x98\xBA\xE2\x86\x90\xE2\x8C\x82 \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cp437);
    EXPECT_EQ(MarkupText(c.cp437), c.markup);
    EXPECT_EQ(JsonText(c.cp437), c.json);
  }
}

TEST(WebFiles, LocationComesFromTheHeaderOfItsAuthor) {
  struct Case {
    const char* author;
    const char* header;
    const char* location;
  };
  const Case cases[] = {
      {"Jane Doe", "Jane Doe of Springfield said:", "Springfield"},
      {"Jane Doe", "Jane Doe said:", ""},                       // DOOR32.SYS gives no location
      {"Jane Doe", "Jane Doe of  said:", ""},
      {"Jane", "Jane of Troy of Ilium said:", "Troy of Ilium"},
      {"Jane", "Someone of Elsewhere said:", ""},              // a header written by hand
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocationOf(c.author, c.header), c.location) << c.header;
  }
}

// ranode keeps the BBS's name that the door wrote into the JSON: it reads back whatever the
// writer made of it, and nothing from a file that is not the door's.
TEST(WebFiles, TheBbsNameReadsBackFromTheJson) {
  for (const std::string name : {"TEST BBS", "Caf\x82 <&> \"q\" \\ / \xC9\xCD\xBB \xFF!"}) {
    WebWall wall;
    wall.bbsName = name;
    EXPECT_EQ(BbsNameOfJson(WallJson(wall)), name);
  }
  struct Case {
    std::string json;
    const char* name;
  };
  const Case cases[] = {
      {"{\"format\":1,\n\"bbs\":\"A\\u0042\\/C\\u00e9\",", "AB/C\x82"},
      {"{\"format\":1,\n\"bbs\":\"  Tab\\tbed  \"", "Tabbed"},
      {"{\"format\":1,\n\"bbs\":\"Half \\ud83d pair\"", "Half ? pair"},
      {"{\"format\":1,\n\"bbs\":\"no end", ""},
      {"{\"format\":1,\n\"bbs\":\"bad \\x escape\"", ""},
      {"{\"format\":1,\n\"bbs\":\"short \\u00\"", ""},
      {"{\"format\":2,\n\"bbs\":\"Other\"", ""},
      {"{\"bbs\":\"Other\"}", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(BbsNameOfJson(c.json), c.name) << c.json;
}

// The ids are RFC 4122 name-based UUIDs: the same as every other implementation makes.
TEST(WebFiles, NameUuidIsVersionFiveOfTheName) {
  constexpr UuidBytes kDns = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                              0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  EXPECT_EQ(NameUuid(kDns, "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
}

// The page's screens are the ANSI bulletin's four screens as the caller's terminal shows them:
// the same characters in the same colours as the kit's own interpreter of those codes shows,
// on every row the page shows, with colours out of range and a header that runs past the
// screen's edge.
TEST(WebFiles, PagesPlayTheBulletinAsTheCallersScreenShowsIt) {
  MessageBoard board;
  const std::int16_t colours[] = {14, 3, -1, 99};
  for (int s = 1; s <= kScreens; ++s) {
    MessageScreen screen;
    screen.author = "Caller " + std::to_string(s);
    screen.header = s == 2 ? std::string(90, 'h') + " said:" : "Caller " + std::to_string(s) + " of Town said:";
    screen.colour = colours[s - 1];
    screen.lines[0] = "\xC9\xCD\xBB caf\x82 line one";
    screen.lines[6] = std::string(60, '\xDB');
    PutScreen(board, s, screen);
  }
  const std::string ansi = AnsiBulletin(board, true);
  const std::vector<AnsiPage> pages = PlayAnsi(ansi);
  ASSERT_EQ(pages.size(), 2u);
  std::size_t start = 0;
  for (const AnsiPage& page : pages) {
    const std::size_t end = ansi.find('\f', start);
    ASSERT_NE(end, std::string::npos);
    // The kit's screen shows ^A as a glyph where the BBS waits: the page ends before it.
    std::string bytes = ansi.substr(start, end - start);
    bytes = bytes.substr(0, bytes.rfind('\x01'));
    const testsupport::CallerView caller = testsupport::CallerCells(bytes);
    for (int r = 0; r < 22; ++r) {
      for (int c = 0; c < kAnsiColumns; ++c) {
        const auto& cell = caller.cells[static_cast<std::size_t>(r * kAnsiColumns + c)];
        const AnsiCell& mine = page[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
        ASSERT_EQ(mine.character, cell.character) << "row " << r + 1 << " column " << c + 1;
        // A blank's foreground shows nothing (and is what the page before left in force).
        const int shown = cell.character == ' ' ? 0xF0 : 0xFF;
        ASSERT_EQ(mine.attribute & shown, cell.attribute & shown) << "row " << r + 1 << " column " << c + 1;
      }
    }
    start = end + 1;
  }
}

class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// An archived time keeps the offset its own date had, not today's; a time that no clock shows
// (a damaged archive) gives none, and the feed leaves that entry out.
TEST_F(LocalZone, ArchiveTimesCarryTheOffsetOfTheirOwnDate) {
  struct Case {
    const char* zone;
    const char* archived;
    const char* rfc3339;
  };
  const Case cases[] = {
      {"UTC0", "2026-12-25 07:41:44", "2026-12-25T07:41:44+00:00"},
      {"Europe/Berlin", "2027-01-02 09:00:00", "2027-01-02T09:00:00+01:00"},
      {"Europe/Berlin", "2027-07-02 09:00:00", "2027-07-02T09:00:00+02:00"},
      {"America/St_Johns", "2027-01-02 23:59:59", "2027-01-02T23:59:59-03:30"},
      {"UTC0", "2028-02-29 12:00:00", "2028-02-29T12:00:00+00:00"},
      {"UTC0", "2027-02-29 12:00:00", ""},
      {"UTC0", "2027-13-01 12:00:00", ""},
      {"UTC0", "2027-04-31 12:00:00", ""},
      {"UTC0", "2027-01-01 24:00:00", ""},
      {"UTC0", "2027-01-01 12:60:00", ""},
      {"UTC0", "0000-01-01 12:00:00", ""},
      {"UTC0", "2027-01-01T12:00:00", ""},
      {"UTC0", "2027-01-01 1a:00:00", ""},
  };
  for (const Case& c : cases) {
    Zone(c.zone);
    EXPECT_EQ(ArchiveTimeRfc3339(c.archived), c.rfc3339) << c.zone << " " << c.archived;
  }
}

ArchiveEntry Numbered(int n, std::size_t lineLength) {
  ArchiveEntry e;
  e.time = "2027-01-02 08:00:00";
  e.node = 1;
  e.screen = 1;
  e.colour = 14;
  e.author = "Caller " + std::to_string(n);
  e.header = e.author + " said:";
  e.lines[0] = "message " + std::to_string(n);
  e.lines[1] = std::string(lineLength, 'x');
  return e;
}

// Of a long archive only the end is read; the newest come first, and an end that holds fewer
// whole entries than asked for (a piece cut short, lines of junk, withdrawn messages) makes
// the reader look further.  Withdrawn ones are left out before the newest are counted.
TEST(WebFiles, TheNewestArchiveEntriesComeFromItsEnd) {
  struct Case {
    const char* what;
    int entries;
    std::size_t lineLength;
    std::string tail;
    std::size_t count;
    std::size_t got;
    std::set<int> withdrawn;
  };
  const Case cases[] = {
      {"a few", 3, 10, "", 20, 3, {}},
      {"long entries past the first piece read", 400, 1000, "", 20, 20, {}},
      {"an end of junk after them", 30, 10, std::string(300000, '\n') + "--- 2027-01", 20, 20, {}},
      {"none asked for", 30, 10, "", 0, 0, {}},
      {"withdrawn among the newest", 23, 10, "", 20, 20, {23, 15}},
      {"withdrawn in the whole first piece read", 400, 1000, "", 3, 3, [] {
         std::set<int> newest;
         for (int n = 300; n <= 400; ++n) newest.insert(n);
         return newest;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    std::string archive;
    std::set<std::string> keys;
    for (int n = 1; n <= c.entries; ++n) {
      archive += FormatArchiveEntry(Numbered(n, c.lineLength));
      if (c.withdrawn.contains(n)) keys.insert(WithdrawnKey(Numbered(n, c.lineLength)));
    }
    testsupport::WriteFile(dir / "Q-Rolv.log", archive + c.tail);
    const std::vector<ArchiveEntry> newest = NewestArchiveEntries(dir / "Q-Rolv.dat", c.count, keys);
    ASSERT_EQ(newest.size(), c.got);
    int n = c.entries;
    for (const ArchiveEntry& e : newest) {
      while (c.withdrawn.contains(n)) --n;
      EXPECT_EQ(e, Numbered(n--, c.lineLength));
    }
  }
  testsupport::TempDir none;
  EXPECT_TRUE(NewestArchiveEntries(none / "Q-Rolv.dat", 20).empty());
}

TEST(WebFiles, FilesLieBesideTheAnsiBulletinNamedAsIt) {
  struct Case {
    const char* ansi;
    const char* page;
  };
  const Case cases[] = {
      {"WALL.ANS", "WALL"},
      {"/bbs/text/WALL.ANS", "/bbs/text/WALL"},
      {"/bbs/text.ANS/WALL.ANS", "/bbs/text.ANS/WALL"},  // only the file name's .ANS goes
      {"/bbs/text/NEWS.ANS.ANS", "/bbs/text/NEWS"},
  };
  for (const Case& c : cases) {
    const WebFileNames names = WebFilesBeside(c.ansi);
    EXPECT_EQ(names.page, std::string(c.page) + ".html") << c.ansi;
    EXPECT_EQ(names.feed, std::string(c.page) + ".atom") << c.ansi;
    EXPECT_EQ(names.json, std::string(c.page) + ".json") << c.ansi;
  }
}

}  // namespace
}  // namespace door

namespace door {
namespace {

// Codes the bulletin never sends, from a wall written elsewhere: each clamps, is passed over
// or shows as text, and stays on its page.
TEST(AnsiCells, OddCodesStayOnTheirPage) {
  struct Case {
    const char* what;
    std::string bytes;
    int row, column;  // 1-based: the cell to look at on the last page
    AnsiCell cell;
    std::size_t pages;
  };
  const std::string esc = "\x1b";
  const Case cases[] = {
      // The last cell clamps, and a character written there scrolls the page, as on a PC.
      {"a move past the corner", esc + "[99;99HX", 24, 80, {'X', 7}, 1},
      {"a move to row 0", esc + "[0;0HX", 1, 1, {'X', 7}, 1},
      {"the parameters after the sixteenth", esc + "[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;1;31mX", 1, 1, {'X', 8 | 7}, 1},
      {"a private mode", esc + "[?25lX", 1, 1, {'X', 7}, 1},
      {"an escape without [", esc + "cX", 1, 1, {'X', 7}, 1},
      {"a huge number", esc + "[99999999999999999999CX", 1, 80, {'X', 7}, 1},
      {"text past the edge", std::string(81, 'a'), 2, 1, {'a', 7}, 1},
      {"a scroll at the bottom", esc + "[25;1HA\r\nB", 24, 1, {'A', 7}, 1},
      {"a page each ^L, none after the last", "one\fX\f\r\n", 1, 1, {'X', 7}, 2},
      {"a clear on a background", esc + "[44m" + esc + "[2Jx", 3, 3, {' ', 0x17}, 1},
      {"only codes and line ends", esc + "[2J" + esc + "[H\r\n", 1, 1, {' ', 7}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AnsiPage> pages = PlayAnsi(c.bytes);
    ASSERT_EQ(pages.size(), c.pages);
    if (pages.empty()) continue;
    EXPECT_EQ(pages.back()[static_cast<std::size_t>(c.row - 1)][static_cast<std::size_t>(c.column - 1)], c.cell);
  }
}

}  // namespace
}  // namespace door
