// The drop files of BBSes without CONFIG.RA: which one describes the call, and taking the
// caller it describes into the session.
//
// DOOR32.SYS has its reader in door32.*; DOOR.SYS, CHAIN.TXT, DORINFOn.DEF and BBSDEV.DRP have
// theirs in door_sys.*, chain_txt.*, dorinfo_def.* and bbsdev_drp.*, each decoding bytes into
// one DropFileCaller.  A file named on the command line (-D) wins; otherwise the newest of
// those in the start directory (and the BBSDEV.DRP that BBSDEV_DRP names), files of the same
// second taken in the order of DropFileNames.  Nothing is written back to any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/session/bbs_files.h"

namespace kit {

// How the caller reaches the door, as the file says.
enum class CallerLine : std::uint8_t {
  kLocal,    // the sysop at the console
  kComPort,  // a COM port: the line that FOSSIL_COMn names, else standard input and output
  kStdio,    // standard input and output
  kSocket,   // an inherited telnet socket that the BBS has negotiated on
  kHandle,   // an inherited descriptor: a tty, or a socket that carries no telnet
};

struct DropFileCaller {
  std::string name;      // as shown and stored: at most 35 characters of code page 437
  std::string handle;    // the alias; the name when the file has none
  std::string location;  // at most 25 characters
  std::uint16_t securityLevel = 0;
  std::uint16_t minutesLeft = 0;
  bool ansi = false;
  bool avatar = false;
  std::uint8_t node = 1;
  std::int32_t userRecordNumber = 0;
  std::int32_t baudRate = 0;
  CallerLine line = CallerLine::kLocal;
  int comPort = 1;               // kComPort
  std::int32_t descriptor = -1;  // kSocket, kHandle
  std::string lineError;         // a line the door cannot use (a DOS driver's): why, else ""
  int columns = 0;               // the screen size the file names, 0 for none
  int rows = 0;
  std::string charset;  // "UTF-8", "CP437", or another the file names as it spells it; "" for none
  std::string bbsName;
  std::string sysopName;
};

struct DropFileParse {
  bool ok = false;
  DropFileCaller caller;
  std::string error;  // for the sysop: "line 15 (security level) is not a number"
};

// The lines of a text drop file, as a DOS text file reads: LF ends a line, CRs before it are
// dropped, ^Z ends the file.  At most maxLines lines of at most 255 characters are kept.
class DropFileText {
 public:
  DropFileText(std::span<const std::uint8_t> bytes, std::size_t maxLines);

  std::size_t Count() const { return lines_.size(); }
  // Line n (1-based) without its outer blanks; "" beyond the end.
  std::string Field(std::size_t n) const;
  // Line n as a whole number from least to most; false, with error set, when it is not one.
  bool Number(std::size_t n, const char* what, std::int32_t least, std::int32_t most,
              std::int32_t& value);
  // Line n's leading digits as a number, 0 when it has none (a speed "38400 BAUD,N,8,1").
  std::int32_t LeadingNumber(std::size_t n) const;
  const std::string& Error() const { return error_; }
  void Fail(std::size_t n, const char* what, std::string_view why);

 private:
  std::vector<std::string> lines_;
  std::string error_;
};

// A caller's name cut to what the BBS records hold.
std::string NameField(std::string_view text);

// The drop files looked for, in the order that breaks a tie of age.  "DORINFOn.DEF" stands
// for DORINFO1.DEF to DORINFO9.DEF, DORINFO0.DEF (node 10) and DORINFOA.DEF on (node 11 on).
const std::vector<std::string_view>& DropFileNames();

struct FoundDropFile {
  DropFileKind kind = DropFileKind::kDoor32;
  std::string path;  // DOS path as the door opens it
  std::uint8_t node = 0;  // the node a DORINFOn.DEF's name gives; 0 otherwise
};

// The kind of a drop file by its name in any letter case, and the node a DORINFOn.DEF names.
std::optional<FoundDropFile> DropFileByName(std::string_view path);

// A drop file named on the command line (-D PATH): a drop file, or the directory to look in
// (a file of another name, such as one a BBS names for a format it writes elsewhere, stands
// for its directory).  Its directory is the start directory where the BBS files are looked
// for.  Set before KitStartUp; "" for none.
void UseDropFileAt(std::string_view path);
bool DropFileNamed();
std::string NamedDropFile();

// The file that describes the call: the named one, else the newest present; nullopt for none.
std::optional<FoundDropFile> FindDropFile();

// Where the drop files were looked for, for the sysop who has to put one there:
// "no DOOR32.SYS, BBSDEV.DRP, ... in DIR".
std::string DropFilesLookedFor();

// Reads the file and takes its caller into the session, or ends the run with a message, a
// log line and the damaged-drop-file exit code; the log names the file read.
void StartFromDropFile(const FoundDropFile& file);

// The session from a decoded caller: the caller's record, the terminal, the node and the line.
void TakeDropFileCaller(const DropFileCaller& caller, DropFileKind kind);

}  // namespace kit
