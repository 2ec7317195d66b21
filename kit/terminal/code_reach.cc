// What the codes reach beyond the caller's record, on the BBS: its message base's files, its
// file and message groups, display files and programs.
#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <string_view>

#include "kit/console/external_program.h"
#include "kit/session/bbs_files.h"
#include "kit/session/run.h"
#include "kit/terminal/code_expander.h"
#include "kit/terminal/line_input.h"
#include "kit/terminal/screen_output.h"
#include "kit/util/counted_string.h"
#include "kit/util/text.h"
#include "platform/dos_file.h"
#include "platform/screen.h"

namespace kit {
namespace reach {
namespace {

constexpr std::size_t kGroupRecordSize = 153;
constexpr std::size_t kUserRecordSize = 1016;

std::string MessageBaseFile(std::string_view name) {
  return WithBackslash(session.config.Get(ConfigRecord::messageBaseDir).View()) + std::string(name);
}

// A word of the first record of MSGINFO.BBS; "0" when the file cannot be opened or is shorter
// than one record.
std::string MessageInfoWord(std::size_t offset) {
  platform::DosFile file;
  if (file.Open(MessageBaseFile("MsgInfo.Bbs"), platform::Access::kRead, platform::Share::kDenyWrite) != 0) {
    return "0";
  }
  std::array<std::uint8_t, 6> record{};
  const std::size_t got = file.Read(record);
  file.Close();
  if (got < record.size()) return "0";
  return NumberText(record[offset] | (record[offset + 1] << 8));
}

std::string UserCount() {
  platform::DosFile file;
  if (file.Open(MessageBaseFile("Users.Bbs"), platform::Access::kRead, platform::Share::kDenyWrite) != 0) {
    return "0";
  }
  const std::uint64_t size = file.Size();
  file.Close();
  return NumberText(static_cast<std::int32_t>(std::min<std::uint64_t>(size / kUserRecordSize, INT32_MAX)));
}

// The name of group g in FGROUPS.RA or MGROUPS.RA; empty for group 0, a missing file or a
// group beyond its end.
std::string GroupName(char kind, std::uint16_t group) {
  if (group == 0) return {};
  const std::string name = std::string(1, kind) + "GROUPS.RA";
  platform::DosFile file;
  if (file.Open(session.StartDir + name, platform::Access::kRead, platform::Share::kDenyWrite) != 0 &&
      file.Open(session.BbsSystemDir + name, platform::Access::kRead, platform::Share::kDenyWrite) != 0) {
    return {};
  }
  std::array<std::uint8_t, kGroupRecordSize> record{};
  std::uint64_t size = 0;
  const std::uint64_t at = static_cast<std::uint64_t>(group - 1) * kGroupRecordSize;
  if (file.TrySize(size) != 0 || at + kGroupRecordSize > size) return {};
  file.Seek(at);
  const std::size_t got = file.Read(record);
  file.Close();
  if (got < record.size()) return {};
  return CountedString<kGroupRecordSize - 3>::FromBytes(std::span(record).subspan(2)).Str();
}

void ShowNamedFile(std::string_view name) {
  if (lineInput.DisplayActive) {
    DisplayFile(name, "", lineInput.displayPaged);
  } else {
    DisplayFile(name, "sS", true);
  }
}

void RunCommand(std::string_view command) {
  ScreenSave screen = SaveScreenArea(1, 1, 80, 25);
  platform::console::ClearWindow();
  RunExternalCommand(command);
  RestoreScreenArea(std::move(screen));
}

}  // namespace
}  // namespace reach

namespace {

class BbsReach final : public CodeReach {
 public:
  std::string MessageInfoWord(std::size_t offset) override { return reach::MessageInfoWord(offset); }
  std::string UserCount() override { return reach::UserCount(); }
  std::string GroupName(char kind, std::uint16_t group) override { return reach::GroupName(kind, group); }
  void ShowFile(std::string_view name) override { reach::ShowNamedFile(name); }
  void RunCommand(std::string_view command) override { reach::RunCommand(command); }
};

}  // namespace

CodeReach& BbsCodeReach() {
  static BbsReach bbs;
  return bbs;
}

CodeReach& Reach() { return theRun.codeReach != nullptr ? *theRun.codeReach : BbsCodeReach(); }

}  // namespace kit
