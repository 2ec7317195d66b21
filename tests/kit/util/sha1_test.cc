/*
 * Checks SHA-1 results for six inputs against known digests, each compared as lower-case hex text
 * so that a mismatch prints readably.
 */
#include "kit/util/sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace kit {
namespace {

// The high four bits of a byte come first, so 0xA9 gives "a9" and leading zeros are kept.
std::string Hex(const Sha1Digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : d) out += std::string{kDigits[b >> 4], kDigits[b & 15]};
  return out;
}

// The standard's examples, and lengths on each side of the padding's block boundary.
TEST(Sha1, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // 55 bytes, the 0x80 mark and the 8-byte length fill one 64-byte block exactly; 56 need a
  // second.
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(Sha1(c.input)), c.digest) << c.input.size() << " bytes";
}

}  // namespace
}  // namespace kit
