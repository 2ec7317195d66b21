// DOOR32.SYS: the drop file that most BBSes on Linux hand a door, for a run without CONFIG.RA.
//
// Eleven text lines: comm type (0 local, 1 serial, 2 telnet), comm or socket handle, baud
// rate, BBS name and version, user record number, real name, handle, security level, minutes
// left, emulation (0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 Max Graphics), node number.  Lines
// after the eleventh are ignored; a file that ends before the emulation or the node number
// means ANSI and node 1.  A negative handle (-1) says that the BBS handed no descriptor over:
// the caller is on standard input and output, whatever the comm type says.  WWIV (line 4
// "WWIV ...") writes the seconds left on line 9.  The format has no return file: nothing is
// written back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kit {

struct Door32Record {
  enum CommType : std::uint8_t { kLocal = 0, kSerial = 1, kTelnet = 2 };
  enum Emulation : std::uint8_t { kAscii = 0, kAnsi = 1, kAvatar = 2, kRip = 3, kMaxGraphics = 4 };

  CommType commType = kLocal;
  std::int32_t commHandle = 0;  // an inherited descriptor: a tty (serial) or a socket (telnet)
  std::string commHandleError;  // why line 2 is no handle; the run stops on it only when no
                                // FOSSIL_COM1 setting names the line
  std::int32_t baudRate = 0;
  std::string bbsName;
  std::int32_t userRecordNumber = 0;
  std::string realName;  // at most 35 characters, as a caller's name in the BBS records
  std::string handle;
  std::uint16_t securityLevel = 0;
  std::uint16_t minutesLeft = 0;
  Emulation emulation = kAscii;
  std::uint8_t node = 1;
};

struct Door32Parse {
  bool ok = false;
  Door32Record record;
  std::string error;  // what is wrong, for the sysop: "line 2 (comm handle) is not a number"
};

// Parses the file's bytes; the reader and the fuzz harness share it.
Door32Parse ParseDoor32(std::span<const std::uint8_t> bytes);

// Whether the record describes a local session: no descriptor handed over is a caller on
// standard input and output, not a local session.  At start-up a socket as the handle, a pty
// that the door leads the session of, or a FOSSIL_COM1 setting that names a line still make
// the call remote.
bool Door32IsLocal(const Door32Record& record);

// The start-up's way in from a DOOR32.SYS (drop_file.h chooses the file): taking the caller
// and the line from it into the session, or ending the run with a message, a log line and an
// exit code of its own when the file is damaged or names a descriptor the door does not have.
void StartFromDoor32();

// The DOOR32.SYS the run reads: the one set here, else DOOR32.SYS in the start directory.
void UseDoor32File(std::string_view path);
std::string Door32File();

// The line setting for a caller that a drop file hands over (fileName names it in the
// messages): a handle as DOOR32.SYS's line 2 gives it, or none (-1) for the caller on
// standard input and output, on the given COM port.  The other drop files' readers use it too.
void BindCallerLine(const Door32Record& record, std::uint16_t comPort, std::string_view fileName);

}  // namespace kit
