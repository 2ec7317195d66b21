// Terminal keys, as curses names them or as typed characters, to PC BIOS key codes.
#include <gtest/gtest.h>

#include <cctype>
#include <vector>

#include "platform/keyboard_decode.h"

namespace platform::keyboard {
namespace {

// Keeps just the first count entries, so whatever the array holds beyond them is never compared; a
// count of 0 becomes an empty vector, which the tables use for "no key".
std::vector<int> Codes(BiosKey key) {
  return std::vector<int>(key.codes.begin(), key.codes.begin() + key.count);
}

struct NamedCase {
  const char* name;
  std::vector<int> codes;
};

TEST(KeyboardDecodeTest, CursesKeyNames) {
  // An extended key is a 0 followed by its scan code, a plain one a single byte. Function keys run
  // in blocks of consecutive scan codes: KEY_F(1) is 0x3B and KEY_F(10) nine further, 0x44. The
  // unclosed "KEY_F(11" and "kLFT" without its digit must give no key.
  const NamedCase cases[] = {
      {"KEY_F(1)", {0, 0x3B}},   {"KEY_F(10)", {0, 0x44}},  {"KEY_F(49)", {0, 0x68}},
      {"KEY_F(58)", {0, 0x71}},  {"KEY_F(13)", {0, 0x54}},  {"KEY_F(25)", {0, 0x5E}},
      {"KEY_HOME", {0, 0x47}},   {"KEY_UP", {0, 0x48}},     {"KEY_PPAGE", {0, 0x49}},
      {"KEY_LEFT", {0, 0x4B}},   {"KEY_RIGHT", {0, 0x4D}},  {"KEY_END", {0, 0x4F}},
      {"KEY_DOWN", {0, 0x50}},   {"KEY_NPAGE", {0, 0x51}},  {"KEY_IC", {0, 0x52}},
      {"KEY_DC", {0, 0x53}},     {"kLFT5", {0, 0x73}},      {"kRIT5", {0, 0x74}},
      {"kPRV5", {0, 0x84}},      {"kNXT5", {0, 0x76}},      {"KEY_BTAB", {0, 0x0F}},
      {"KEY_FIND", {0, 0x47}},   {"KEY_SELECT", {0, 0x4F}}, {"KEY_BACKSPACE", {8}},
      {"KEY_ENTER", {13}},       {"KEY_MOUSE", {}},         {"KEY_F(11", {}},
      {"kLFT", {}},              {"", {}},
  };
  for (const NamedCase& c : cases) EXPECT_EQ(Codes(DecodeNamedKey(c.name)), c.codes) << c.name;
}

TEST(KeyboardDecodeTest, TypedCharacters) {
  // Character 0 needs the two-byte form, as a lone 0 would read as the extended prefix. Accented
  // letters become code page 437 bytes, é giving 0x82; a character outside that page gives no
  // codes.
  const std::pair<char32_t, std::vector<int>> cases[] = {
      {U'a', {'a'}},       {U'Z', {'Z'}},     {127, {8}},   {8, {8}},       {13, {13}},
      {27, {27}},          {9, {9}},          {3, {3}},     {0, {0, 0x03}}, {0x00E9, {0x82}},
      {0x00C7, {0x80}},    {0x00A0, {0xFF}},  {0x4E2D, {}}, {0x1F600, {}},
  };
  for (const auto& [character, codes] : cases) {
    EXPECT_EQ(Codes(DecodeCharacter(character)), codes) << "U+" << std::hex << int(character);
  }
}

// The PC's Alt scan codes follow the keyboard's rows.
TEST(KeyboardDecodeTest, AltScanCodesOfLettersAndDigits) {
  // Each row is paired with the scan code of its first key; '0' comes after '9', so it expects
  // 0x78 + 9 = 0x81.
  const std::pair<const char*, int> rows[] = {
      {"qwertyuiop", 0x10}, {"asdfghjkl", 0x1E}, {"zxcvbnm", 0x2C}, {"1234567890", 0x78}};
  for (const auto& [keys, first] : rows) {
    for (int i = 0; keys[i] != '\0'; ++i) {
      EXPECT_EQ(AltScanCode(static_cast<char32_t>(keys[i])), first + i) << keys[i];
      // Shift must not change the scan code; toupper leaves digits as they are, so for them this
      // repeats the check above.
      EXPECT_EQ(AltScanCode(static_cast<char32_t>(std::toupper(keys[i]))), first + i) << keys[i];
    }
  }
  // A literal check beside the row arithmetic: h is at index 5 of its row, 0x1E + 5 = 0x23.
  EXPECT_EQ(AltScanCode(U'h'), 0x23);
  // 0 is the answer for a character without an Alt code.
  for (char32_t none : {U'[', U' ', U'\r', char32_t{27}, char32_t{0xE9}}) {
    EXPECT_EQ(AltScanCode(none), 0) << int(none);
  }
}

}  // namespace
}  // namespace platform::keyboard
