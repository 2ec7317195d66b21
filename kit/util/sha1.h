// SHA-1 of a byte string, for name-based identifiers (UUID version 5) that must stay the same
// from one run to the next.  Not for anything that needs a hash to resist an attacker.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kit {

using Sha1Digest = std::array<std::uint8_t, 20>;
Sha1Digest Sha1(std::string_view bytes);

}  // namespace kit
