// Choosing the drop file of a call and taking its caller into the session.
#include "kit/session/drop_file.h"

#include <algorithm>
#include <array>
#include <climits>

#include "kit/session/bbsdev_drp.h"
#include "kit/session/chain_txt.h"
#include "kit/session/door32.h"
#include "kit/session/door_sys.h"
#include "kit/session/dorinfo_def.h"
#include "kit/session/exit_codes.h"
#include "kit/session/startup.h"
#include "kit/session/system_log.h"
#include "kit/util/text.h"
#include "platform/clock.h"
#include "platform/dos_file.h"
#include "platform/host.h"
#include "platform/program.h"

namespace kit {
namespace {

// Finds the drop file that describes a call, decodes it and fills the session from it.
// UseDropFileAt records the command-line path and its start directory, so it has to run before
// FindDropFile, which returns either that file or the newest candidate. StartFromDropFile hands
// DOOR32.SYS to its own reader; for the other kinds it reads the bytes, lets Parse pick the
// decoder, copies the caller into session with TakeDropFileCaller and then binds the line. A file
// that cannot be read or decoded ends start-up through Fail. DropFileText holds the line and
// number handling for text formats.
constexpr std::size_t kMaxLineLength = 255;    // longer lines are cut
constexpr std::size_t kMaxFileBytes = 16384;   // every format fits many times over
constexpr std::size_t kNameLength = 35;
constexpr std::uint16_t kUnknownSpeed = 65535;  // a remote line whose speed does not fit a word
constexpr std::uint16_t kDefaultScreenLength = 24;
constexpr char kBbsDevVariable[] = "BBSDEV_DRP";

struct KindEntry {
  DropFileKind kind;
  std::string_view name;
};
// The order breaks a tie of age: the formats that say more about the call first.
constexpr std::array<KindEntry, 5> kKinds = {{{DropFileKind::kBbsDevDrp, "BBSDEV.DRP"},
                                             {DropFileKind::kDoor32, "DOOR32.SYS"},
                                             {DropFileKind::kDoorSys, "DOOR.SYS"},
                                             {DropFileKind::kChainTxt, "CHAIN.TXT"},
                                             {DropFileKind::kDorinfo, "DORINFOn.DEF"}}};

// A lower rank wins a tie. A kind missing from kKinds gives kKinds.size(), one past the last
// entry, so KindName may index the table only with a kind that is listed there.
std::size_t Rank(DropFileKind kind) {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i].kind == kind) return i;
  }
  return kKinds.size();
}

// Shared by UseDropFileAt, DropFileNamed and FindDropFile; it may name a directory as well as a
// file, which is why FindDropFile tests it again.
std::string namedPath;  // -D's path made absolute; "" for none

// The node of a DORINFOn.DEF name's n, 0 when it is none.
std::uint8_t DorinfoNode(char n) {
  if (n >= '1' && n <= '9') return static_cast<std::uint8_t>(n - '0');
  if (n == '0') return 10;
  // 'A' gives 11 and 'Z' gives 36. Callers pass an upper-cased name, since a lower-case letter
  // would fall through to 0.
  if (n >= 'A' && n <= 'Z') return static_cast<std::uint8_t>(11 + (n - 'A'));
  return 0;
}

std::string FileName(std::string_view path) { return std::string(path.substr(FileNameStart(path))); }

bool IsDirectory(std::string_view dosPath) {
  return platform::FileStatus(platform::HostPath(dosPath)).kind == platform::FileKind::kDirectory;
}

// The drop files of a directory that are there.
std::vector<FoundDropFile> PresentIn(const std::string& dir) {
  std::vector<FoundDropFile> found;
  // A directory that cannot be listed counts as an empty one, so the search ends in "none found"
  // and not in an error here.
  std::vector<std::string> names =
      platform::ListDirectory(platform::HostPath(dir)).value_or(std::vector<std::string>{});
  // Sorting makes the result independent of the order in which the system lists the directory. It
  // matters for two DORINFOn.DEF files of the same second, which have equal rank: Newest keeps the
  // first it meets.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (auto file = DropFileByName(name)) {
      // DropFileByName was given the bare name, so the path is completed here. dir must already
      // end in a separator, as session.StartDir does once UseDropFileAt has set it.
      file->path = dir + name;
      found.push_back(*file);
    }
  }
  return found;
}

// The newest, files of the same second taken in the order of kKinds.
std::optional<FoundDropFile> Newest(const std::vector<FoundDropFile>& files) {
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  std::optional<FoundDropFile> best;
  std::int64_t bestTime = 0;
  for (const FoundDropFile& file : files) {
    const platform::FileInfo info = platform::FileStatus(platform::HostPath(file.path));
    // Passes over a directory that happens to be called DOOR.SYS, and a BBSDEV_DRP path with no
    // regular file behind it; FindDropFile adds that path without checking it.
    if (info.kind != platform::FileKind::kRegular) continue;
    // Whole seconds, so that files written within the same second tie and the rank decides. Times
    // of 5.2 s and 5.9 s both become 5.
    const std::int64_t time = info.modifiedNs / kNsPerSecond;
    if (!best || time > bestTime || (time == bestTime && Rank(file.kind) < Rank(best->kind))) {
      best = file;
      bestTime = time;
    }
  }
  return best;
}

std::string KindName(const FoundDropFile& file) {
  // The real file name is shown, such as DORINFO3.DEF, because the table's "DORINFOn.DEF" would
  // not tell the sysop which node's file was meant.
  if (file.kind == DropFileKind::kDorinfo) return UpCaseAscii(FileName(file.path));
  return std::string(kKinds[Rank(file.kind)].name);
}

// The first text is the short message; the second adds the host path, so the sysop can find the
// file that was read.
[[noreturn]] void Fail(const FoundDropFile& file, const std::string& why) {
  const std::string name = KindName(file);
  EndStartUp(exit_code::kDamagedDropFile, " \xFE Damaged " + name + ": " + why,
             "damaged " + name + ": " + why + " (" + platform::HostPath(file.path) + ")");
}

DropFileParse Parse(const FoundDropFile& file, std::span<const std::uint8_t> bytes) {
  switch (file.kind) {
    case DropFileKind::kDoorSys: return ParseDoorSys(bytes);
    case DropFileKind::kChainTxt: return ParseChainTxt(bytes);
    case DropFileKind::kDorinfo: return ParseDorinfo(bytes, file.node);
    case DropFileKind::kBbsDevDrp: return ParseBbsDevDrp(bytes, platform::UnixSeconds());
    // The result has ok false. DOOR32.SYS would land here, but StartFromDropFile sends it to its
    // own reader before calling Parse.
    default: return {};
  }
}

// The line setting for the caller's line, through the same rules as DOOR32.SYS's: a port
// without a handle is the caller on standard input and output, as on the BBSes on Linux that
// write these files, unless the sysop's FOSSIL_COMn names its line.
void BindLine(const DropFileCaller& caller, std::string_view fileName) {
  Door32Record record;
  record.commType = Door32Record::kTelnet;
  record.commHandle = -1;
  if (caller.line == CallerLine::kSocket || caller.line == CallerLine::kHandle) {
    record.commType = caller.line == CallerLine::kSocket ? Door32Record::kTelnet : Door32Record::kSerial;
    record.commHandle = caller.descriptor;
  }
  // The port number comes from the session and not from the caller, so TakeDropFileCaller must
  // have set session.ComPort first.
  BindCallerLine(record, static_cast<std::uint16_t>(session.ComPort), fileName);
}

}  // namespace

// The list starts with one empty line, so lines_.back() is valid from the first byte, even for an
// empty file. An LF closes the current line and opens the next.
DropFileText::DropFileText(std::span<const std::uint8_t> bytes, std::size_t maxLines) : lines_(1) {
  const auto dropCrs = [](std::string& line) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
  };
  for (std::size_t i = 0; i < bytes.size() && i < kMaxFileBytes; ++i) {
    const char c = static_cast<char>(bytes[i]);
    // Whatever follows ^Z is ignored, such as old bytes that pad the file's last block.
    if (c == '\x1a') break;
    if (c == '\n') {
      dropCrs(lines_.back());
      if (lines_.size() == maxLines) return;
      lines_.emplace_back();
    } else if (lines_.back().size() < kMaxLineLength + 1) {  // one more, for a CR before LF
      lines_.back().push_back(c);
    }
  }
  dropCrs(lines_.back());
  // "A\nB\n" makes three entries, the last one empty; dropping it leaves a Count of 2. An empty
  // file ends with a Count of 0.
  if (lines_.back().empty()) lines_.pop_back();  // the end of the last line
  for (std::string& line : lines_) line.resize(std::min(line.size(), kMaxLineLength));
}

std::string DropFileText::Field(std::size_t n) const {
  // A line beyond the end reads as "", so a decoder can ask for optional lines without checking
  // Count first. Number then reports such a line as not a number.
  return n >= 1 && n <= lines_.size() ? Trim(lines_[n - 1]) : std::string();
}

void DropFileText::Fail(std::size_t n, const char* what, std::string_view why) {
  error_ = "line " + std::to_string(n) + " (" + what + ") " + std::string(why);
}

bool DropFileText::Number(std::size_t n, const char* what, std::int32_t least, std::int32_t most,
                          std::int32_t& value) {
  const std::string text = Field(n);
  // A minus sign is accepted only where the range reaches below zero. With a range of 0 to 100,
  // "-5" keeps its sign, fails the digit test and is reported as not a number.
  const std::string digits = least < 0 && text.starts_with('-') ? text.substr(1) : text;
  std::size_t failAt = 0;
  const bool digitsOnly = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                         [](char c) { return c >= '0' && c <= '9'; });
  // The digit test comes first, so other spellings that ParseWholeNumber might take, such as a
  // plus sign, are refused. Ten digits are enough for the largest 32-bit value, 2147483647.
  if (!digitsOnly || digits.size() > 10 || !ParseWholeNumber(text, value, failAt)) {
    Fail(n, what, "is not a number");
    return false;
  }
  if (value < least || value > most) {
    Fail(n, what, "is not " + std::to_string(least) + " to " + std::to_string(most));
    return false;
  }
  return true;
}

std::int32_t DropFileText::LeadingNumber(std::size_t n) const {
  const std::string text = Field(n);
  // Sixty-four bits leave room for one more digit before the cap: the value is at most INT_MAX
  // before each step, so ten times it plus 9 cannot overflow. A longer run of digits stays at
  // INT_MAX.
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = std::min<std::int64_t>(value * 10 + (c - '0'), INT_MAX);
  }
  return static_cast<std::int32_t>(value);
}

std::string NameField(std::string_view text) { return Trim(text).substr(0, kNameLength); }

const std::vector<std::string_view>& DropFileNames() {
  // Built once, on the first call. The views point at string literals in kKinds, so they stay
  // valid for the whole run.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list;
    for (const KindEntry& k : kKinds) list.push_back(k.name);
    return list;
  }();
  return names;
}

std::optional<FoundDropFile> DropFileByName(std::string_view path) {
  const std::string name = UpCaseAscii(FileName(path));
  FoundDropFile file;
  file.path = std::string(path);
  // Tested before the table, because the table's "DORINFOn.DEF" is a pattern and not a real name.
  // DORINFO0.DEF gives node 10 and DORINFOB.DEF node 12; a character that names no node, as in
  // DORINFO_.DEF, makes it no drop file at all.
  if (name.size() == 12 && name.starts_with("DORINFO") && name.ends_with(".DEF")) {
    file.node = DorinfoNode(name[7]);
    if (file.node == 0) return std::nullopt;
    file.kind = DropFileKind::kDorinfo;
    return file;
  }
  for (const KindEntry& k : kKinds) {
    if (name == k.name) {
      file.kind = k.kind;
      return file;
    }
  }
  return std::nullopt;
}

void UseDropFileAt(std::string_view path) {
  namedPath.clear();
  // An empty path only forgets the earlier name; session.StartDir stays as it was.
  if (path.empty()) return;
  namedPath = platform::ExpandPath(path);
  if (IsDirectory(namedPath)) {
    session.StartDir = WithBackslash(namedPath);
    return;
  }
  // The start directory is everything before the last slash. A file directly under the root has
  // its slash at 0, where the cut would leave an empty string, so "/" is set by hand.
  const std::size_t cut = namedPath.find_last_of('/');
  session.StartDir = cut == 0 ? "/" : WithBackslash(namedPath.substr(0, cut));
}

bool DropFileNamed() { return !namedPath.empty(); }

std::string NamedDropFile() { return namedPath; }

std::optional<FoundDropFile> FindDropFile() {
  if (DropFileNamed() && !IsDirectory(namedPath)) {
    if (auto file = DropFileByName(namedPath)) {
      // A drop file asked for by name is never replaced by another: if it is missing the search
      // ends here, so the door cannot pick up some other call's file from the same directory.
      if (!platform::FileExists(namedPath)) return std::nullopt;
      return file;
    }
  }
  std::vector<FoundDropFile> files = PresentIn(session.StartDir);
  const std::string bbsDev = platform::GetEnv(kBbsDevVariable);
  // The environment variable counts only without -D. Its file is taken as BBSDEV.DRP whatever it
  // is called, and competes by age with those in the start directory.
  if (!DropFileNamed() && !bbsDev.empty()) {
    files.push_back({DropFileKind::kBbsDevDrp, platform::ExpandPath(bbsDev), 0});
  }
  return Newest(files);
}

std::string DropFilesLookedFor() {
  std::string names;
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    // Joins the names as "BBSDEV.DRP, DOOR32.SYS, DOOR.SYS, CHAIN.TXT nor DORINFOn.DEF"; the last
    // index gets " nor ".
    names += (i == 0 ? "" : i + 1 == kKinds.size() ? " nor " : ", ") + std::string(kKinds[i].name);
  }
  std::string text = "no " + names + " in " + platform::HostPath(session.StartDir);
  if (!DropFileNamed()) {
    const std::string bbsDev = platform::GetEnv(kBbsDevVariable);
    text += bbsDev.empty() ? ", no " + std::string(kBbsDevVariable)
                           : ", none at " + platform::HostPath(bbsDev) + " (" + kBbsDevVariable + ")";
  }
  return text;
}

void StartFromDropFile(const FoundDropFile& file) {
  if (!session.KitStarted) {
    WriteLogLine("The drop file is " + platform::HostPath(file.path) + " (" + KindName(file) + ")");
  }
  if (file.kind == DropFileKind::kDoor32) {
    UseDoor32File(file.path);
    StartFromDoor32();
    return;
  }
  // Set for every kind of drop file and not only for DOOR32.SYS; LoadLanguage, for one, reads it
  // to keep quiet about missing language files.
  session.fromDoor32 = true;
  session.dropFileKind = file.kind;
  if (session.KitStarted) return;  // a second start-up re-reads only the configuration
  platform::DosFile handle;
  std::vector<std::uint8_t> bytes(kMaxFileBytes);
  std::size_t got = 0;
  if (handle.OpenRegularForReading(file.path, platform::Share::kDenyWrite) != 0 ||
      handle.TryRead(bytes, got) != 0) {
    Fail(file, "it cannot be read");
  }
  handle.Close();
  const DropFileParse parsed = Parse(file, std::span(bytes).first(got));
  if (!parsed.ok) Fail(file, parsed.error);
  // The file was decoded properly but its line is of no use to the door, so this ends with the
  // line's exit code and not the damaged-file one. It comes before anything of the caller enters
  // the session.
  if (!parsed.caller.lineError.empty()) {
    EndStartUp(exit_code::kLineUnusable, " \xFE " + parsed.caller.lineError, parsed.caller.lineError);
  }
  TakeDropFileCaller(parsed.caller, file.kind);
  // Port 0 is the local console, which has no line to bind.
  if (session.ComPort != 0) BindLine(parsed.caller, KindName(file));
}

void TakeDropFileCaller(const DropFileCaller& caller, DropFileKind kind) {
  session.fromDoor32 = true;
  session.dropFileKind = kind;
  session.namedCharset = caller.charset;
  session.namedColumns = caller.columns;
  session.namedRows = caller.rows;
  ExitInfoRecord& info = session.exitInfo;
  const bool local = caller.line == CallerLine::kLocal;
  const std::int32_t speed = caller.baudRate;
  // The record holds the speed in 16 bits: 38400 is stored as it is, 115200 becomes 65535, and so
  // does a remote caller with no speed given. Zero is kept for a local session, so a remote one
  // never gets it.
  info.Set(ExitInfoRecord::baudRate,
           local ? std::uint16_t{0}
                 : static_cast<std::uint16_t>(speed > 0 && speed < 65536 ? speed : kUnknownSpeed));
  info.Set(ExitInfoRecord::callerName, caller.name);
  info.Set(ExitInfoRecord::handle, caller.handle);
  info.Set(ExitInfoRecord::location, caller.location);
  info.Set(ExitInfoRecord::securityLevel, caller.securityLevel);
  // At least one minute is stored, even when the file says 0.
  info.Set(ExitInfoRecord::minutesLeft, std::max<std::uint16_t>(caller.minutesLeft, 1));
  // Clamped before narrowing to 16 bits: 40000 is stored as 32767 and a negative number as 0,
  // where a bare cast would turn 40000 negative.
  info.Set(ExitInfoRecord::userRecordNumber,
           static_cast<std::int16_t>(std::clamp<std::int32_t>(caller.userRecordNumber, 0, 32767)));
  info.Set(ExitInfoRecord::languageNumber, 1);
  // Only 1 to 255 rows are taken for the record; otherwise it gets 24. session.namedRows keeps the
  // number as the file gave it.
  const bool rowsNamed = caller.rows > 0 && caller.rows <= 255;
  info.Set(ExitInfoRecord::screenLength,
           rowsNamed ? static_cast<std::uint16_t>(caller.rows) : kDefaultScreenLength);
  info.Set(ExitInfoRecord::dateFormat, 1);
  info.Set(ExitInfoRecord::statusPage, 1);
  info.Set(ExitInfoRecord::attributes, caller.ansi || caller.avatar ? 8 : 0);
  info.Set(ExitInfoRecord::attributes2, caller.avatar ? 2 : 0);
  session.AnsiEnabled = caller.ansi || caller.avatar;
  session.AvatarEnabled = caller.avatar;
  session.NodeNumber = caller.node;
  session.bbsName = caller.bbsName;
  // Sockets, handles and standard input and output have no port number of their own. They get 1,
  // since 0 would mark the session as local and StartFromDropFile would skip BindLine.
  session.ComPort = local ? 0 : caller.line == CallerLine::kComPort ? caller.comPort : 1;
}

}  // namespace kit
