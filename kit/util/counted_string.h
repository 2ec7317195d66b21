// CountedString<N>: a text of at most N code-page-437 bytes, stored as one length byte and
// N character bytes, as in every file format of the BBS.  Building a text into one cuts it
// silently at the capacity.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kit {

template <std::size_t N>
class CountedString {
  static_assert(N >= 1 && N <= 255, "a counted text holds 1 to 255 characters");

 public:
  static constexpr std::size_t kCapacity = N;
  static constexpr std::size_t kFileSize = N + 1;

  constexpr CountedString() = default;
  constexpr CountedString(std::string_view text) { Assign(text); }  // NOLINT: texts convert
  constexpr CountedString(const char* text) : CountedString(std::string_view(text)) {}
  constexpr CountedString(const std::string& text) : CountedString(std::string_view(text)) {}

  constexpr void Assign(std::string_view text) {
    length_ = static_cast<std::uint8_t>(std::min(text.size(), N));
    std::copy_n(text.begin(), length_, chars_.begin());
  }
  constexpr void Append(std::string_view text) {
    const std::size_t room = N - length_;
    const std::size_t n = std::min(room, text.size());
    std::copy_n(text.begin(), n, chars_.begin() + length_);
    length_ = static_cast<std::uint8_t>(length_ + n);
  }
  constexpr CountedString& operator+=(std::string_view text) {
    Append(text);
    return *this;
  }

  constexpr std::size_t Length() const { return length_; }
  constexpr bool Empty() const { return length_ == 0; }
  constexpr std::string_view View() const {
    return std::string_view(reinterpret_cast<const char*>(chars_.data()), length_);
  }
  std::string Str() const { return std::string(View()); }
  constexpr operator std::string_view() const { return View(); }  // NOLINT
  constexpr std::uint8_t operator[](std::size_t index) const { return chars_[index]; }

  // The field as it stands in a file: a length byte above the capacity reads as the capacity.
  static CountedString FromBytes(std::span<const std::uint8_t> field) {
    CountedString s;
    if (field.empty()) return s;
    const std::size_t stored = std::min<std::size_t>(field[0], N);
    const std::size_t available = std::min(stored, field.size() - 1);
    s.length_ = static_cast<std::uint8_t>(available);
    std::copy_n(field.begin() + 1, available, s.chars_.begin());
    return s;
  }
  // Writes the length and the characters; the bytes after the length are left as they were.
  void ToBytes(std::span<std::uint8_t> field) const {
    field[0] = length_;
    std::copy_n(chars_.begin(), length_, field.begin() + 1);
  }

  friend constexpr bool operator==(const CountedString& a, const CountedString& b) {
    return a.View() == b.View();
  }

 private:
  std::uint8_t length_ = 0;
  std::array<std::uint8_t, N> chars_{};
};

}  // namespace kit
