/*
 * Carries wall messages between the door and an FTN echo held in a JAM base. ReadEchoArea loads
 * the settings text beside the board file and ParseEchoArea turns it into an EchoArea, which
 * EchoMessageOf needs to build an outgoing message. NetworkMessageOf goes the other way: it
 * accepts a message only when it carries the wall kludge that FormatWallKludge writes and
 * ParseWallKludge reads, so those two must change together. IsRefused then tests a sender's
 * address against a list. The functions keep no state between calls, and only ReadEchoArea opens a
 * file.
 */
#include "door/echo_area.h"

#include <charconv>
#include <cstdio>

#include "door/message_entry.h"
#include "kit/util/text.h"
#include "platform/dos_file.h"

namespace door {
namespace {

// Written and looked for with the same spelling: after a change here, messages already in the echo
// would no longer be known as wall messages.
constexpr std::string_view kKludgeWord = "PARLOSIGN:";
constexpr std::string_view kOriginStart = " * Origin: ";
constexpr std::string_view kSubject = "Parlosign message wall";
constexpr std::size_t kOriginLength = 79;  // what FTN lines keep
constexpr std::size_t kHeaderLength = 65;  // what fits after the header's column in the bulletin
constexpr std::size_t kAuthorLength = 35;  // an echomail message's sender field

// Takes a number off the front of text. On failure text is left as it was, but value may already
// hold a number that was out of range, so callers must not use it then.
bool TakeInt(std::string_view& text, int low, int high, int& value) {
  const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || stop == text.data() || value < low || value > high) return false;
  text.remove_prefix(static_cast<std::size_t>(stop - text.data()));
  return true;
}

// Consumes nothing on a mismatch, so it can be used to test for an optional part.
bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// The words of a line, split at blanks.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) out.push_back(line.substr(start, at - start));
  }
  return out;
}

// Blank lines are kept, which the line numbers in ParseEchoArea and the layout of a wall message
// depend on. A line end at the very end adds no empty line after it.
std::vector<std::string> LinesOf(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(at, end - at));
    // A CR LF pair (a tosser that wrote LF after CR) is one line end.
    at = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  return out;
}

std::string Cut(std::string text, std::size_t length) {
  if (text.size() > length) text.resize(length);
  return text;
}

std::string Serial(std::uint32_t serial) {
  // Eight hex digits and the closing zero.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", serial);
  return text;
}

std::string TzUtc(int minutes) {
  char text[16];
  const int a = minutes < 0 ? -minutes : minutes;
  // Minutes become hours and minutes without a plus sign: 330 gives "0530" and -210 gives "-0330".
  // The sign is written apart, so that it also stands before an offset of less than an hour.
  std::snprintf(text, sizeof text, "%s%02d%02d", minutes < 0 ? "-" : "", a / 60 % 100, a % 60);
  return text;
}

// "NAME (ADDRESS)" of an origin line: the name, "" when the line does not read so.
std::string OriginSystem(std::string_view origin) {
  // The last bracket is taken, since a system's name may hold brackets itself: "Node (North)
  // (2:280/464)" gives "Node (North)".
  const std::size_t open = origin.rfind(" (");
  if (open == std::string_view::npos) return {};
  return kit::Trim(origin.substr(0, open));
}

std::string HeaderOf(const std::string& author, const std::string& system, const FtnAddress& from) {
  const std::string address = " (" + from.Text() + ") said:";
  if (system.empty()) return Cut(author + address, kHeaderLength);
  const std::string full = author + " of " + system + address;
  if (full.size() <= kHeaderLength) return full;
  // The 4 is the length of " of ". With a 10-character author and the address 2:280/464, whose
  // part takes 18, the system gets 65 - 10 - 4 - 18 = 33 characters. The comparison comes first
  // because the unsigned subtraction would wrap when nothing is left.
  const std::size_t room = kHeaderLength > author.size() + 4 + address.size()
                               ? kHeaderLength - author.size() - 4 - address.size()
                               : 0;
  // With fewer than three characters left for the system's name, it is dropped and the address
  // kept.
  if (room < 3) return Cut(author + address, kHeaderLength);
  return author + " of " + kit::Trim(system.substr(0, room)) + address;
}

}  // namespace

std::string FtnAddress::Text() const {
  std::string out = std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
  // Point 0 is left out, so "2:280/464.0" and "2:280/464" come out as the same text.
  if (point != 0) out += "." + std::to_string(point);
  return out;
}

// A domain after "@" is dropped: "2:280/464.3@fidonet" gives zone 2, net 280, node 464, point 3.
// The rest must be used up entirely, so a dot without a number or trailing text makes the address
// invalid.
std::optional<FtnAddress> ParseFtnAddress(std::string_view text) {
  if (const std::size_t at = text.find('@'); at != std::string_view::npos) text = text.substr(0, at);
  FtnAddress a;
  if (!TakeInt(text, 1, 32767, a.zone) || !TakeChar(text, ':') || !TakeInt(text, 0, 32767, a.net) ||
      !TakeChar(text, '/') || !TakeInt(text, 0, 32767, a.node)) {
    return std::nullopt;
  }
  if (TakeChar(text, '.') && !TakeInt(text, 0, 32767, a.point)) return std::nullopt;
  if (!text.empty()) return std::nullopt;
  return a;
}

// Problems are gathered without stopping, so the sysop gets them all from one reading. A setting
// given twice takes the later value, but a bad Address leaves an earlier good one in force.
EchoAreaRead ParseEchoArea(std::string_view text) {
  EchoAreaRead out;
  out.present = true;
  EchoArea area;
  bool haveAddress = false;
  int number = 0;
  for (std::string line : LinesOf(text)) {
    // Counted before blank lines and remarks are skipped, so the number matches what an editor
    // shows.
    ++number;
    line = kit::Trim(line);
    if (line.empty() || line.front() == ';') continue;
    const std::size_t gap = line.find_first_of(" \t");
    const std::string key = kit::UpCaseAscii(line.substr(0, gap));
    const std::string value = gap == std::string::npos ? std::string() : kit::Trim(line.substr(gap));
    const std::string where = "line " + std::to_string(number) + ": ";
    if (key == "BASE") {
      area.base = value;
      // The base is named without extension; a name given with one is taken as meant.
      for (const char* ext : {".jhr", ".JHR"}) {
        if (area.base.ends_with(ext)) area.base.resize(area.base.size() - 4);
      }
    } else if (key == "ADDRESS") {
      if (const auto a = ParseFtnAddress(value)) {
        area.address = *a;
        haveAddress = true;
      } else {
        out.problems.push_back(where + "\"" + value + "\" is no FTN address (zone:net/node)");
      }
    } else if (key == "SYSTEM") {
      area.system = value;
    } else if (key == "AREA") {
      area.tag = kit::UpCaseAscii(value);
    } else {
      out.problems.push_back(where + "unknown setting \"" + key + "\"");
    }
  }
  if (area.base.empty()) out.problems.push_back("no Base: name the area's JAM base");
  if (!haveAddress) out.problems.push_back("no Address: name this system's FTN address");
  if (area.tag.empty()) out.problems.push_back("no Area: name the echo's tag");
  // Without a System line the address stands in for the name on the origin line.
  if (area.system.empty()) area.system = area.address.Text();
  // An unknown setting or a bad line is reported but does not hold the area back; only a missing
  // base, address or tag does.
  if (!area.base.empty() && haveAddress && !area.tag.empty()) out.area = area;
  return out;
}

std::string EchoAreaFileName(std::string_view boardFile) {
  std::string base(boardFile);
  const std::size_t nameStart = kit::FileNameStart(base);
  const std::size_t dot = base.rfind('.');
  // A dot in a directory's name, or one that starts the file name, is not taken for an extension.
  // "WALL.DAT" gives "WALL.FTN", "wall.dat" gives "wall.ftn", and "wall.bbs" keeps its own
  // extension as "wall.bbs.ftn".
  if (dot != std::string::npos && dot > nameStart && kit::UpCaseAscii(base.substr(dot + 1)) == "DAT") {
    return base.substr(0, dot) + (base.substr(dot + 1) == "DAT" ? ".FTN" : ".ftn");
  }
  return base + ".ftn";
}

std::string SeenMsgIdsFileName(std::string_view boardFile) {
  std::string name = EchoAreaFileName(boardFile);
  // Relies on EchoAreaFileName ending its result in a three-letter extension, whose case is
  // carried over.
  name.replace(name.size() - 3, 3, name.ends_with(".FTN") ? "IDS" : "ids");
  return name;
}

std::string RefusedSystemsFileName(std::string_view boardFile) {
  return std::string(boardFile.substr(0, kit::FileNameStart(boardFile))) + "FTNTWIT.CTL";
}

EchoAreaRead ReadEchoArea(std::string_view boardFile) {
  platform::TextReader reader;
  EchoAreaRead out;
  // A file that cannot be opened returns before ParseEchoArea sets present and adds no problems,
  // unlike a file that is there but incomplete.
  if (reader.OpenRegular(EchoAreaFileName(boardFile)) != 0) return out;
  std::string text;
  while (const auto line = reader.ReadLine()) text += *line + "\n";
  reader.Close();
  return ParseEchoArea(text);
}

std::string FormatWallKludge(const WallKludge& kludge) {
  return std::string(kKludgeWord) + " 1 COLOUR " + std::to_string(kludge.colour) + " SCREEN " +
         std::to_string(kludge.screen);
}

// Words after the version that this door does not know are left for later versions.
std::optional<WallKludge> ParseWallKludge(std::string_view line) {
  if (!line.starts_with(kKludgeWord)) return std::nullopt;
  const std::vector<std::string_view> words = Words(line.substr(kKludgeWord.size()));
  if (words.empty() || words[0] != "1") return std::nullopt;
  WallKludge out;
  bool colour = false;
  // Words are read in pairs of name and number. The number is checked before the name, so an
  // unknown name needs a whole number too; a last name without a value is ignored.
  for (std::size_t i = 1; i + 1 < words.size(); i += 2) {
    std::string_view value = words[i + 1];
    int number = 0;
    if (!TakeInt(value, -32768, 32767, number) || !value.empty()) return std::nullopt;
    if (words[i] == "COLOUR") {
      out.colour = number;
      colour = true;
    } else if (words[i] == "SCREEN") {
      if (number < 1 || number > kScreens) return std::nullopt;
      out.screen = number;
    }
  }
  // The colour is required, while a missing SCREEN leaves the default. A colour outside the
  // palette passes here and is replaced in NetworkMessageOf.
  if (!colour) return std::nullopt;
  return out;
}

// The kludges other than MSGID go at the start of the text, where the tossers take them from
// as they stand, and the header's subfields stay few: some tossers misread a subfield block or
// a text whose length has a byte of 0x80 or more, so the tear line's trailing blanks keep the
// text's length clear of that.
jam::Message EchoMessageOf(const MessageScreen& message, int screen, const EchoArea& area,
                           const EchoStamp& stamp) {
  jam::Message out;
  out.attribute = jam::kLocal | jam::kTypeEcho;
  // The dates are stored as local time, so the offset is added: 120 minutes moves the stamp on by
  // 7200 seconds.
  const std::int64_t local = stamp.utcSeconds + std::int64_t{stamp.utcOffsetMinutes} * 60;
  out.dateWritten = static_cast<std::uint32_t>(local);
  out.dateProcessed = out.dateWritten;
  const std::string address = area.address.Text();
  out.fields = {
      {jam::kSenderName, Cut(message.author.Str(), kAuthorLength)},
      {jam::kReceiverName, "All"},
      {jam::kSubject, std::string(kSubject)},
      {jam::kMsgId, address + " " + Serial(stamp.serial)},
  };
  // The literal is split before CHRS because C is a hex digit and would otherwise be read as part
  // of the \x01 escape.
  out.text = "\x01TZUTC: " + TzUtc(stamp.utcOffsetMinutes) + "\r\x01" "CHRS: CP437 2\r\x01PID: Parlosign " +
             PARLOSIGN_VERSION + "\r\x01" + FormatWallKludge({message.colour, screen}) + "\r";
  for (const auto& line : message.lines) out.text += line.Str() + "\r";
  const std::string tail = " (" + address + ")";
  // For 2:280/464 this is 79 - 11 - 12 = 56 characters. The longest address that ParseFtnAddress
  // accepts has 23 characters and still leaves 42, so the subtraction does not wrap.
  const std::size_t room = kOriginLength - kOriginStart.size() - tail.size();
  const std::string origin = std::string(kOriginStart) + Cut(area.system, room) + tail + "\r";
  // The loop counts the whole final text, including the CR and origin line added below, so
  // anything appended later must be counted too. A total of 200 gets 56 blanks, to reach 256.
  std::string tear = "--- Parlosign " PARLOSIGN_VERSION;
  while (((out.text.size() + tear.size() + 1 + origin.size()) & 0x80) != 0) tear += ' ';
  out.text += tear + "\r" + origin;
  return out;
}

std::optional<NetworkMessage> NetworkMessageOf(const jam::Message& message) {
  NetworkMessage out;
  // Kludges stand in subfields or, as a writer left them, in ^A lines of the text.
  std::vector<std::string> kludges;
  for (const jam::Subfield& f : message.fields) {
    if (f.id == jam::kKludge) kludges.push_back(f.data);
  }
  std::vector<std::string> lines;
  for (std::string& line : LinesOf(message.text)) {
    if (line.starts_with('\x01')) {
      kludges.push_back(line.substr(1));
    } else {
      lines.push_back(std::move(line));
    }
  }
  // The first wall kludge that parses wins, with subfields tried before lines of the text. The
  // loop goes on after it because the MSGID may stand later.
  bool isWall = false;
  for (const std::string& k : kludges) {
    if (k.starts_with("MSGID: ") && out.msgid.empty()) out.msgid = kit::Trim(std::string_view(k).substr(7));
    if (isWall) continue;
    if (const auto parsed = ParseWallKludge(k)) {
      out.kludge = *parsed;
      isWall = true;
    }
  }
  if (!isWall) return std::nullopt;
  // The MSGID subfield takes precedence over one found among the kludges.
  if (const std::string field = kit::Trim(message.Field(jam::kMsgId)); !field.empty()) out.msgid = field;
  // A MSGID is printable: control bytes would reach the list of MSGIDs taken and the archive.
  const std::vector<std::string_view> id = Words(out.msgid);
  // The two words are the sender's address and the serial, as EchoMessageOf writes them.
  if (id.size() != 2 || kit::WithoutControlBytes(out.msgid) != out.msgid) return std::nullopt;
  auto from = ParseFtnAddress(id[0]);
  if (!from) from = ParseFtnAddress(kit::Trim(message.Field(jam::kOriginAddress)));
  if (!from) return std::nullopt;
  out.from = *from;

  // The lines end at the tear and origin lines; trailing blank lines a tosser dropped come back.
  std::size_t end = lines.size();
  // Searched from the bottom, so that an origin line quoted in the message does not cut it short.
  // Without any origin line all the lines count as message.
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (lines[i].starts_with(kOriginStart)) {
      out.system = kit::CleanText(OriginSystem(std::string_view(lines[i]).substr(kOriginStart.size())));
      end = i > 0 && lines[i - 1].starts_with("---") ? i - 1 : i;
      break;
    }
  }
  const std::string author = kit::Trim(kit::CleanText(message.Field(jam::kSenderName)));
  if (author.empty()) return std::nullopt;
  out.screen.author = Cut(author, kAuthorLength);
  out.screen.header = HeaderOf(out.screen.author.Str(), out.system, out.from);
  out.screen.colour = static_cast<std::int16_t>(
      out.kludge.colour >= 0 && out.kludge.colour < static_cast<int>(kColourNames.size()) ? out.kludge.colour : 7);
  // Lines beyond the screen's height are dropped, and screen lines without a counterpart stay as
  // they were initialised.
  for (std::size_t l = 0; l < out.screen.lines.size() && l < end; ++l) {
    out.screen.lines[l] = Cut(kit::CleanText(lines[l]), kLineLength);
  }
  return out;
}

bool IsRefused(const FtnAddress& from, std::string_view refusalList) {
  const std::string text = from.Text();
  for (std::string line : LinesOf(refusalList)) {
    line = kit::Trim(line);
    if (line.empty() || line.front() == ';') continue;
    line = std::string(Words(line).front());
    if (line.ends_with('*')) {
      // The star matches by text, not by number: "2:280/464*" covers the point 2:280/464.1 but
      // also node 2:280/4641, and a lone "*" refuses every system.
      if (text.starts_with(line.substr(0, line.size() - 1))) return true;
    } else if (const auto a = ParseFtnAddress(line); a && *a == from) {
      return true;
    }
  }
  return false;
}

}  // namespace door
