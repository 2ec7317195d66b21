// ranode show: the fields of the files that a BBS leaves for a door, listed.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "kit/session/bbs_files.h"
#include "kit/session/bbsdev_drp.h"
#include "kit/session/chain_txt.h"
#include "kit/session/door32.h"
#include "kit/session/door_sys.h"
#include "kit/session/dorinfo_def.h"
#include "kit/session/drop_file.h"
#include "kit/util/text.h"
#include "platform/clock.h"
#include "platform/dos_file.h"
#include "tools/ranode/commands.h"

namespace ranode {

using kit::ExitInfoRecord;

namespace {

// One field: its label, padded, and its value.
void Field(const char* label, const std::string& value) { std::printf("%-18s %s\n", label, value.c_str()); }

}  // namespace

// Returns the exit code it was given, so a caller can print the text and leave in one statement:
// help asked for goes to stdout with 0, a wrong call goes to stderr with 2.
int ShowUsage(std::FILE* out, int exitCode) {
  std::fputs("usage: ranode show FILE\n"
             "  lists the fields of a drop file: EXITINFO.BBS (2363 bytes), DOOR32.SYS,\n"
             "  DORINFOn.DEF, DOOR.SYS, CHAIN.TXT or BBSDEV.DRP, told apart by name (a\n"
             "  DORINFOn.DEF lists its lines; --as-door lists what a door without CONFIG.RA\n"
             "  takes from it); any other file is refused\n",
             out);
  return exitCode;
}

// Prints the parsed numbers as they are, with no words put in for codes such as commType or
// emulation; ShowDropFileCaller does the opposite for its line and terminal.
void ShowDoor32(const kit::Door32Record& r) {
  Field("commType", std::to_string(r.commType));
  Field("commHandle", std::to_string(r.commHandle));
  Field("baudRate", std::to_string(r.baudRate));
  Field("bbsName", r.bbsName);
  Field("userRecordNumber", std::to_string(r.userRecordNumber));
  Field("realName", r.realName);
  Field("handle", r.handle);
  Field("securityLevel", std::to_string(r.securityLevel));
  Field("minutesLeft", std::to_string(r.minutesLeft));
  Field("emulation", std::to_string(r.emulation));
  Field("node", std::to_string(r.node));
}

// Labels go to lines by position alone and no value is checked, so even a faulty file can be
// listed. A short file ends the list early, and lines after the thirteenth are not shown. An empty
// line in between still uses up its label, which keeps the later ones in step.
void ShowDorInfo(const std::string& text) {
  static constexpr const char* kLabels[] = {
      "bbsName", "sysopFirstName", "sysopLastName", "comPort", "baudRate", "network",
      "firstName", "lastName", "location", "graphics", "securityLevel", "minutesLeft", "fossil"};
  std::size_t at = 0;
  for (const char* label : kLabels) {
    // With "A\r\nB" the first pass finds the newline at 2, prints "A" and moves to 3; the second
    // finds none, takes 4 as the end, prints "B" and moves to 5, which stops here. A newline at
    // the very end therefore adds no empty field.
    if (at >= text.size()) break;
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string value = text.substr(at, end - at);
    if (!value.empty() && value.back() == '\r') value.pop_back();
    Field(label, value);
    at = end + 1;
  }
}

void ShowExitInfoRecord(const ExitInfoRecord& info, std::size_t got);

// What the door takes from a drop file of a BBS without CONFIG.RA.
void ShowDropFileCaller(const kit::DropFileCaller& c) {
  // Indexed by the numeric value of kit::CallerLine, so the order must follow that enum, and a new
  // enumerator needs its text here.
  static constexpr const char* kLines[] = {"local", "COM port", "stdio", "socket", "handle"};
  Field("name", c.name);
  Field("handle", c.handle);
  Field("location", c.location);
  Field("securityLevel", std::to_string(c.securityLevel));
  Field("minutesLeft", std::to_string(c.minutesLeft));
  // AVATAR is tested first, so a caller with both flags set is shown as AVATAR.
  Field("terminal", c.avatar ? "AVATAR" : c.ansi ? "ANSI" : "ASCII");
  Field("node", std::to_string(c.node));
  Field("userRecordNumber", std::to_string(c.userRecordNumber));
  Field("baudRate", std::to_string(c.baudRate));
  std::string where = kLines[static_cast<int>(c.line)];
  // Only some kinds of line carry a number: a COM port takes comPort ("COM port 2"), a socket or
  // handle takes descriptor, and local and stdio stay bare.
  if (c.line == kit::CallerLine::kComPort) where += " " + std::to_string(c.comPort);
  if (c.line == kit::CallerLine::kSocket || c.line == kit::CallerLine::kHandle) {
    where += " " + std::to_string(c.descriptor);
  }
  // An error about the line takes the place of its description, so the two are never shown
  // together.
  Field("line", c.lineError.empty() ? where : c.lineError);
  Field("columns", std::to_string(c.columns));
  Field("rows", std::to_string(c.rows));
  Field("charset", c.charset);
  Field("bbsName", c.bbsName);
  Field("sysopName", c.sysopName);
}

// The file's name in upper case, without its directory.
std::string BaseName(const std::string& path) {
  // Both separators count, so DOS and host paths work alike: "C:\BBS\door32.sys" gives
  // "DOOR32.SYS". The upper case lets the caller compare names exactly.
  const std::size_t cut = path.find_last_of("/\\");
  return kit::UpCaseAscii(cut == std::string::npos ? path : path.substr(cut + 1));
}

// Reads the file once, then picks the listing by its name. Returns 0 when listed, 1 when the file
// cannot be opened, read, parsed or recognised, and 2 for a wrong call.
int ShowExitInfo(const Args& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return ShowUsage(stdout, 0);
  }
  // The option counts only as the first argument: "--as-door FILE" passes, while "FILE --as-door"
  // or the option alone gets the usage text. The count check also ensures that args.back() below
  // has an element.
  const bool asDoor = !args.empty() && args[0] == "--as-door";
  if (args.size() != (asDoor ? 2u : 1u)) return ShowUsage(stderr, 2);
  const std::string& path = args.back();
  platform::DosFile file;
  if (file.Open(path, platform::Access::kRead, platform::Share::kDenyNone) != 0) {
    std::fprintf(stderr, "ranode: cannot open %s\n", path.c_str());
    return 1;
  }
  std::vector<std::uint8_t> bytes(ExitInfoRecord::kSize + 1);  // one more tells a longer file
  std::size_t got = 0;
  if (file.TryRead(bytes, got) != 0) {
    std::fprintf(stderr, "ranode: cannot read %s\n", path.c_str());
    return 1;
  }
  // Must come before the copy into the record below, which runs to bytes.end(): at its first size
  // the buffer is one byte longer than the record.
  bytes.resize(got);
  const std::string name = BaseName(path);
  // An EXITINFO.BBS of another size is not listed as a record, since the fields are only read from
  // a complete one.
  if (name == "EXITINFO.BBS" && got == ExitInfoRecord::kSize) {
    ExitInfoRecord info;
    std::copy(bytes.begin(), bytes.end(), info.Bytes().begin());
    ShowExitInfoRecord(info, got);
    return 0;
  }
  if (name == "DOOR32.SYS") {
    const kit::Door32Parse parsed = kit::ParseDoor32(bytes);
    if (!parsed.ok) {
      std::fprintf(stderr, "ranode: %s is a damaged DOOR32.SYS: %s\n", path.c_str(), parsed.error.c_str());
      return 1;
    }
    ShowDoor32(parsed.record);
    return 0;
  }
  const std::optional<kit::FoundDropFile> kind = kit::DropFileByName(name);
  // Tested before the parsers, so a plain call shows the raw lines; with --as-door the same file
  // goes on to ParseDorinfo instead. The option changes nothing for other files.
  if (name.starts_with("DORINFO") && name.ends_with(".DEF") && !asDoor) {
    ShowDorInfo(std::string(bytes.begin(), bytes.end()));
    return 0;
  }
  // DOOR32.SYS has returned already. The last branch of the choice below takes every kind not
  // named before it as BBSDEV.DRP, so a new kind needs its own branch.
  if (kind && kind->kind != kit::DropFileKind::kDoor32) {
    const kit::DropFileParse parsed =
        kind->kind == kit::DropFileKind::kDoorSys    ? kit::ParseDoorSys(bytes)
        : kind->kind == kit::DropFileKind::kChainTxt ? kit::ParseChainTxt(bytes)
        : kind->kind == kit::DropFileKind::kDorinfo  ? kit::ParseDorinfo(bytes, kind->node)
                                                     : kit::ParseBbsDevDrp(bytes, platform::UnixSeconds());
    if (!parsed.ok) {
      std::fprintf(stderr, "ranode: %s is a damaged %s: %s\n", path.c_str(), name.c_str(), parsed.error.c_str());
      return 1;
    }
    ShowDropFileCaller(parsed.caller);
    return 0;
  }
  std::fprintf(stderr,
               "ranode: %s is not a drop file ranode knows (EXITINFO.BBS of %zu bytes, "
               "DOOR32.SYS, DORINFOn.DEF, DOOR.SYS, CHAIN.TXT, BBSDEV.DRP)\n",
               path.c_str(), ExitInfoRecord::kSize);
  return 1;
}

// The one call passes a got equal to ExitInfoRecord::kSize, checked there beforehand.
void ShowExitInfoRecord(const ExitInfoRecord& info, std::size_t got) {
  using R = ExitInfoRecord;
  auto num = [](long v) { return std::to_string(v); };
  Field("size", num(static_cast<long>(got)) + " bytes read");
  Field("callerName", info.Get(R::callerName).Str());
  Field("handle", info.Get(R::handle).Str());
  Field("location", info.Get(R::location).Str());
  Field("baudRate", num(info.Get(R::baudRate)));
  Field("securityLevel", num(info.Get(R::securityLevel)));
  Field("minutesLeft", num(info.Get(R::minutesLeft)));
  Field("minutesUsed", num(info.Get(R::minutesUsed)));
  Field("downloadLimit", num(info.Get(R::downloadLimit)));
  Field("languageNumber", num(info.Get(R::languageNumber)));
  Field("dateFormat", num(info.Get(R::dateFormat)));
  Field("statusPage", num(info.Get(R::statusPage)));
  Field("attributes", num(info.Get(R::attributes)));
  Field("attributes2", num(info.Get(R::attributes2)));
  Field("screenLength", num(info.Get(R::screenLength)));
  Field("wantsChat", num(info.Get(R::wantsChat)));
  Field("sysopNext", num(info.Get(R::sysopNext)));
  Field("writtenAt", info.Get(R::writtenAt).Str());
  Field("lastCaller", info.Get(R::lastCaller).Str());
  Field("systemCalls", num(info.Get(R::systemCalls)));
  Field("timesCalled", num(info.Get(R::timesCalled)));
  Field("lastCallDate", info.Get(R::lastCallDate).Str());
  Field("lastCallTime", info.Get(R::lastCallTime).Str());
  Field("firstCallDate", info.Get(R::firstCallDate).Str());
  Field("comment", info.Get(R::comment).Str());
  std::string flags;
  // Sets 0 to 3 are the A to D of the label, each shown as a hex byte and a space, so the value
  // ends in a space.
  for (int set = 0; set < 4; ++set) flags += kit::HexByte(info.Get(R::Flags(set))) + " ";
  Field("flags A-D", flags);
}

}  // namespace ranode
