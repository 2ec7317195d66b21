// Limits per security level, the paging mode and hours, and access flags.
#include "kit/session/limits_paging.h"

#include <algorithm>
#include <array>

#include "kit/session/bbs_files.h"
#include "kit/util/text.h"
#include "platform/clock.h"
#include "platform/dos_file.h"
#include "platform/program.h"
#include "platform/replace_file.h"

namespace kit {
namespace {

constexpr std::string_view kLimitsFileName = "Limits.RA";
constexpr std::string_view kPagingFileName = "PageStat.RA";

bool OpenLimits(platform::DosFile& file) {
  using platform::Access, platform::Share;
  for (const std::string& dir : {session.StartDir, session.BbsSystemDir}) {
    if (file.Open(dir + std::string(kLimitsFileName), Access::kRead, Share::kDenyWrite) == 0) {
      return true;
    }
  }
  return false;
}

// The record with the highest security level at or below `level`, the first of equals; all
// zeros when none qualifies (a record for level 0 never does).
LimitsRecord BestLimits(platform::DosFile& file, std::uint16_t level) {
  LimitsRecord best;
  LimitsRecord record;
  for (;;) {
    const std::size_t got = file.Read(record.Bytes());
    if (got == 0) break;
    if (got < LimitsRecord::kSize) platform::RunError(platform::dos_error::kDiskRead);
    const std::uint16_t recordLevel = record.Get(LimitsRecord::securityLevel);
    if (recordLevel > best.Get(LimitsRecord::securityLevel) && recordLevel <= level) {
      best = record;
    }
  }
  return best;
}

}  // namespace

std::size_t DownloadLimitField(std::uint16_t baudRate) {
  constexpr std::array<std::uint16_t, 10> kSpeeds{300,  1200,  2400,  4800,  7200,
                                                  9600, 12000, 14400, 16800, 19200};
  if (baudRate == 0) return LimitsRecord::kLocalField;
  for (std::size_t i = 0; i < kSpeeds.size(); ++i) {
    if (kSpeeds[i] == baudRate) return i;
  }
  return LimitsRecord::kOtherSpeedField;
}

void ApplySecurityLevel(std::uint16_t level) {
  ExitInfoRecord& info = session.exitInfo;
  platform::DosFile file;
  if (OpenLimits(file)) {
    const LimitsRecord best = BestLimits(file, level);
    file.Close();
    const std::int32_t limit = best.Get(LimitsRecord::timeLimit);
    const std::int32_t used = info.Get(ExitInfoRecord::minutesUsed);
    // A negative time used adds to the limit: more than the field holds stays at its top.
    const std::int32_t left = limit > used ? std::min<std::int32_t>(limit - used, 0xFFFF) : 1;
    info.Set(ExitInfoRecord::minutesLeft, static_cast<std::uint16_t>(left));
    const std::size_t field = DownloadLimitField(info.Get(ExitInfoRecord::baudRate));
    info.Set(ExitInfoRecord::downloadLimit, best.Get(LimitsRecord::DownloadLimit(field)));
  }
  info.Set(ExitInfoRecord::securityLevel, level);
}

std::uint8_t ReadPagingMode() {
  platform::TextReader file;
  if (file.Open(session.BbsSystemDir + std::string(kPagingFileName)) != 0) return kPagingByHours;
  const std::string line = file.ReadLine().value_or("").substr(0, 255);
  file.Close();
  std::int32_t mode = 0;
  std::size_t failAt = 0;
  if (!ParseWholeNumber(line, mode, failAt)) return kPagingByHours;
  return static_cast<std::uint8_t>(mode);
}

// Every node reads the mode whenever it draws its status line: the file is replaced whole,
// so that no reader ever finds it empty.
void SetPagingMode(std::uint8_t mode) {
  const std::string path = session.BbsSystemDir + std::string(kPagingFileName);
  if (const int err = platform::ReplaceFile(path, NumberText(mode) + "\r\n")) {
    platform::RunError(err);
  }
}

bool PagingAllowedNow() {
  const std::uint8_t mode = ReadPagingMode();
  if (mode == kPagingOff) return false;
  if (mode == kPagingOn) return true;
  const auto day = static_cast<std::size_t>(platform::Now().dayOfWeek);
  const std::string start = session.config.Get(ConfigRecord::pagingStart.At(day)).Str();
  const std::string end = session.config.Get(ConfigRecord::pagingEnd.At(day)).Str();
  const std::string now = TimeText(false, false);
  // "HH:MM" texts order as the times they stand for.
  if (start < end) return now > start && now < end;
  return now > start || now < end;  // past midnight, or start and end equal
}

std::string FlagsText(std::uint8_t flags) {
  std::string text;
  for (unsigned bits = flags; bits != 0; bits >>= 1) text += (bits & 1) ? 'X' : '-';
  return PadRight(text, 8, '-');
}

}  // namespace kit
