/*
 * Pins down the results of the text helpers, the counted string and the byte record at their
 * edges: empty, negative, overflowing and overlong input. The helpers are checked by single calls
 * or small tables of input and result. The record test is one sequence on a single block of bytes,
 * where later checks rely on what earlier steps left, so its order matters.
 */
#include "kit/util/text.h"

#include <gtest/gtest.h>

#include "kit/util/byte_record.h"
#include "kit/util/counted_string.h"
#include "platform/clock.h"

namespace kit {
namespace {

TEST(TextHelpers, NumbersAndPadding) {
  EXPECT_EQ(NumberText(0), "0");
  // A negative number comes out as "0", with no minus sign.
  EXPECT_EQ(NumberText(-5), "0");
  EXPECT_EQ(NumberText(12), "12");
  EXPECT_EQ(NumberText(2147483647), "2147483647");
  EXPECT_EQ(RepeatChar('\xC4', 3), "\xC4\xC4\xC4");
  EXPECT_EQ(RepeatChar('x', 0), "");
  EXPECT_EQ(PadLeft("7", 2, '0'), "07");
  EXPECT_EQ(PadLeft("123", 2, '0'), "123");  // never cut
  EXPECT_EQ(PadRight("X-X", 8, '-'), "X-X-----");
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  EXPECT_EQ(LastChar(""), '\0');
  EXPECT_EQ(LastChar("ab"), 'b');
}

TEST(TextHelpers, BlanksAndBackslash) {
  // The count of 4 keeps the leading NUL, where a plain literal would end. NUL, tab, space and
  // 0xFF are all trimmed as blanks, while the space inside the text stays.
  const std::string blanks = std::string("\0\t \xFF", 4);
  EXPECT_EQ(Trim(blanks + "a b" + blanks), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  struct Case { const char* in; const char* out; };
  // Blanks around the path go first, then a backslash is added unless the path is empty or ends in
  // a backslash or colon.
  for (const Case& c : {Case{"C:\\RA", "C:\\RA\\"}, Case{"C:\\RA\\", "C:\\RA\\"}, Case{"C:", "C:"},
                        Case{"", ""}, Case{"  /srv/bbs ", "/srv/bbs\\"}}) {
    EXPECT_EQ(WithBackslash(c.in), c.out) << c.in;
  }
}

TEST(TextHelpers, UpperCaseOfCodePage437) {
  EXPECT_EQ(UpCaseText("abc xyz 09"), "ABC XYZ 09");
  const std::string lower = "\x81\x82\x84\x86\x87\x91\x94\xA4";
  const std::string upper = "\x9A\x90\x8E\x8F\x80\x92\x99\xA5";
  EXPECT_EQ(UpCaseText(lower), upper);
  EXPECT_EQ(UpCaseText("\xE1\xA0"), "\xE1\xA0");  // no upper-case form in the table
  // The ASCII form changes only a to z: 0x81, which UpCaseText turns into 0x9A, stays.
  EXPECT_EQ(UpCaseAscii("a\x81z"), "A\x81Z");
}

TEST(TextHelpers, NumberParsing) {
  struct Case { const char* in; std::int32_t value; };
  // Text that is not a whole number gives 0, and so does one past the 32-bit range. The lowest
  // value is written as a subtraction because 2147483648 does not fit an int.
  for (const Case& c : {Case{"12", 12}, Case{" -7 ", -7}, Case{"+3", 3}, Case{"", 0}, Case{"1x", 0},
                        Case{"x", 0}, Case{"2147483647", 2147483647}, Case{"2147483648", 0},
                        Case{"-2147483648", -2147483647 - 1}}) {
    EXPECT_EQ(TextToNumber(c.in), c.value) << c.in;
  }
  struct Clean { const char* in; const char* empty; std::int32_t value; };
  // Stray characters are dropped and the digits close up, so "1x5" is 15. With no digit left, as
  // for "-", the second text supplies the number.
  for (const Clean& c : {Clean{"2a", "5", 2}, Clean{"a", "5", 5}, Clean{"", "16", 16},
                         Clean{" 12", "16", 12}, Clean{"1x5", "16", 15}, Clean{"-", "16", 16},
                         Clean{"--3", "16", -3}}) {
    EXPECT_EQ(CleanNumber(c.in, c.empty), c.value) << c.in;
  }
  // A default that is no number itself still ends: it is cleaned once, and nothing left is 0.
  for (const Clean& c : {Clean{"x", "", 0}, Clean{"", "", 0}, Clean{"x", "y", 0},
                         Clean{"x", "a7", 7}, Clean{" ", " ", 0}}) {
    EXPECT_EQ(CleanNumber(c.in, c.empty), c.value) << c.in << " / " << c.empty;
  }
}

TEST(TextHelpers, Hexadecimal) {
  EXPECT_EQ(HexByte(0x1A), "1A");
  EXPECT_EQ(HexByte(0), "00");
  EXPECT_EQ(HexByte(255), "FF");
  struct Case { const char* in; std::uint8_t value; };
  // Characters that are no hex digit are skipped, and only the last two digits count: "123" gives
  // 0x23.
  for (const Case& c : {Case{"1f", 0x1F}, Case{"", 0}, Case{"G7", 7}, Case{"123", 0x23},
                        Case{"x-4-e", 0x4E}}) {
    EXPECT_EQ(HexToByte(c.in), c.value) << c.in;
  }
}

// One-digit day, hour, minute, second and hundredths make missing zero padding show up.
platform::DateTime FixedNow() {
  platform::DateTime d;
  d.year = 1994; d.month = 12; d.day = 4; d.hour = 9; d.minute = 5; d.second = 3; d.hundredths = 7;
  return d;
}

TEST(TextHelpers, DateAndTime) {
  platform::SetClockForTest(FixedNow, nullptr);
  EXPECT_EQ(DateText(), "12-04-94");
  EXPECT_EQ(TimeText(false, false), "09:05");
  EXPECT_EQ(TimeText(true, false), "09:05:03");
  EXPECT_EQ(TimeText(true, true), "09:05:03.07");
  // The clock is shared by the whole process, so the real one must be back before other tests run.
  platform::SetClockForTest(nullptr, nullptr);
}

TEST(CountedString, CutsAtCapacity) {
  CountedString<5> s("abcdefg");
  EXPECT_EQ(s.View(), "abcde");
  s.Assign("ab");
  // Two characters plus five would be seven; the append keeps the first five.
  s += "cdefg";
  EXPECT_EQ(s.View(), "abcde");
  // One length byte plus five characters.
  EXPECT_EQ(CountedString<5>::kFileSize, 6u);
}

TEST(ByteRecord, FieldsAtOffsetsAndUntouchedBytes) {
  ByteRecord<16> r;
  // Each byte gets its own value, 0xA0 plus its offset, so a write that strays past its field can
  // be seen.
  for (std::size_t i = 0; i < 16; ++i) r.Bytes()[i] = static_cast<std::uint8_t>(0xA0 + i);
  r.Set(WordField{0}, 0x1234);
  EXPECT_EQ(r.Bytes()[0], 0x34);
  EXPECT_EQ(r.Bytes()[1], 0x12);
  // Little-endian two's complement, as the BBS's files hold numbers.
  r.Set(IntegerField{2}, -2);
  EXPECT_EQ(r.Bytes()[2], 0xFE);
  EXPECT_EQ(r.Bytes()[3], 0xFF);
  EXPECT_EQ(r.Get(IntegerField{2}), -2);
  r.Set(LongField{4}, -100000);  // 0xFFFE7960
  EXPECT_EQ(r.Bytes()[4], 0x60);
  EXPECT_EQ(r.Bytes()[5], 0x79);
  EXPECT_EQ(r.Bytes()[6], 0xFE);
  EXPECT_EQ(r.Bytes()[7], 0xFF);
  EXPECT_EQ(r.Get(LongField{4}), -100000);
  r.Bytes()[4] = 0x01;
  r.Bytes()[5] = 0x02;
  r.Bytes()[6] = 0x03;
  r.Bytes()[7] = 0x04;
  EXPECT_EQ(r.Get(LongField{4}), 0x04030201);
  // A text keeps the bytes after its length as they were.
  r.Set(TextField<5>{8}, "ab");
  EXPECT_EQ(r.Bytes()[8], 2);
  // The length is at 8 and "ab" at 9 and 10, so 11 still holds its fill value.
  EXPECT_EQ(r.Bytes()[11], 0xAB);
  EXPECT_EQ(r.Get(TextField<5>{8}).View(), "ab");
  // A length byte beyond the capacity reads as the capacity; the block is left alone.
  r.Bytes()[8] = 200;
  EXPECT_EQ(r.Get(TextField<5>{8}).Length(), 5u);
  EXPECT_EQ(r.Bytes()[8], 200);
  // Elements follow each other by the field's full size: 8 + 6 = 14.
  EXPECT_EQ(TextField<5>{8}.At(1).offset, 14u);
  // An open text stops at the end of the record.
  r.Bytes()[14] = 9;
  // The length byte at 14 claims nine characters, but only offset 15 is left in the 16-byte
  // record.
  EXPECT_EQ(r.Get(OpenTextField{14}).size(), 1u);
}

}  // namespace
}  // namespace kit
