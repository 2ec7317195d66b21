// The key tables: curses key names to PC scan codes, and characters to Alt scan codes.
#include "platform/keyboard_decode.h"

#include "platform/cp437.h"

namespace platform::keyboard {
namespace {

// One row of the lookup table. Several names may share a code: KEY_HOME, KEY_A1 and KEY_FIND all
// give 0x47, so a code cannot be turned back into a single name.
struct NamedKey {
  // Compared whole and case-sensitively, so it must be spelled exactly as the terminal side
  // reports the key.
  std::string_view name;
  std::uint8_t code;
  bool extended;  // 0 and then code, else code alone
};

// Curses names F13-F24 shifted, F25-F36 with Ctrl and F49-F60 with Alt (xterm's numbering,
// which terminfo entries of xterm-like terminals share); "k...5" are Ctrl, "k...3" Alt, "k...2"
// Shift variants of the cursor keys.
constexpr NamedKey kNamedKeys[] = {
    {"KEY_F(1)", 0x3B, true},   {"KEY_F(2)", 0x3C, true},   {"KEY_F(3)", 0x3D, true},
    {"KEY_F(4)", 0x3E, true},   {"KEY_F(5)", 0x3F, true},   {"KEY_F(6)", 0x40, true},
    {"KEY_F(7)", 0x41, true},   {"KEY_F(8)", 0x42, true},   {"KEY_F(9)", 0x43, true},
    {"KEY_F(10)", 0x44, true},  {"KEY_F(11)", 0x85, true},  {"KEY_F(12)", 0x86, true},
    {"KEY_F(13)", 0x54, true},  {"KEY_F(14)", 0x55, true},  {"KEY_F(15)", 0x56, true},
    {"KEY_F(16)", 0x57, true},  {"KEY_F(17)", 0x58, true},  {"KEY_F(18)", 0x59, true},
    {"KEY_F(19)", 0x5A, true},  {"KEY_F(20)", 0x5B, true},  {"KEY_F(21)", 0x5C, true},
    {"KEY_F(22)", 0x5D, true},  {"KEY_F(23)", 0x87, true},  {"KEY_F(24)", 0x88, true},
    {"KEY_F(25)", 0x5E, true},  {"KEY_F(26)", 0x5F, true},  {"KEY_F(27)", 0x60, true},
    {"KEY_F(28)", 0x61, true},  {"KEY_F(29)", 0x62, true},  {"KEY_F(30)", 0x63, true},
    {"KEY_F(31)", 0x64, true},  {"KEY_F(32)", 0x65, true},  {"KEY_F(33)", 0x66, true},
    {"KEY_F(34)", 0x67, true},  {"KEY_F(35)", 0x89, true},  {"KEY_F(36)", 0x8A, true},
    {"KEY_F(49)", 0x68, true},  {"KEY_F(50)", 0x69, true},  {"KEY_F(51)", 0x6A, true},
    {"KEY_F(52)", 0x6B, true},  {"KEY_F(53)", 0x6C, true},  {"KEY_F(54)", 0x6D, true},
    {"KEY_F(55)", 0x6E, true},  {"KEY_F(56)", 0x6F, true},  {"KEY_F(57)", 0x70, true},
    {"KEY_F(58)", 0x71, true},  {"KEY_F(59)", 0x8B, true},  {"KEY_F(60)", 0x8C, true},
    {"KEY_HOME", 0x47, true},   {"KEY_UP", 0x48, true},     {"KEY_PPAGE", 0x49, true},
    {"KEY_LEFT", 0x4B, true},   {"KEY_B2", 0x4C, true},     {"KEY_RIGHT", 0x4D, true},
    {"KEY_END", 0x4F, true},    {"KEY_DOWN", 0x50, true},   {"KEY_NPAGE", 0x51, true},
    {"KEY_IC", 0x52, true},     {"KEY_DC", 0x53, true},     {"KEY_BTAB", 0x0F, true},
    {"KEY_A1", 0x47, true},     {"KEY_A3", 0x49, true},     {"KEY_C1", 0x4F, true},
    {"KEY_C3", 0x51, true},     {"KEY_FIND", 0x47, true},   {"KEY_SELECT", 0x4F, true},
    {"KEY_SHOME", 0x47, true},  {"KEY_SR", 0x48, true},     {"KEY_SPREVIOUS", 0x49, true},
    {"KEY_SLEFT", 0x4B, true},  {"KEY_SRIGHT", 0x4D, true}, {"KEY_SEND", 0x4F, true},
    {"KEY_SF", 0x50, true},     {"KEY_SNEXT", 0x51, true},  {"KEY_SIC", 0x52, true},
    {"KEY_SDC", 0x53, true},    {"kLFT5", 0x73, true},      {"kRIT5", 0x74, true},
    {"kPRV5", 0x84, true},      {"kNXT5", 0x76, true},      {"kHOM5", 0x77, true},
    {"kEND5", 0x75, true},      {"kUP5", 0x8D, true},       {"kDN5", 0x91, true},
    {"kIC5", 0x92, true},       {"kDC5", 0x93, true},       {"kHOM3", 0x97, true},
    {"kUP3", 0x98, true},       {"kPRV3", 0x99, true},      {"kLFT3", 0x9B, true},
    {"kRIT3", 0x9D, true},      {"kEND3", 0x9F, true},      {"kDN3", 0xA0, true},
    {"kNXT3", 0xA1, true},      {"kIC3", 0xA2, true},       {"kDC3", 0xA3, true},
    {"KEY_BACKSPACE", 8, false}, {"KEY_ENTER", 13, false},
};

// The PC's Alt scan codes of the letters and digits.
constexpr std::string_view kAltLetters = "QWERTYUIOPASDFGHJKLZXCVBNM";
// Runs parallel to kAltLetters: entry i belongs to letter i, so both must keep the same order and
// length. The codes follow the keyboard rows and jump between them: P is 0x19, A is 0x1E, L is
// 0x26, Z is 0x2C.
constexpr std::uint8_t kAltLetterCodes[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                                            0x17, 0x18, 0x19, 0x1E, 0x1F, 0x20, 0x21,
                                            0x22, 0x23, 0x24, 0x25, 0x26, 0x2C, 0x2D,
                                            0x2E, 0x2F, 0x30, 0x31, 0x32};
constexpr std::uint8_t kAltDigitBase = 0x78;  // Alt-1 .. Alt-9, then Alt-0

// The second array element is only filler, but it stays 0 because BiosKey's equality compares the
// whole array, not just the first count codes.
BiosKey One(std::uint8_t code) { return BiosKey{1, {code, 0}}; }
// The 0 goes first because ReadKey hands codes out in order, and a leading 0 announces the scan
// code on the next read.
BiosKey Extended(std::uint8_t scan) { return BiosKey{2, {0, scan}}; }

}  // namespace

// Scans the table from the top and takes the first match: "KEY_UP" gives 0 and 0x48, "KEY_ENTER"
// gives 13 alone.
BiosKey DecodeNamedKey(std::string_view name) {
  for (const NamedKey& key : kNamedKeys) {
    if (key.name == name) return key.extended ? Extended(key.code) : One(key.code);
  }
  // With a count of 0 nothing is queued, so TakeTerminalKeys drops the key and goes on to the next
  // one.
  return {};
}

BiosKey DecodeCharacter(char32_t character) {
  // Must not go out as a single code: a lone 0 would make the reader take the following key's code
  // for a scan code.
  if (character == 0) return Extended(0x03);  // Ctrl-@, the PC's Ctrl-2
  // The same code as KEY_BACKSPACE, so the key acts alike whether it arrives as a character or as
  // a name.
  if (character == 127) return One(8);        // Backspace
  auto code = cp437::FromUnicode(character);
  if (!code) return {};
  return One(*code);
}

// 'a' becomes 'A', index 10 in kAltLetters, and gives 0x1E; '3' gives 0x78 + 2 = 0x7A.
std::uint8_t AltScanCode(char32_t character) {
  // Folds case because kAltLetters holds capitals only; Alt with a shifted letter therefore gives
  // the same code.
  if (character >= 'a' && character <= 'z') character -= 'a' - 'A';
  if (character >= '1' && character <= '9') return static_cast<std::uint8_t>(kAltDigitBase + character - '1');
  // Zero comes after nine on the key row, so it gets 0x81 rather than a code below that of '1'.
  if (character == '0') return kAltDigitBase + 9;
  for (std::size_t i = 0; i < kAltLetters.size(); ++i) {
    if (static_cast<char32_t>(kAltLetters[i]) == character) return kAltLetterCodes[i];
  }
  // No key here has code 0, so the result is unambiguous; TakeEscape then queues Esc and the key
  // separately.
  return 0;
}

}  // namespace platform::keyboard
