// The status line's pages as they stand in screen memory: bytes and attributes of rows 24 and
// 25, with the date, the time and the tick counter under the test's control.
#include "kit/console/status_line.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "kit/console/watch.h"
#include "kit/session/bbs_files.h"
#include "kit/session/language.h"
#include "kit/util/text.h"
#include "platform/clock.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/screen_state.h"
#include "support/node.h"

namespace kit {
namespace {

using Info = ExitInfoRecord;

// Pins down what the status pages put on the screen, when they are drawn again, and the caller's
// age and raw text output they rest on. The page tests set fields of the global session, call
// ShowStatusPage or RefreshStatusLiveFields, and compare screen memory with rows built by Layout.
// A plain page number draws only when another page is on show; ten more forces the drawing, as 14
// does for page 4. Date and tick counter are static because the clock hook takes plain functions,
// so SetUp must reset them or one test's time would leak into the next.
struct FakeClock {
  static inline std::uint32_t ticks = 1000;
  static inline platform::DateTime now{2026, 12, 23, 3, 14, 30, 5, 0};
  static std::uint32_t Tick() { return ticks; }
  static platform::DateTime Now() { return now; }
};

// The low four bits are the foreground and the next three the background: 14 and 1 give 0x1E. The
// chat mark adds the blink bit 0x80 to 4 * 16 + 15, which makes 0xCF. Both must match the colours
// that SetUp configures.
constexpr std::uint8_t kStatus = 0x1E;  // yellow on blue
constexpr std::uint8_t kChat = 0xCF;    // blinking white on red

// An 80-column row with texts placed at 1-based columns, as the pages are drawn.
std::string Layout(std::initializer_list<std::pair<int, std::string>> pieces) {
  std::string row(80, ' ');
  // Each piece replaces as many characters as it has, so the row stays 80 long. A piece that ran
  // past column 80 would lengthen the row, and the comparison would fail.
  for (const auto& [column, text] : pieces) row.replace(column - 1, text.size(), text);
  return row;
}

class StatusLine : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetProgramState();
    platform::ResetScreen();
    platform::SetClockForTest(FakeClock::Now, FakeClock::Tick);
    FakeClock::ticks = 1000;
    FakeClock::now = {2026, 12, 23, 3, 14, 30, 5, 0};
    // The session is only marked as started; start-up itself does not run, so a test has just the
    // values set here and its own.
    session.KitStarted = true;
    // File names are appended directly, so the directory needs its closing slash.
    session.BbsSystemDir = dir_.path() + "/";
    session.AnsiEnabled = false;
    session.config.Set(ConfigRecord::statusForeground, 14);
    session.config.Set(ConfigRecord::statusBackground, 1);
    session.config.Set(ConfigRecord::chatFlagForeground, 15);
    session.config.Set(ConfigRecord::chatFlagBackground, 4);
    watch.LastTickCount = FakeClock::ticks;
    // Page 10 leaves the status rows empty, so the first page a test asks for is a change and is
    // drawn without force.
    Caller().Set(Info::statusPage, 10);
    platform::console::SetAttribute(0x07);
  }
  void TearDown() override {
    platform::SetClockForTest(nullptr, nullptr);
    platform::ResetProgramState();
    platform::ResetScreen();
  }
  static Info& Caller() { return session.exitInfo; }
  static void SetSuffix(std::string_view suffix) {
    // The suffix is stored as a length byte at 843 with its characters from 844 on: "/ARQ" puts 4
    // in the first and fills 844 to 847. Old characters beyond the length may stay.
    auto bytes = session.modem.Bytes();
    bytes[843] = static_cast<std::uint8_t>(suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) bytes[844 + i] = static_cast<std::uint8_t>(suffix[i]);
  }
  // The tests use two modes: "3" shows as [PAGE ON] and "2" as [PAGE OFF].
  static void PagingMode(std::string_view mode) {
    testsupport::WriteFile(session.BbsSystemDir + "PAGESTAT.RA", std::string(mode) + "\r\n");
  }
  static std::string Row(int row) {  // 1-based
    std::string text;
    // Screen memory is one run of cells, 80 to a row, so row 24 starts at index 23 * 80 = 1840.
    for (int c = 0; c < 80; ++c) text += static_cast<char>(platform::ScreenMemory()[(row - 1) * 80 + c].character);
    return text;
  }
  static std::uint8_t AttributeAt(int column, int row) {
    return platform::ScreenMemory()[(row - 1) * 80 + column - 1].attribute;
  }
  static bool RowInAttribute(int row, std::uint8_t attribute, int from = 1, int to = 80) {
    for (int c = from; c <= to; ++c) {
      if (AttributeAt(c, row) != attribute) return false;
    }
    return true;
  }
  testsupport::TempDir dir_;
};

// Page 1, the caller's line and the security line, with the cases that move its fields.
TEST_F(StatusLine, PageOneLaysOutTheCallAndTheCaller) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because these lambdas capture nothing and reach only
    // globals and static members. It runs after base, so it overrides the common values.
    void (*set)();
    std::string line1;
    std::string line2;
  };
  auto base = [] {
    Caller().Set(Info::callerName, "Sysop");
    Caller().Set(Info::location, "Here");
    Caller().Set(Info::baudRate, 2400);
    Caller().Set(Info::securityLevel, 100);
    Caller().Set(Info::minutesLeft, 45);
  };
  const std::string plain1 = Layout({{1, "Sysop of Here at 2400 bps"}, {59, "[PAGE ON]"}, {70, "[Line: 1]"}});
  // The level is padded to five characters, so Time starts at column 17 for 100 and for 65535
  // alike.
  const std::string plain2 = Layout({{1, "Security: 100   Time: 45 mins"}, {70, "[F9]=Help"}});
  // The long-caller cases count like this: 35 letters and " of " take 39 columns, which leaves 18
  // for the location up to column 57, or 11 up to column 50 when [EMSI] needs its place at 52. The
  // speed is then cut off entirely. A modem suffix gets a slash only if it has none of its own.
  const Case cases[] = {
      {"plain", [] {}, plain1, plain2},
      {"suffix with slash",
       [] { Caller().Set(Info::errorFreeConnect, true); SetSuffix("/ARQ"); },
       Layout({{1, "Sysop of Here at 2400/ARQ bps"}, {59, "[PAGE ON]"}, {70, "[Line: 1]"}}), plain2},
      {"suffix without slash",
       [] { Caller().Set(Info::errorFreeConnect, true); SetSuffix("ARQ"); },
       Layout({{1, "Sysop of Here at 2400/ARQ bps"}, {59, "[PAGE ON]"}, {70, "[Line: 1]"}}), plain2},
      {"long caller cut at 57",
       [] { Caller().Set(Info::callerName, std::string(35, 'N')); Caller().Set(Info::location, std::string(25, 'L')); },
       Layout({{1, std::string(35, 'N') + " of " + std::string(18, 'L')}, {59, "[PAGE ON]"}, {70, "[Line: 1]"}}),
       plain2},
      {"EMSI cuts at 50",
       [] { Caller().Set(Info::callerName, std::string(35, 'N')); Caller().Set(Info::location, std::string(25, 'L')); Caller().Set(Info::emsiSession, true); },
       Layout({{1, std::string(35, 'N') + " of " + std::string(11, 'L')}, {52, "[EMSI]"}, {59, "[PAGE ON]"}, {70, "[Line: 1]"}}),
       plain2},
      {"no location", [] { Caller().Set(Info::location, ""); },
       Layout({{1, "Sysop at 2400 bps"}, {59, "[PAGE ON]"}, {70, "[Line: 1]"}}), plain2},
      {"paging off, line 12",
       [] { PagingMode("2"); session.NodeNumber = 12; },
       Layout({{1, "Sysop of Here at 2400 bps"}, {59, "[PAGE OFF]"}, {70, "[Line:12]"}}), plain2},
      {"security 65535, sysop next, ANSI and AVATAR",
       [] { Caller().Set(Info::securityLevel, 65535); Caller().Set(Info::sysopNext, true); session.AnsiEnabled = true; session.AvatarEnabled = true; },
       plain1,
       Layout({{1, "Security: 65535 Time: 45 mins"}, {39, "[SN]"}, {44, "[ANSI]"}, {51, "[AVT]"}, {70, "[F9]=Help"}})},
      {"RIP hides ANSI and AVATAR",
       [] { Caller().Set(Info::ripMode, true); session.AnsiEnabled = true; session.AvatarEnabled = true; },
       plain1, Layout({{1, "Security: 100   Time: 45 mins"}, {44, "[RIP]"}, {70, "[F9]=Help"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh session keeps one case's flags out of the next, but it also drops what SetUp set, so
    // the directory and colours are given again.
    session = SessionState{};
    session.BbsSystemDir = dir_.path() + "/";
    session.AnsiEnabled = false;
    session.config.Set(ConfigRecord::statusForeground, 14);
    session.config.Set(ConfigRecord::statusBackground, 1);
    // The file outlives the session reset; without this line the "2" of the paging case would stay
    // for the cases after it.
    testsupport::WriteFile(session.BbsSystemDir + "PAGESTAT.RA", "3\r\n");
    base();
    c.set();
    // Page 1 is asked for in every case, so it is forced with 11 rather than left to a change of
    // page.
    ShowStatusPage(11);
    EXPECT_EQ(Row(24), c.line1);
    EXPECT_EQ(Row(25), c.line2);
    EXPECT_TRUE(RowInAttribute(24, kStatus) && RowInAttribute(25, kStatus));
  }
}

TEST_F(StatusLine, PagesTwoToNineShowTheirFields) {
  Caller().Set(Info::voicePhone, "555-0100");
  Caller().Set(Info::dataPhone, "555-0199");
  Caller().Set(Info::lastCallTime, "21:05");
  Caller().Set(Info::lastCallDate, "12-24-94");
  Caller().Set(Info::firstCallDate, "01-02-93");
  Caller().Set(Info::timesCalled, 42);
  // Dates are stored month first and shown day first. On the fake date, 23 December 2026, this
  // caller is 25.
  Caller().Set(Info::birthDate, "06-15-01");
  Caller().Set(Info::uploadKb, 1200);
  Caller().Set(Info::uploads, 7);
  Caller().Set(Info::downloadKb, -5);  // 0 or below shows as 0
  Caller().Set(Info::downloads, 3);
  // Flags are drawn lowest bit first: 0x05 has bits 0 and 2 and shows as X-X-----, while 0x80
  // shows as an X in the last place.
  Caller().Set(Info::Flags(0), 0x05);
  Caller().Set(Info::Flags(3), 0x80);
  Caller().Set(Info::lastCaller, "Ann Other");
  Caller().Set(Info::systemCalls, 1234);
  Caller().Set(Info::comment, "  likes walls ");
  Caller().Set(Info::messagesPosted, 17);
  Caller().Set(Info::lastReadMessage, 300);
  Caller().Set(Info::groupNumber, 2);
  Caller().Set(Info::netmailCredit, 50);
  Caller().Set(Info::handle, "Walldog");
  language.record.Set(LanguageRecord::name, "English");
  // The first two texts are the lines of page 9 and the last two those of page 8.
  SetStatusTexts("Help one", "Help two", "The door's title", "Its second line");

  struct Case { int page; std::string line1; std::string line2; };
  // Page 6 has a test of its own. Page 7 shows only a sentence here because the EMSI flag is not
  // set; the page with mailer data is tested with it.
  const Case cases[] = {
      {2,
       Layout({{1, "Voice#: 555-0100"}, {23, "Last Call    : 21:05 on 24-Dec-94  First Call : 02-Jan-93"}}),
       Layout({{1, "Data #: 555-0199"}, {23, "Times Called : 42"}, {48, "Age : 25"}, {59, "Birthdate : 15-Jun-01"}})},
      {3,
       Layout({{1, "UpLoads: 1200k, 7 files"}, {33, "Downloads: 0k, 3 files"}}),
       Layout({{1, "Flags: (A):X-X-----  (B):--------  (C):--------  (D):-------X"}})},
      {4,
       Layout({{1, "Last Caller: Ann Other    Total System Calls : 1234"}, {68, "[Time:14:30]"}}),
       Layout({{1, "Next Event: none, errlvl: 0, Com: likes walls"}})},
      {5,
       Layout({{1, "Msgs posted    : 17"}, {30, "Highread : 300"}, {59, "English"}, {68, "Group : 2"}}),
       Layout({{1, "Netmail credit : 50"}, {30, "Handle   : Walldog"}})},
      {7, Layout({{1, "Caller did not arrive by EMSI"}}), std::string(80, ' ')},
      {8, Layout({{1, "The door's title"}}), Layout({{1, "Its second line"}})},
      {9, Layout({{1, "Help one"}}), Layout({{1, "Help two"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    ShowStatusPage(c.page);
    EXPECT_EQ(Row(24), c.line1);
    EXPECT_EQ(Row(25), c.line2);
    EXPECT_TRUE(RowInAttribute(24, kStatus) && RowInAttribute(25, kStatus));
  }
}

TEST_F(StatusLine, TheKitsHelpTextsUntilTheDoorReplacesThem) {
  ShowStatusPage(9);
  EXPECT_EQ(Row(24), Layout({{1, "ALT: [C]hat [E]dit [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS"}}));
  EXPECT_EQ(Row(25), Layout({{1, "     [S]ecurity [O]verride Paging  \x18-Inc Time \x19-Dec Time  [F1]-[F7]=Extra Stats"}}));
  SetStatusTexts(std::string(90, 'a'), "", "", "");
  // Page 9 is still on show, so the new texts appear only with the forced number. The 90 letters
  // are cut at the row's 80.
  ShowStatusPage(19);
  EXPECT_EQ(Row(24), std::string(80, 'a'));
  ShowStatusPage(8);
  EXPECT_EQ(Row(24), std::string(80, ' '));
}

TEST_F(StatusLine, PageFourEventsAndComments) {
  struct Case { std::uint8_t status; const char* comment; std::string line2; };
  const Case cases[] = {
      {1, "", "Next Event: 03:00, errlvl: 9"},
      {1, "nightly", "Next Event: 03:00, errlvl: 9, Com: nightly"},
      {0, " \t ", "Next Event: none, errlvl: 0"},  // only blanks: no comment
  };
  // Time and error level stay set for all cases, so the last one shows that status 0 hides both
  // behind "none" and 0.
  Caller().Set(Info::eventTime, "03:00");
  Caller().Set(Info::eventErrorLevel, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line2);
    Caller().Set(Info::eventStatus, c.status);
    Caller().Set(Info::comment, c.comment);
    ShowStatusPage(14);
    EXPECT_EQ(Row(25), Layout({{1, c.line2}}));
  }
}

TEST_F(StatusLine, PageSixCentresTheIdentificationAndPageSevenTheMailer) {
  ShowStatusPage(6);
  for (int row : {24, 25}) {
    const std::string text = Row(row);
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t length = text.find_last_not_of(' ') + 1 - first;
    EXPECT_EQ(length, row == 24 ? 61u : 72u);
    // The column counts from 0: a text of 61 starts at 40 - 30 = 10, and one of 72 at 40 - 36 = 4.
    EXPECT_EQ(first, 40 - length / 2);
  }

  Caller().Set(Info::emsiSession, true);
  Caller().Set(Info::emsiRequests, "ZMO,PUA");
  struct Case { const char* software; std::string line1; std::string line2; };
  // The software text is split at its last blank, so "Big Mail Box 1.0" keeps its three-word name
  // and gives revision 1.0. Without a blank the whole text is the name and the revision stays
  // empty.
  const Case cases[] = {
      {"FrontDoor 2.12", Layout({{1, "Remote mailer : FrontDoor "}}),
       Layout({{1, "Mailer rev. : 2.12"}, {73, "ZMO,PUA"}})},
      {"Big Mail Box 1.0", Layout({{1, "Remote mailer : Big Mail Box "}}),
       Layout({{1, "Mailer rev. : 1.0"}, {73, "ZMO,PUA"}})},
      {"Lonely", Layout({{1, "Remote mailer : Lonely"}}), Layout({{1, "Mailer rev. : "}, {73, "ZMO,PUA"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.software);
    Caller().Set(Info::emsiSoftware, c.software);
    ShowStatusPage(17);
    EXPECT_EQ(Row(24), c.line1);
    EXPECT_EQ(Row(25), c.line2);
  }
}

TEST_F(StatusLine, ForcingAndTheWindow) {
  // A page on show is drawn again only when forced.
  ShowStatusPage(4);
  // A mark written straight into the first cell of row 24. It survives as long as nothing draws
  // the row, which is how the test sees that a call did nothing.
  platform::ScreenMemory()[23 * 80].character = '#';
  ShowStatusPage(4);
  EXPECT_EQ(Row(24)[0], '#');
  ShowStatusPage(14);
  EXPECT_EQ(Row(24)[0], 'L');
  // Numbers outside 1 to 20 are ignored, and the page on show stays.
  for (int page : {0, 21, -3}) {
    ShowStatusPage(page);
    EXPECT_EQ(StatusPageOnShow(), 4) << page;
  }

  // The cursor below row 23 moves up onto it; output then stays off the status rows.
  platform::console::GotoXY(5, 23);
  ShowStatusPage(10);
  EXPECT_EQ(Row(24), std::string(80, ' '));
  // Page 10 clears the rows in the console's own attribute, not in the status colours.
  EXPECT_TRUE(RowInAttribute(24, 0x07) && RowInAttribute(25, 0x07));
  // This works only because page 10 has just opened all 25 rows. GotoXY counts from 1 and
  // CursorPosition from 0, so column 7 reads back as 6 and row 23 as 22.
  platform::console::GotoXY(7, 25);
  ShowStatusPage(1);
  EXPECT_EQ(platform::CursorPosition().column, 6);
  EXPECT_EQ(platform::CursorPosition().row, 22);
  const std::string line1 = Row(24);
  const std::string line2 = Row(25);
  // Thirty lines are more than the 23 rows of the window, so it must scroll. The last line break
  // leaves the cursor on an empty row 23, and the last text stands on row 22.
  for (int i = 0; i < 30; ++i) platform::console::WriteLine("output");
  EXPECT_EQ(Row(22).substr(0, 6), "output");
  EXPECT_EQ(Row(24), line1);
  EXPECT_EQ(Row(25), line2);
  EXPECT_EQ(platform::console::CurrentWindow().bottom, 23);

  // Page 10 clears the rows once and gives the output all 25 rows.
  ShowStatusPage(10);
  EXPECT_EQ(Row(25), std::string(80, ' '));
  platform::ScreenMemory()[24 * 80].character = '#';
  // Unlike 11 to 19 for their pages, 20 does not draw again when page 10 is already on show, so
  // the mark stays.
  ShowStatusPage(20);
  EXPECT_EQ(Row(25)[0], '#');
  EXPECT_EQ(platform::console::CurrentWindow().bottom, 25);
  platform::console::GotoXY(1, 25);
  platform::console::Write("bottom");
  EXPECT_EQ(Row(25).substr(0, 6), "bottom");
  // The console's attribute is what it was before each drawing.
  EXPECT_EQ(platform::console::Attribute(), 0x07);
}

TEST_F(StatusLine, LiveFieldsFollowTheTimeTheChatFlagAndTheClock) {
  Caller().Set(Info::minutesLeft, 100);
  ShowStatusPage(1);
  EXPECT_EQ(Row(25).substr(22, 10), "100 mins  ");
  Caller().Set(Info::minutesLeft, 9);
  Caller().Set(Info::wantsChat, true);
  RefreshStatusLiveFields();
  // The field is ten wide and padded with blanks; otherwise the shorter "9 mins" would leave the
  // end of "100 mins" on the screen.
  EXPECT_EQ(Row(25).substr(22, 10), "9 mins    ");
  EXPECT_EQ(Row(25).substr(56, 12), "[WANTS CHAT]");
  EXPECT_TRUE(RowInAttribute(25, kChat, 57, 68));
  EXPECT_TRUE(RowInAttribute(25, kStatus, 23, 32));
  // The mark stays until the page is drawn again.
  Caller().Set(Info::wantsChat, false);
  RefreshStatusLiveFields();
  EXPECT_EQ(Row(25).substr(56, 12), "[WANTS CHAT]");
  ShowStatusPage(11);
  EXPECT_EQ(Row(25).substr(56, 12), std::string(12, ' '));
  Caller().Set(Info::wantsChat, true);
  ShowStatusPage(11);  // a full drawing of page 1 shows the mark too
  EXPECT_EQ(Row(25).substr(56, 12), "[WANTS CHAT]");
  EXPECT_TRUE(RowInAttribute(25, kChat, 57, 68));

  // The clock of page 4 is drawn again a minute of ticks later, and after midnight.
  ShowStatusPage(4);
  FakeClock::now.minute = 31;
  // Exactly one minute of ticks is not enough: the clock keeps 14:30 until one tick more has
  // passed. The refresh goes by the watch's last count, so the test moves that and not the fake
  // counter.
  watch.LastTickCount += kTicksPerMinute;
  RefreshStatusLiveFields();
  EXPECT_EQ(Row(24).substr(67, 12), "[Time:14:30]");
  watch.LastTickCount += 1;
  RefreshStatusLiveFields();
  EXPECT_EQ(Row(24).substr(67, 12), "[Time:14:31]");
  EXPECT_TRUE(RowInAttribute(24, kStatus, 68, 79));
  FakeClock::now = {2026, 12, 24, 4, 0, 0, 1, 0};
  // The counter starts again at midnight. A count below the one of the last drawing must also
  // bring a new drawing, or the clock would stand still until the count had caught up.
  watch.LastTickCount = 10;
  RefreshStatusLiveFields();
  EXPECT_EQ(Row(24).substr(67, 12), "[Time:00:00]");
  EXPECT_EQ(platform::console::Attribute(), 0x07);
}

TEST_F(StatusLine, CallerAgeFromTheTwoDigitBirthDate) {
  struct Case { const char* birth; int age; };
  // The fake date is 23 December 2026. A birthday on that day already counts, so 12-23-05 gives
  // 21, and one day later gives 20. The two digits stand for a year from 2000 on, so 70 lies ahead
  // and gives 0, the same answer as for a date that cannot be read.
  const Case cases[] = {
      {"12-23-05", 21}, {"12-24-05", 20}, {"01-01-00", 26}, {"02-30-05", 21},  // any day to 31
      {"12-23-26", 0},  {"01-01-70", 0},                                      // not before this year
      {"13-01-70", 0},  {"00-10-70", 0},  {"06-32-70", 0}, {"ab-cd-ef", 0}, {"", 0},
      {"01-01--5", 0},  // a negative year is no year
  };
  for (const Case& c : cases) {
    Caller().Set(Info::birthDate, c.birth);
    EXPECT_EQ(CallerAge(), c.age) << c.birth;
  }
}

TEST_F(StatusLine, PutScreenTextCutsAtTheRowEndAndStopsBelowTheScreen) {
  platform::console::SetAttribute(0x4E);
  // Column and row count from 0 here, so the text starts in column 77 of the first row and only
  // four of its eight letters fit. The rest is dropped, not wrapped, and the cursor does not move.
  PutScreenText(76, 0, "abcdefgh");
  EXPECT_EQ(Row(1).substr(76), "abcd");
  EXPECT_EQ(Row(2).substr(0, 4), "    ");
  EXPECT_EQ(AttributeAt(77, 1), 0x4E);
  EXPECT_EQ(platform::CursorPosition().column, 0);
  try {
    // Row 25 counted from 0 is the one below the screen. The call must end the program by
    // throwing; if it returns, the next line reports the failure.
    PutScreenText(0, 25, "x");
    ADD_FAILURE() << "no run-time error";
  } catch (const platform::ProgramEnd& end) {
    EXPECT_EQ(end.exitCode, 255);
  }
}

}  // namespace
}  // namespace kit
