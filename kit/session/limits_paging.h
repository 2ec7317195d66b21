// The BBS's limits per security level (LIMITS.RA), its paging mode (PAGESTAT.RA) with the
// paging hours of CONFIG.RA, and the display of access flags.
#pragma once

#include <cstdint>
#include <string>

#include "kit/util/byte_record.h"

namespace kit {

// One record of LIMITS.RA.
struct LimitsRecord : ByteRecord<80> {
  static constexpr WordField securityLevel{0};
  static constexpr WordField timeLimit{2};  // minutes per day
  // Download limits: at 300, 1200, 2400, 4800, 7200, 9600, 12000, 14400, 16800 and 19200 bps,
  // then at any other speed, then for a local session.
  static constexpr WordField DownloadLimit(std::size_t field) { return {4 + 2 * field}; }
  static constexpr std::size_t kOtherSpeedField = 10;
  static constexpr std::size_t kLocalField = 11;
  static constexpr std::size_t kDownloadFields = 12;
};

// The download-limit field of LimitsRecord for a connection speed (0 is a local session).
std::size_t DownloadLimitField(std::uint16_t baudRate);

// Gives the caller security level `level` with the time and download limits of the best
// record of LIMITS.RA: the highest level at or below it.
void ApplySecurityLevel(std::uint16_t level);

// Paging modes of PAGESTAT.RA.
constexpr std::uint8_t kPagingByHours = 1;
constexpr std::uint8_t kPagingOff = 2;
constexpr std::uint8_t kPagingOn = 3;

std::uint8_t ReadPagingMode();  // 1 when the file is missing or holds no number
void SetPagingMode(std::uint8_t mode);

// Whether a caller may page the sysop now.  A mode other than 2 and 3 follows the paging
// hours, as an unreadable PAGESTAT.RA does.
bool PagingAllowedNow();

// One byte of access flags as 8 characters, bit 0 first: "X" set, "-" clear.
std::string FlagsText(std::uint8_t flags);

}  // namespace kit
