// Finding the BBS and reading and writing back the files it exchanges with the door.
#include "kit/session/bbs_files.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "kit/session/drop_file.h"
#include "kit/session/exit_codes.h"
#include "kit/session/run.h"
#include "kit/session/startup.h"
#include "kit/session/system_log.h"
#include "kit/terminal/local_console.h"
#include "kit/terminal/text_device.h"
#include "kit/util/text.h"
#include "platform/dos_file.h"
#include "platform/program.h"
#include "platform/replace_file.h"

namespace kit {

SessionState& session = theRun.session;

namespace {

// What a BBS may keep after the caller's record in EXITINFO.BBS, and so go back whole with it.
constexpr std::uint64_t kLongestExitInfoTail = 64 * 1024;

// Reads up to the record's size; a shorter file fills only the start of the record.
template <std::size_t Size>
std::size_t ReadInto(platform::DosFile& file, ByteRecord<Size>& record) {
  std::array<std::uint8_t, Size> buffer{};
  const std::size_t got = file.Read(buffer);
  std::copy_n(buffer.begin(), got, record.Bytes().begin());
  return got;
}

// Opens a configuration file for reading, first in the start directory, then in the BBS
// system directory.
bool OpenConfigFile(platform::DosFile& file, std::string_view startName,
                    std::string_view systemName, std::string* opened = nullptr) {
  using platform::Access, platform::Share;
  const std::string paths[] = {session.StartDir + std::string(startName),
                               session.BbsSystemDir + std::string(systemName)};
  for (const std::string& path : paths) {
    if (file.Open(path, Access::kRead, Share::kDenyWrite) != 0) continue;
    if (opened != nullptr) *opened = platform::HostPath(platform::ExpandPath(path));
    return true;
  }
  return false;
}

// A CONFIG.RA that ends inside its record reads as empty fields from there on, and one of a
// newer version may have moved its fields: both are named, and a newer one is taken only whole.
void CheckConfigRecord(const std::string& path, std::size_t size) {
  const std::uint16_t version = session.config.Get(ConfigRecord::versionId);
  if (version < ConfigRecord::kMinimumVersion) return;  // refused as incompatible
  const bool whole = size >= ConfigRecord::kSize;
  const bool known = version <= ConfigRecord::kNewestKnownVersion;
  const std::string versionText = "of version " + std::to_string(version) + ", newer than the door knows (" +
                                  std::to_string(ConfigRecord::kMinimumVersion) + " to " +
                                  std::to_string(ConfigRecord::kNewestKnownVersion) + ")";
  const std::string damage = "CONFIG.RA " + path + " is damaged: " + std::to_string(size) +
                             " bytes, where its record has " + std::to_string(ConfigRecord::kSize);
  if (!whole && !known) {
    EndStartUp(exit_code::kDamagedDropFile, " \xFE CONFIG.RA is damaged",
               damage + ", and " + versionText + ": let the BBS's configuration program write it again");
  }
  if (!whole) {
    const std::string line = damage + "; the fields after its end are read as empty. Let the BBS's "
                                      "configuration program write it again";
    platform::EchoEndingLine(line);
    WriteLogLine(line);
  } else if (!known) {
    const std::string line = "CONFIG.RA " + path + " is " + versionText + "; its fields are read as those of 2.x";
    platform::EchoEndingLine(line);
    WriteLogLine(line);
  }
}

}  // namespace

std::string CallerName() { return CleanText(session.exitInfo.Get(ExitInfoRecord::callerName).View()); }
std::string CallerLocation() { return CleanText(session.exitInfo.Get(ExitInfoRecord::location).View()); }

bool FileFoundHereOrIn(std::string_view fileName, std::string_view environmentVariable) {
  if (platform::FileExists(fileName)) return true;
  const std::string dir = WithBackslash(platform::GetEnv(environmentVariable));
  return platform::FileExists(dir + std::string(fileName));
}

namespace {

// Where the files were looked for, for the sysop who has to put them there.
std::string LookedFor() {
  const std::string here = platform::CurrentDirectory();
  const std::string ra = platform::GetEnv("RA");
  std::string text = "no CONFIG.RA in " + platform::HostPath(here);
  if (!ra.empty()) text += " nor in " + platform::HostPath(ra) + " (RA)";
  return text + ", " + DropFilesLookedFor();
}

}  // namespace

// A drop file named on the command line wins: the BBS said which file is the call's.
void DetectBbs() {
  session.bbsFound = false;
  const bool named = DropFileNamed();
  const bool configFound = !named && FileFoundHereOrIn("Config.RA", "RA");
  if (configFound) {
    session.bbsFound = true;
    ReadConfigFiles();
  } else if (const std::optional<FoundDropFile> file = FindDropFile()) {
    session.bbsFound = true;
    StartFromDropFile(*file);
  }
  if (session.bbsFound) return;
  if (session.ConfigLoaded) {
    const std::string version = std::to_string(session.config.Get(ConfigRecord::versionId));
    EndStartUp(exit_code::kNoBbsFiles, " \xFE Incompatible Remote Access version",
               "Incompatible Remote Access version: CONFIG.RA has version " + version +
                   ", the door needs " + std::to_string(ConfigRecord::kMinimumVersion) + " or later");
  }
  const std::string missing =
      configFound ? std::string("CONFIG.RA cannot be opened")
      : named     ? "no drop file at " + platform::HostPath(NamedDropFile()) + " (-D)" +
                    (DropFileByName(NamedDropFile()) ? std::string() : ", " + DropFilesLookedFor())
                  : LookedFor();
  // Started by hand, outside any node: what was looked for, and how to make a node to try it in.
  const std::string makeNode = "To try the door, make a node with \"ranode make DIR\" (or \"ranode make DIR "
                               "--door32\") and start the door in DIR";
  LocalConsoleLine(" \xFE No BBS system detected, halting !");
  LocalConsoleLine(" \xFE Looked for: " + missing);
  EndStartUp(exit_code::kNoBbsFiles, " \xFE " + makeNode,
             "No BBS system detected: " + missing + ". " + makeNode);
}

void ReadConfigFiles() {
  session.BbsSystemDir = WithBackslash(platform::GetEnv("RA"));
  platform::DosFile file;
  std::string configPath;
  std::size_t configSize = 0;
  if (!OpenConfigFile(file, "Config.Ra", "Config.RA", &configPath)) {
    LocalConsoleLine("\xFE Error opening CONFIG.RA!");
  } else {
    configSize = ReadInto(file, session.config);
    file.Close();
    session.ConfigLoaded = true;
  }
  session.BbsSystemDir = WithBackslash(session.config.Get(ConfigRecord::systemDir).View());
  if (!session.config.Get(ConfigRecord::multiLine)) {
    session.ExitInfoPath = platform::ExpandPath(session.BbsSystemDir + "EXITINFO.BBS");
  }
  if (session.config.Get(ConfigRecord::versionId) < ConfigRecord::kMinimumVersion) {
    session.bbsFound = false;
    return;
  }
  if (session.ConfigLoaded) CheckConfigRecord(configPath, configSize);
  if (!OpenConfigFile(file, "Modem.Ra", "Modem.RA")) {
    LocalConsoleLine("\xFE Error opening MODEM.RA");
    return;
  }
  ReadInto(file, session.modem);
  file.Close();
}

void ReadExitInfo() {
  if (session.fromDoor32) return;
  platform::DosFile file;
  if (file.Open(session.ExitInfoPath, platform::Access::kRead, platform::Share::kDenyWrite) != 0) {
    EndStartUp(exit_code::kNoBbsFiles, "\xFE Error opening EXITINFO.BBS! (READ)",
               "Error opening EXITINFO.BBS! (READ) " + platform::HostPath(session.ExitInfoPath));
  }
  std::array<std::uint8_t, ExitInfoRecord::kSize> buffer{};
  const std::size_t got = file.Read(buffer);
  file.Close();
  TakeExitInfo(std::span(buffer).first(got));
}

void TakeExitInfo(std::span<const std::uint8_t> bytes) {
  std::copy_n(bytes.begin(), std::min(bytes.size(), ExitInfoRecord::kSize),
              session.exitInfo.Bytes().begin());
  ExitInfoRecord& info = session.exitInfo;
  if (info.Get(ExitInfoRecord::minutesLeft) == 0) info.Set(ExitInfoRecord::minutesLeft, 1);
  session.AnsiEnabled = (info.Get(ExitInfoRecord::attributes) & 8) != 0;
  session.AvatarEnabled = (info.Get(ExitInfoRecord::attributes2) & 2) != 0;
  session.ExitInfoLoaded = true;
}

void ReadDropFiles() {
  if (session.fromDoor32) return;
  const std::string& dir =
      session.config.Get(ConfigRecord::multiLine) ? session.StartDir : session.BbsSystemDir;
  platform::TextReader dorInfo;
  if (dorInfo.Open(dir + "DorInfo1.Def") == 0) {
    std::string line4;
    for (int i = 1; i <= 4; ++i) {
      const std::optional<std::string> line = dorInfo.ReadLine();
      if (!line) break;
      if (i == 1) session.bbsName = line->substr(0, 80);
      if (i == 4) line4 = line->substr(0, 80);
    }
    dorInfo.Close();
    // A fourth line shorter than "COMn" has no digit: the NUL there gives a port that no
    // line is bound to, so opening the link fails with its message.
    const unsigned char digit = line4.size() >= 4 ? static_cast<unsigned char>(line4[3]) : 0;
    session.ComPort = digit - 48;
  }

  platform::DosFile userOn;
  if (userOn.Open(session.BbsSystemDir + "UserOn.BBS", platform::Access::kRead,
                  platform::Share::kDenyNone) != 0) {
    return;
  }
  UserOnRecord record;
  for (int index = 0;; ++index) {
    if (userOn.Read(record.Bytes()) < UserOnRecord::kSize) break;  // a short tail is no record
    TakeUserOnRecord(record, index);
  }
  userOn.Close();
}

void TakeUserOnRecord(const UserOnRecord& record, int index) {
  // The BBS's own bytes on both sides: its entry is matched as it wrote it.
  if (record.Get(UserOnRecord::name).View() != session.exitInfo.Get(ExitInfoRecord::callerName).View()) return;
  session.NodeNumber = record.Get(UserOnRecord::line);
  session.UserOnIndex = index;
  session.userOn = record;
  session.userOnFound = true;
}

// Both early ends keep the exit code of a run-time error that is ending the door: handing
// nothing back must not make a failed run look like a clean one.
void WriteExitInfo() {
  if (session.fromDoor32) return;
  if (!session.ExitInfoLoaded) platform::Halt(platform::ExitCode());
  platform::DosFile file;
  if (file.Open(session.ExitInfoPath, platform::Access::kReadWrite, platform::Share::kDenyAll) !=
      0) {
    StandardWriteLine("Error while opening: " + session.ExitInfoPath + " (Write)");
    StandardWriteLine("Please check this out and run again.");
    StandardWrite("\a\a\a");
    FlushDoorOutput();
    platform::Halt(platform::ExitCode());
  }
  session.exitInfo.Set(ExitInfoRecord::writtenAt, TimeText(false, false));
  // Replaced whole, so that a write failing partway never leaves the BBS a torn record; the
  // open above keeps the other programs out meanwhile.  Whatever another BBS keeps after the
  // record goes back with it.  A file far longer than any BBS writes (a sparse gigabyte) is
  // not read into memory: only its record is written over, in place.
  const auto record = session.exitInfo.Bytes();
  const std::uint64_t size = file.Size();
  if (size > ExitInfoRecord::kSize + kLongestExitInfoTail) {
    file.Seek(0);
    file.Write(record);
    file.Close();
    session.ExitInfoWritten = true;
    return;
  }
  std::vector<std::uint8_t> content(record.begin(), record.end());
  if (size > ExitInfoRecord::kSize) {
    file.Seek(ExitInfoRecord::kSize);
    std::array<std::uint8_t, 4096> chunk;
    while (const std::size_t got = file.Read(chunk)) {
      content.insert(content.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
  }
  if (const int err = platform::ReplaceFile(session.ExitInfoPath, content, file.Descriptor())) {
    platform::RunError(err);
  }
  file.Close();
  session.ExitInfoWritten = true;
}

void WriteUserOnEntry() {
  if (!session.userOnFound) return;
  UserOnRecord& entry = session.userOn;
  const ExitInfoRecord& info = session.exitInfo;
  entry.Set(UserOnRecord::name, info.Get(ExitInfoRecord::callerName).View());
  entry.Set(UserOnRecord::handle, info.Get(ExitInfoRecord::handle).View());
  entry.Set(UserOnRecord::city, info.Get(ExitInfoRecord::location).View());
  platform::DosFile file;
  if (file.Open(session.BbsSystemDir + "UserOn.BBS", platform::Access::kReadWrite,
                platform::Share::kDenyNone) != 0) {
    return;
  }
  file.Seek(static_cast<std::uint64_t>(session.UserOnIndex) * UserOnRecord::kSize);
  file.Write(entry.Bytes());
  file.Close();
}

}  // namespace kit
