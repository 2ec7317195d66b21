// The one-line field editor.  The field starts where the cursor stood at the call; p counts
// the characters left of the cursor, and every cursor move goes to the field's column + p.
#include <algorithm>

#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/line_input.h"
#include "kit/terminal/screen_output.h"
#include "kit/terminal/text_device.h"
#include "kit/util/control_codes.h"
#include "kit/util/text.h"

namespace kit {
namespace {

// Edits one line of text in place on the screen, keeping the string, the fill characters behind it
// and the cursor in step. EditField draws the field and then loops: a key that arrives as 0 plus a
// scan code goes to ExtendedKey, anything else to Character. Both change the one shared Field and
// return a code, and the loop ends only when that code is in the exit set.
constexpr std::uint8_t kHome = 71, kEnd = 79, kLeft = 75, kRight = 77, kUp = 72, kDown = 80,
                       kShiftTab = 15, kInsert = 82, kDelete = 83, kCtrlLeft = 115,
                       kCtrlRight = 116;
constexpr char kCodeCharacter = '`';

// Edits land in the caller's string at once, so leaving the field undoes nothing. p stays within 0
// to text.size(). An insert toggle lasts for this call only.
struct Field {
  std::string& text;
  std::size_t maxLength;
  char fill;
  int column;  // of the field's first character
  int row;
  std::size_t p = 0;
  bool insert = EditInsertMode;
  bool clearOnFirstKey = EditClearOnFirstKey;

  void PlaceCursor() const { MoveCursor(column + static_cast<int>(p), row); }
  // The text from position `from` to its end, then `fills` fill characters (one at most).
  void Rewrite(std::size_t from, int fills) const {
    if (from < text.size()) StandardWrite(std::string_view(text).substr(from));
    if (fills > 0) StandardWrite(std::string(static_cast<std::size_t>(fills), fill));
  }
  // Ctrl-Y: the cursor to the end, then the text erased backwards.
  void Erase() {
    p = text.size();
    PlaceCursor();
    while (!text.empty()) {
      StandardWrite(std::string{'\b', fill, '\b'});
      text.pop_back();
    }
    // The last backspace already left the cursor on the first column, so p = 0 matches it without
    // a PlaceCursor.
    p = 0;
  }
};

bool IsBlank(const std::string& text, std::size_t index) { return IsBlankChar(text[index]); }

std::uint8_t ExtendedKey(Field& f, std::uint8_t scan) {
  const std::size_t length = f.text.size();
  switch (scan) {
    case kHome: f.p = 0; break;
    case kEnd: f.p = length; break;
    case kLeft:
      if (f.p == 0) return kEditLeftAtStart;
      --f.p;
      break;
    case kRight:
      if (f.p == length) return kEditRightAtEnd;
      ++f.p;
      break;
    case kUp: return kEditUp;
    case kDown: return kEditDown;
    case kShiftTab: return kEditShiftTab;
    case kInsert: f.insert = !f.insert; break;
    case kDelete:
      if (f.p < length) {
        // With "abcd" and p = 1 the text becomes "acd"; "cd" and one fill character are written,
        // which blanks the old last cell.
        f.text.erase(f.p, 1);
        f.Rewrite(f.p, 1);
      }
      break;
    case kCtrlLeft:
      if (f.p > 0) {
        // In "ab cd", p = 5 goes to 3, the start of "cd", and p = 3 goes over the blank to 0.
        std::size_t j = f.p - 1;
        while (j > 0 && IsBlank(f.text, j)) --j;
        while (j > 0 && !IsBlank(f.text, j - 1)) --j;
        f.p = j;
      }
      break;
    case kCtrlRight:
      if (f.p != length) {
        std::size_t j = f.p + 1;
        while (j != length && !IsBlank(f.text, j)) ++j;
        while (j != length && IsBlank(f.text, j)) ++j;
        f.p = j;
      }
      break;
    default: break;
  }
  // Handled moves and edits end here too, so an exit set with kEditOtherExtended also leaves the
  // field on Home or Delete.
  f.PlaceCursor();
  // Every other extended key, scan codes 1 to 5 included, is "another extended key".
  return kEditOtherExtended;
}

std::uint8_t Character(Field& f, std::uint8_t c, const CharSet& allowed, const CharSet& exits) {
  switch (c) {
    case kCtrlY:
      f.Erase();
      return c;
    case kCtrlV:
      f.insert = !f.insert;
      return c;
    case kBackspace:
      if (f.p > 0) {
        f.text.erase(f.p - 1, 1);
        --f.p;
        StandardWrite("\b");
        f.Rewrite(f.p, 1);
        f.PlaceCursor();
      }
      return c;
    default: break;
  }
  // A full text takes no insertion but can still be typed over while p is below maxLength. A first
  // key that clears needs no room, as Erase empties the field.
  const bool room = (f.text.size() < f.maxLength || !f.insert) && f.p < f.maxLength;
  if (!allowed.test(c) || !(room || f.clearOnFirstKey)) {
    if (!exits.test(c)) StandardWrite(std::string(1, static_cast<char>(kBell)));
    return c;
  }
  if (f.clearOnFirstKey) f.Erase();
  const char ch = static_cast<char>(c);
  if (f.insert) {
    f.text.insert(f.p, 1, ch);
    ++f.p;
    f.Rewrite(f.p - 1, 0);
    f.PlaceCursor();
  } else {
    // At the end of the text the string must grow first, or text[p - 1] below would lie outside
    // it.
    if (f.p == f.text.size()) f.text.push_back(ch);
    ++f.p;
    StandardWrite(std::string(1, ch));
    f.text[f.p - 1] = ch;
  }
  // kEditFull replaces the character's own code, even one in the exit set.
  return f.p == f.maxLength ? kEditFull : c;
}

}  // namespace

std::uint8_t EditField(std::string& text, int maxLength, const CharSet& allowed,
                       const CharSet& exits, char fill) {
  const auto max = static_cast<std::size_t>(std::clamp(maxLength, 1, 255));
  CharSet typeable = allowed;
  if (DoorChannelsBound()) typeable.reset(static_cast<std::uint8_t>(kCodeCharacter));
  if (text.size() > max) text.resize(max);
  // The cursor position must be read before the first write moves it.
  Field f{text, max, fill, CursorColumn(), CursorRow()};
  StandardWrite(text);
  if (text.size() < max) RepeatCharacter(fill, static_cast<int>(max - text.size()));
  f.p = EditStartAtEnd ? text.size() : 0;
  f.PlaceCursor();
  for (;;) {
    const std::uint8_t key = ReadKeyWait();
    const std::uint8_t code =
        key == 0 ? ExtendedKey(f, ReadKeyWait()) : Character(f, key, typeable, exits);
    // Any first key ends the clearing, so moving the cursor first keeps the old text.
    f.clearOnFirstKey = false;
    if (exits.test(code)) return code;
  }
}

}  // namespace kit
