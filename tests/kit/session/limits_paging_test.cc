#include "kit/session/limits_paging.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kit/session/bbs_bytes.h"
#include "kit/session/bbs_files.h"
#include "kit/util/text.h"
#include "platform/clock.h"
#include "platform/program.h"
#include "support/node.h"
#include "support/test_names.h"

namespace kit {
namespace {

using testfiles::PutWord;
using namespace testsupport::names;

// A LIMITS.RA record of 80 bytes: level, time limit, then the 12 download limits.  Each
// download field gets its own value (level * 100 + field index) so that a wrong field shows.
std::string LimitsBytes(unsigned level, unsigned timeLimit) {
  // The twelve words fill bytes 4 to 27 and the rest stays zero. Level 50, field 10 gives 5010;
  // levels above 655 would no longer fit a 16-bit word.
  std::string b(80, '\0');
  PutWord(b, 0, level);
  PutWord(b, 2, timeLimit);
  for (unsigned field = 0; field < 12; ++field) PutWord(b, 4 + 2 * field, level * 100 + field);
  return b;
}

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::MakeDirectory(dir / "start");
    testsupport::MakeDirectory(dir / "sys");
    session.StartDir = WithBackslash(dir / "start");
    session.BbsSystemDir = WithBackslash(dir / "sys");
    info().Set(ExitInfoRecord::securityLevel, 20);
    // Recognisable values that remain when a call leaves these fields alone.
    info().Set(ExitInfoRecord::minutesLeft, 33);
    info().Set(ExitInfoRecord::downloadLimit, 44);
  }
  ExitInfoRecord& info() { return session.exitInfo; }

  testsupport::TempDir dir;
};

TEST_F(Limits, BestRecordAtOrBelowTheLevel) {
  // The records are out of order and level 50 occurs twice, so the search must read on past the
  // first match and keep the earlier of two equals. For level 60 the best is 50, though 10
  // qualifies too.
  WriteFile(dir / "sys/LIMITS.RA", LimitsBytes(100, 120) + LimitsBytes(0, 500) + LimitsBytes(10, 30) +
                                       LimitsBytes(50, 60) + LimitsBytes(50, 99));
  struct Case { std::uint16_t level; std::uint16_t minutesLeft; std::uint16_t downloadLimit; };
  for (const Case& c : {Case{60, 60, 5010},    // 50's record, the first of the two
                        Case{50, 60, 5010},
                        Case{10, 30, 1010},
                        Case{65535, 120, 10010},
                        Case{5, 1, 0}}) {      // none qualifies; level 0 never does
    info().Set(ExitInfoRecord::baudRate, 38400);  // any other speed: field 10
    ApplySecurityLevel(c.level);
    EXPECT_EQ(info().Get(ExitInfoRecord::securityLevel), c.level);
    EXPECT_EQ(info().Get(ExitInfoRecord::minutesLeft), c.minutesLeft) << c.level;
    EXPECT_EQ(info().Get(ExitInfoRecord::downloadLimit), c.downloadLimit) << c.level;
  }
}

// Time left is the limit minus the time used, and at least 1: 60 - 70 gives 1, while a negative
// -10 used adds time, 60 + 10 = 70.
TEST_F(Limits, TimeLeftFromTheLimitAndTheTimeUsed) {
  WriteFile(dir / "sys/LIMITS.RA", LimitsBytes(50, 60));
  struct Case { std::int16_t used; std::uint16_t left; };
  for (const Case& c : {Case{70, 1}, Case{20, 40}, Case{60, 1}, Case{59, 1}, Case{-10, 70}}) {
    info().Set(ExitInfoRecord::minutesUsed, c.used);
    ApplySecurityLevel(50);
    EXPECT_EQ(info().Get(ExitInfoRecord::minutesLeft), c.left) << c.used;
  }
}

// With -1 used, 65535 + 1 would wrap to 0 in 16 bits, so the result is held at 65535.
TEST_F(Limits, ALargeLimitKeepsTheTimeLeftInRange) {
  WriteFile(dir / "sys/LIMITS.RA", LimitsBytes(50, 65535));
  struct Case { std::int16_t used; std::uint16_t left; };
  for (const Case& c : {Case{0, 65535}, Case{-1, 65535}, Case{-32768, 65535}, Case{35, 65500}}) {
    info().Set(ExitInfoRecord::minutesUsed, c.used);
    ApplySecurityLevel(50);
    EXPECT_EQ(info().Get(ExitInfoRecord::minutesLeft), c.left) << c.used;
  }
}

// The speed picks the field, shown by the last two digits: 2400 gives field 2, 0 gives field 11,
// and a speed without a field of its own, such as 14401, falls to field 10.
TEST_F(Limits, DownloadLimitForTheConnectionSpeed) {
  WriteFile(dir / "start/limits.ra", LimitsBytes(50, 60));
  struct Case { std::uint16_t speed; std::uint16_t limit; };
  for (const Case& c : {Case{0, 5011}, Case{300, 5000}, Case{2400, 5002}, Case{9600, 5005},
                        Case{19200, 5009}, Case{38400, 5010}, Case{14401, 5010}}) {
    info().Set(ExitInfoRecord::baudRate, c.speed);
    ApplySecurityLevel(50);
    EXPECT_EQ(info().Get(ExitInfoRecord::downloadLimit), c.limit) << c.speed;
  }
}

TEST_F(Limits, StartDirectoryWins) {
  WriteFile(dir / "start/LIMITS.RA", LimitsBytes(50, 45));
  WriteFile(dir / "sys/LIMITS.RA", LimitsBytes(50, 90));
  ApplySecurityLevel(50);
  EXPECT_EQ(info().Get(ExitInfoRecord::minutesLeft), 45);
}

TEST_F(Limits, WithoutTheFileOnlyTheLevelChanges) {
  ApplySecurityLevel(60);
  EXPECT_EQ(info().Get(ExitInfoRecord::securityLevel), 60);
  EXPECT_EQ(info().Get(ExitInfoRecord::minutesLeft), 33);
  EXPECT_EQ(info().Get(ExitInfoRecord::downloadLimit), 44);
}

// The first record is whole and qualifies, but the search reads on to the end and meets 10 bytes
// where 80 are needed.
TEST_F(Limits, ShortLastRecordIsARunTimeError) {
  WriteFile(dir / "sys/LIMITS.RA", LimitsBytes(10, 30) + std::string(10, '\0'));
  try {
    ApplySecurityLevel(60);
    ADD_FAILURE() << "no run-time error";
  } catch (const platform::ProgramEnd& end) {
    EXPECT_EQ(end.exitCode, platform::dos_error::kDiskRead);
  }
}

// Bit 0 is the leftmost character: 5 is 1 + 4, which marks the first and third.
TEST(LimitsFlags, OneCharacterPerBit) {
  struct Case { std::uint8_t flags; const char* text; };
  for (const Case& c : {Case{0, "--------"}, Case{1, "X-------"}, Case{5, "X-X-----"},
                        Case{0x80, "-------X"}, Case{0xFF, "XXXXXXXX"}}) {
    EXPECT_EQ(FlagsText(c.flags), c.text) << int{c.flags};
  }
}

platform::DateTime clockNow;
platform::DateTime TestNow() { return clockNow; }
std::uint32_t NoTicks() { return 0; }

class Paging : public ::testing::Test {
 protected:
  void SetUp() override {
    session.BbsSystemDir = WithBackslash(dir.path());
    // Other days than today have hours that no time in these tests falls into.
    for (std::size_t day = 0; day < 7; ++day) SetHours(day, "23:58", "23:59");
    clockNow = platform::DateTime{};
    clockNow.dayOfWeek = kToday;
    platform::SetClockForTest(TestNow, NoTicks);
  }
  void TearDown() override { platform::SetClockForTest(nullptr, nullptr); }

  static void SetHours(std::size_t day, const char* start, const char* end) {
    session.config.Set(ConfigRecord::pagingStart.At(day), start);
    session.config.Set(ConfigRecord::pagingEnd.At(day), end);
  }
  static void At(int hour, int minute) {
    clockNow.hour = hour;
    clockNow.minute = minute;
    // Half a minute past, yet 08:00 must still be refused, so the seconds must not count.
    clockNow.second = 30;
  }

  static constexpr int kToday = 3;
  testsupport::TempDir dir;
};

// Leading blanks are accepted, but trailing ones or letters make the line invalid, which gives
// mode 1 like a missing file. The number is cut to 8 bits: 259 - 256 = 3.
TEST_F(Paging, ModeFromTheFirstLine) {
  EXPECT_EQ(ReadPagingMode(), 1);  // no file
  struct Case { const char* content; std::uint8_t mode; };
  for (const Case& c : {Case{"2\r\n", 2}, Case{"3", 3}, Case{"  3\r\n2\r\n", 3}, Case{"259\r\n", 3},
                        Case{"3x\r\n", 1}, Case{"3 \r\n", 1}, Case{"\r\n3\r\n", 1}, Case{"", 1},
                        Case{"on\r\n", 1}, Case{"0\r\n", 0}}) {
    WriteFile(dir / "PAGESTAT.RA", c.content);
    EXPECT_EQ(ReadPagingMode(), c.mode) << c.content;
  }
}

TEST_F(Paging, SetModeReplacesTheFile) {
  WriteFile(dir / "pagestat.ra", "1\r\nold second line\r\n");
  SetPagingMode(2);
  EXPECT_EQ(ReadFile(dir / "pagestat.ra"), "2\r\n");
  EXPECT_EQ(ReadPagingMode(), 2);
  testsupport::TempDir empty;
  session.BbsSystemDir = WithBackslash(empty.path());
  SetPagingMode(3);
  EXPECT_EQ(ReadFile(empty / "PageStat.RA"), "3\r\n");
}

// With no PAGESTAT.RA, mode 1 applies and the hours decide. Both end minutes are excluded. A start
// later than the end spans midnight, so 22:00 to 06:00 allows 23:30 and 05:59 but not 12:00; equal
// times allow the whole day except that one minute.
TEST_F(Paging, HoursOfToday) {
  struct Case { const char* start; const char* end; int hour; int minute; bool allowed; };
  for (const Case& c : {
           Case{"08:00", "22:00", 8, 0, false}, Case{"08:00", "22:00", 8, 1, true},
           Case{"08:00", "22:00", 21, 59, true}, Case{"08:00", "22:00", 22, 0, false},
           Case{"08:00", "22:00", 7, 59, false},
           Case{"22:00", "06:00", 23, 30, true}, Case{"22:00", "06:00", 5, 59, true},
           Case{"22:00", "06:00", 12, 0, false}, Case{"22:00", "06:00", 22, 0, false},
           Case{"22:00", "06:00", 6, 0, false},
           Case{"00:00", "00:00", 0, 0, false}, Case{"00:00", "00:00", 0, 1, true},
           Case{"00:00", "00:00", 23, 59, true},
       }) {
    SetHours(kToday, c.start, c.end);
    At(c.hour, c.minute);
    EXPECT_EQ(PagingAllowedNow(), c.allowed) << c.start << "-" << c.end << " at " << c.hour << ":"
                                             << c.minute;
  }
}

// Mode 2 refuses and mode 3 allows whatever the hour; 7 and 0 act as mode 1 does, allowing 12:00
// and refusing 3:00 here.
TEST_F(Paging, ModesOffAndOnIgnoreTheHours) {
  SetHours(kToday, "08:00", "22:00");
  struct Case { const char* mode; int hour; bool allowed; };
  for (const Case& c : {Case{"2\r\n", 12, false}, Case{"2\r\n", 3, false}, Case{"3\r\n", 3, true},
                        Case{"3\r\n", 12, true},
                        Case{"7\r\n", 12, true}, Case{"0\r\n", 3, false}}) {  // others: the hours
    WriteFile(dir / "PAGESTAT.RA", c.mode);
    At(c.hour, 0);
    EXPECT_EQ(PagingAllowedNow(), c.allowed) << c.mode << " at " << c.hour;
  }
}

}  // namespace
}  // namespace kit
