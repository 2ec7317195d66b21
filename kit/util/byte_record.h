// A record of a BBS file kept as the byte block it is on disk, with named fields at fixed
// offsets.  Bytes that no field names pass through untouched.  Numbers are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kit/util/counted_string.h"

namespace kit {

struct ByteField { std::size_t offset; };
struct BoolField { std::size_t offset; };
struct WordField { std::size_t offset; };
struct IntegerField { std::size_t offset; };
struct LongField { std::size_t offset; };
template <std::size_t N>
struct TextField {
  std::size_t offset;
  static constexpr std::size_t kSize = N + 1;
  // Element i of a table of such texts that starts at this field.
  constexpr TextField At(std::size_t i) const { return {offset + i * kSize}; }
};
// A text whose capacity the file does not fix: its length byte, then that many characters.
struct OpenTextField { std::size_t offset; };

template <std::size_t Size>
class ByteRecord {
 public:
  static constexpr std::size_t kSize = Size;

  std::span<std::uint8_t, Size> Bytes() { return bytes_; }
  std::span<const std::uint8_t, Size> Bytes() const { return bytes_; }
  void Clear() { bytes_.fill(0); }

  std::uint8_t Get(ByteField f) const { return bytes_[f.offset]; }
  void Set(ByteField f, std::uint8_t v) { bytes_[f.offset] = v; }
  bool Get(BoolField f) const { return bytes_[f.offset] != 0; }
  void Set(BoolField f, bool v) { bytes_[f.offset] = v ? 1 : 0; }
  std::uint16_t Get(WordField f) const {
    return static_cast<std::uint16_t>(bytes_[f.offset] | (bytes_[f.offset + 1] << 8));
  }
  void Set(WordField f, std::uint16_t v) {
    bytes_[f.offset] = static_cast<std::uint8_t>(v);
    bytes_[f.offset + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  std::int16_t Get(IntegerField f) const { return static_cast<std::int16_t>(Get(WordField{f.offset})); }
  void Set(IntegerField f, std::int16_t v) { Set(WordField{f.offset}, static_cast<std::uint16_t>(v)); }
  std::int32_t Get(LongField f) const {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[f.offset + static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(v);
  }
  void Set(LongField f, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (std::size_t i = 0; i < 4; ++i, u >>= 8) bytes_[f.offset + i] = static_cast<std::uint8_t>(u);
  }
  template <std::size_t N>
  CountedString<N> Get(TextField<N> f) const {
    return CountedString<N>::FromBytes(std::span(bytes_).subspan(f.offset, N + 1));
  }
  template <std::size_t N>
  void Set(TextField<N> f, std::string_view v) {
    CountedString<N>(v).ToBytes(std::span(bytes_).subspan(f.offset, N + 1));
  }
  std::string Get(OpenTextField f) const {
    if (f.offset >= Size) return {};
    std::size_t n = bytes_[f.offset];
    if (n > Size - f.offset - 1) n = Size - f.offset - 1;
    return std::string(reinterpret_cast<const char*>(bytes_.data() + f.offset + 1), n);
  }

 private:
  std::array<std::uint8_t, Size> bytes_{};
};

}  // namespace kit
