// The wall's echo area: the sysop's file beside the wall that joins it to an FTN echomail
// area, and the wall's messages as echomail messages of that area.
//
// "Q-Rolv.ftn" beside "Q-Rolv.dat" (or "Q-Rolv.3.ftn" beside the wall of language 3), a text
// file of "Key value" lines; ";" starts a comment line, keys are in any letter case:
//
//   Base     /var/spool/ftn/msg/parlo_wall   the JAM base without its extension
//   Address  21:1/101                        this system's FTN address (zone:net/node[.point])
//   System   Townsville BBS                  this system's name, for the origin line
//   Area     PARLO_WALL                      the echo's tag
//
// Without the file the wall stays local.  A message of the wall goes out from the caller to
// "All", its seven lines as the text, then the tear line and the origin line.  Its kludges:
// MSGID (this address and a serial), TZUTC, CHRS (CP437 2), PID and the wall's own,
// "PARLOSIGN: 1 COLOUR c SCREEN s", by which another system running this door knows a wall
// message from any other echomail of the area.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/jam_base.h"
#include "door/message_board.h"

namespace door {

struct FtnAddress {
  int zone = 0, net = 0, node = 0, point = 0;
  std::string Text() const;  // "21:1/101", with ".point" when not 0
  bool operator==(const FtnAddress&) const = default;
};
// "zone:net/node[.point]", with an "@domain" after it ignored; nullopt for anything else.
std::optional<FtnAddress> ParseFtnAddress(std::string_view text);

struct EchoArea {
  std::string base;
  FtnAddress address;
  std::string system;
  std::string tag;
};

struct EchoAreaRead {
  bool present = false;               // the file is there
  std::optional<EchoArea> area;       // when it names all four
  std::vector<std::string> problems;  // what is wrong with it, for the log
};
EchoAreaRead ParseEchoArea(std::string_view text);

// The files beside a wall's data file: its echo area, the MSGIDs that reached the wall.
std::string EchoAreaFileName(std::string_view boardFile);
std::string SeenMsgIdsFileName(std::string_view boardFile);
// The sysop's list of refused systems, in the wall's directory: one address a line, a
// trailing "*" standing for the rest ("21:3/*" refuses net 3 of zone 21).
std::string RefusedSystemsFileName(std::string_view boardFile);

EchoAreaRead ReadEchoArea(std::string_view boardFile);

// The wall's own kludge line, without the ^A that JAM leaves out.
struct WallKludge {
  int colour = 0;
  int screen = 1;
};
std::string FormatWallKludge(const WallKludge& kludge);
std::optional<WallKludge> ParseWallKludge(std::string_view line);

// The name under which the door keeps its place in the base's last-read file.
inline constexpr std::string_view kLastReadName = "Parlosign";

struct EchoStamp {
  std::uint32_t serial = 0;      // the MSGID's serial
  std::int64_t utcSeconds = 0;   // when the message was saved
  int utcOffsetMinutes = 0;      // the system's offset from UTC then
};
jam::Message EchoMessageOf(const MessageScreen& message, int screen, const EchoArea& area,
                           const EchoStamp& stamp);

// A wall message of another system, as the wall takes it.
struct NetworkMessage {
  std::string msgid;
  FtnAddress from;
  std::string system;  // from the origin line, "" when it names none
  MessageScreen screen;
  WallKludge kludge;
};
// nullopt for a message that is no wall message of this door.  The texts are cleaned as a
// caller's name is; the header says who wrote it where.
std::optional<NetworkMessage> NetworkMessageOf(const jam::Message& message);

// Whether an address is on the refusal list's text.
bool IsRefused(const FtnAddress& from, std::string_view refusalList);

}  // namespace door
