/*
 * Runs a byte stream through a small terminal emulator and collects the screens it draws. PlayAnsi
 * hands a Player one byte at a time, and the state decides whether it is text, the byte after an
 * escape or part of a parameter list, whose final byte moves the cursor, erases cells or sets the
 * attribute. Cursor, attribute and page carry over between bytes, so order matters. Finish comes
 * last, as it moves the pages out.
 */
#include "door/ansi_cells.h"

#include <algorithm>

#include "kit/terminal/screen_output.h"
#include "kit/util/control_codes.h"

namespace door {
namespace {

constexpr std::size_t kMaxParams = 16;
constexpr int kMaxParam = 255;


class Player {
 public:
  void Take(std::uint8_t b) {
    switch (state_) {
      case State::kText: Text(b); break;
      case State::kEscape: state_ = b == '[' ? State::kParams : State::kText; Reset(); break;
      case State::kParams: Param(b); break;
    }
  }

  std::vector<AnsiPage> Finish() {
    if (shown_) pages_.push_back(page_);
    return std::move(pages_);
  }

 private:
  enum class State { kText, kEscape, kParams };

  void Text(std::uint8_t b) {
    switch (b) {
      case kit::kEsc: state_ = State::kEscape; return;
      case '\r': column_ = 0; return;
      case '\n': LineFeed(); return;
      case '\f': EndPage(); return;
      case '\b': column_ = std::max(column_ - 1, 0); return;
      case '\t': column_ = std::min(column_ / 8 * 8 + 8, kAnsiColumns - 1); return;
      default: break;
    }
    if (b < 32) return;  // the BBS's own controls (^A waits for Enter) show nothing
    page_[row_][column_] = {b, attribute_};
    shown_ = true;
    // Wraps at once, so column_ stays a valid index; a character in the last cell of the page
    // scrolls it straight away.
    if (++column_ == kAnsiColumns) {
      column_ = 0;
      LineFeed();
    }
  }

  void LineFeed() {
    if (row_ + 1 < kAnsiRows) {
      ++row_;
      return;
    }
    // The top row is lost, and column_ is left alone.
    std::move(page_.begin() + 1, page_.end(), page_.begin());
    page_.back().fill(Blank());
  }

  // attribute_ outlives the page, so the next one starts blank in the colour in force.
  void EndPage() {
    if (shown_) pages_.push_back(page_);
    shown_ = false;
    for (auto& r : page_) r.fill(Blank());
    row_ = column_ = 0;
  }

  AnsiCell Blank() const { return {' ', attribute_}; }

  void Reset() {
    params_.fill(0);
    count_ = 0;
    private_ = false;
  }

  void Param(std::uint8_t b) {
    if (b >= '0' && b <= '9') {
      if (count_ == 0) count_ = 1;
      if (count_ <= kMaxParams) {
        int& p = params_[count_ - 1];
        // Capped at each digit, so a long number cannot overflow: 9999 goes 9, 99, 255, 255.
        p = std::min(p * 10 + (b - '0'), kMaxParam);
      }
      return;
    }
    if (b == ';') {
      // An omitted first parameter still counts, so ;5 gives 0 and 5. The count stops at 17, one
      // past the array, so digits of surplus parameters are dropped instead of joining the
      // sixteenth.
      count_ = std::min<std::size_t>(std::max<std::size_t>(count_, 1) + 1, kMaxParams + 1);
      return;
    }
    if (b >= 0x20 && b < 0x40) {
      private_ = true;  // intermediate bytes and private markers: a code the bulletin never sends
      return;
    }
    state_ = State::kText;
    if (b >= 0x40 && b <= 0x7E && !private_) Perform(b);
  }

  // A 0 reads as omitted, so ESC[0C moves one column just as ESC[C does.
  int Get(std::size_t index, int fallback) const {
    return index < count_ && index < kMaxParams && params_[index] != 0 ? params_[index] : fallback;
  }

  void Perform(std::uint8_t final) {
    switch (final) {
      case 'H':
      case 'f':
        row_ = std::clamp(Get(0, 1), 1, kAnsiRows) - 1;
        column_ = std::clamp(Get(1, 1), 1, kAnsiColumns) - 1;
        break;
      case 'A': row_ = std::max(row_ - Get(0, 1), 0); break;
      case 'B': row_ = std::min(row_ + Get(0, 1), kAnsiRows - 1); break;
      case 'C': column_ = std::min(column_ + Get(0, 1), kAnsiColumns - 1); break;
      case 'D': column_ = std::max(column_ - Get(0, 1), 0); break;
      case 'J':
        if (Get(0, 0) == 2) {
          for (auto& r : page_) r.fill(Blank());
        }
        break;
      case 'K': std::fill(page_[row_].begin() + column_, page_[row_].end(), Blank()); break;
      case 'm':
        // A bare m has a count of 0 but still runs once, as a reset.
        for (std::size_t i = 0; i < std::clamp<std::size_t>(count_, 1, kMaxParams); ++i) Attribute(Get(i, 0));
        break;
      default: break;
    }
  }

  // Bits 0-2 hold the foreground, 3 brightness, 4-6 the background, 7 blink. The colour masks keep
  // the other bits, so 1;34 and 34;1 agree, while 0 and 7 replace everything set before them.
  void Attribute(int p) {
    std::uint8_t& a = attribute_;
    if (p == 0) a = 7;
    else if (p == 1) a |= 8;
    else if (p == 2 || p == 22) a &= static_cast<std::uint8_t>(~8);
    else if (p == 5) a |= 0x80;
    else if (p == 7) a = 0x70;
    else if (p >= 30 && p <= 37) a = static_cast<std::uint8_t>((a & 0xF8) | kit::AnsiColourMap[p - 30]);
    else if (p >= 40 && p <= 47) a = static_cast<std::uint8_t>((a & 0x8F) | kit::AnsiColourMap[p - 40] << 4);
  }

  State state_ = State::kText;
  std::array<int, kMaxParams> params_{};
  std::size_t count_ = 0;
  bool private_ = false;
  AnsiPage page_{};
  int row_ = 0;
  int column_ = 0;
  std::uint8_t attribute_ = 7;
  bool shown_ = false;
  std::vector<AnsiPage> pages_;
};

}  // namespace

std::vector<AnsiPage> PlayAnsi(std::string_view bytes) {
  Player player;
  for (const char c : bytes) player.Take(static_cast<std::uint8_t>(c));
  return player.Finish();
}

}  // namespace door
