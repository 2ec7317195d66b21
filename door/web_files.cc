/*
 * Renders the message wall as an HTML page, an Atom feed and a JSON file, and writes them beside
 * an ANSI bulletin. WriteWebFiles gathers the board, the BBS's name, the wall's save time and, if
 * wanted, the newest archived messages into one WebWall; WallPage, WallFeed and WallJson each turn
 * that into text, and the results then replace the files one by one. Board and archive texts stay
 * in code page 437 until they are output, where they become UTF-8 and are escaped for their
 * format. The BBS's name can be read back from an earlier JSON, which ties the reader to how
 * WallJson begins.
 */
#include "door/web_files.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "door/ansi_cells.h"
#include "door/bulletin.h"
#include "door/door_run.h"
#include "door/set_up.h"
#include "kit/session/bbs_files.h"
#include "kit/session/system_log.h"
#include "kit/util/sha1.h"
#include "kit/util/text.h"
#include "platform/cp437.h"
#include "platform/dos_file.h"
#include "platform/host.h"
#include "platform/line_utf8.h"
#include "platform/program.h"
#include "platform/replace_file.h"

namespace door {

// Another name for the settings inside theDoor, not a copy: a change through either is seen by
// both.
WebSettings& web = theDoor.web;

namespace {

// The namespace of the door's feed and entry ids.
constexpr UuidBytes kIdSpace = {0xbd, 0x84, 0x2c, 0xba, 0xe3, 0xbc, 0x4e, 0x82,
                                0x96, 0xd1, 0xb2, 0xb1, 0x71, 0x75, 0x4b, 0xec};

// The PC's sixteen text colours as the VGA shows them.
constexpr std::array<const char*, 16> kRgb = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

// Rows of a bulletin page that show the wall: the title, two screens and their rules.  The
// row after them is the BBS's "Press (Enter)", which means nothing on the web.
constexpr int kShownRows = 22;

std::string Utf8(std::string_view cp437) { return platform::cp437::ToUtf8(cp437); }

// Going byte by byte is right for UTF-8, since the bytes of a multi-byte character are 0x80 or
// above and match none of these cases.
std::string EscapeMarkup(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (const char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;  // also keeps "]]>" out of XML text
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// In code page 437 the characters 0 and 255 show as empty cells, just as a space does.
bool Blank(std::uint8_t character) { return character == ' ' || character == 0 || character == 255; }

// One row of cells as spans of one attribute each; spaces at the end of the row on the black
// background are left out, and a blank takes the colour of the text around it.
std::string RowHtml(const std::array<AnsiCell, kAnsiColumns>& row) {
  // Cuts from the right while the cells are spaces on black. A space on a coloured background
  // stops the cut, because it is visible on the page.
  int end = kAnsiColumns;
  while (end > 0 && row[end - 1].character == ' ' && (row[end - 1].attribute & 0x70) == 0) --end;
  std::string out;
  int open = -1;  // the attribute of the open span
  for (int c = 0; c < end; ++c) {
    int attribute = row[c].attribute & 0x7F;  // blinking is not shown
    if (Blank(row[c].character)) {
      int next = c;
      while (next < end && Blank(row[next].character)) ++next;
      // The open span's colour comes first, then that of the next visible character, then grey (7)
      // when the rest of the row is blank. With a red "A" (4), a space of attribute 7 and a red
      // "B" (4), the space takes 4 and all three share one span.
      const int foreground = open >= 0 ? open & 0x0F : next < end ? row[next].attribute & 0x0F : 7;
      // The blank keeps its own background, the one part of its attribute that shows.
      attribute = foreground | (attribute & 0x70);
    }
    // Spans never nest: the open one is closed before the next begins, and the last is closed
    // after the loop.
    if (attribute != open) {
      if (open >= 0) out += "</span>";
      out += "<span class=\"f" + std::to_string(attribute & 0x0F);
      // Black gets no class, since the <pre> is black already. PageStyle therefore defines b1 to
      // b7 and no b0.
      if ((attribute & 0x70) != 0) out += " b" + std::to_string(attribute >> 4);
      out += "\">";
      open = attribute;
    }
    std::string glyph;
    platform::cp437::AppendUtf8(glyph, platform::cp437::ToUnicode(row[c].character));
    // The character is escaped after its conversion, so a "<" drawn on the wall cannot open a tag.
    out += EscapeMarkup(glyph);
  }
  if (open >= 0) out += "</span>";
  return out;
}

std::string PageStyle() {
  std::string css =
      "html{background:#111;color:#AAAAAA}"
      "body{margin:0 auto;padding:8px;max-width:820px;font-family:system-ui,sans-serif}"
      "h1{font-size:1.4em;margin:0.2em 0;color:#FFFFFF}"
      "p{margin:0.2em 0 1em}a{color:#55FFFF}"
      "pre{font-family:\"DejaVu Sans Mono\",\"Cascadia Mono\",Consolas,\"Liberation Mono\",Menlo,"
      "\"Noto Sans Mono\",\"Courier New\",monospace;font-size:min(16px,1.9vw);line-height:1.2;"
      "background:#000000;margin:0 0 1.5em;padding:0.5em 0;overflow-x:auto;white-space:pre}";
  // The class numbers are the colour numbers that RowHtml writes, so the order of kRgb ties the
  // style to the spans.
  for (std::size_t i = 0; i < kRgb.size(); ++i) css += ".f" + std::to_string(i) + "{color:" + kRgb[i] + "}";
  for (std::size_t i = 1; i < 8; ++i) css += ".b" + std::to_string(i) + "{background:" + kRgb[i] + "}";
  return css;
}

// "2027-01-02 07:44 UTC+01:00" of an RFC 3339 time, for people.
std::string ShownTime(std::string_view rfc3339) {
  // "2027-01-02T07:44:30+01:00" has 25 characters: the first 16 reach to the minutes and the
  // offset starts at 19, so the seconds drop out. A time of another length is shown as it is.
  if (rfc3339.size() != 25) return std::string(rfc3339);
  std::string out(rfc3339.substr(0, 16));
  out[10] = ' ';
  return out + " UTC" + std::string(rfc3339.substr(19));
}

std::string JsonColour(int colour) {
  std::string out = "\"colour\":" + std::to_string(colour) + ",\"rgb\":";
  // A colour outside 0 to 15 keeps its number but gets null for rgb, so the table is not read
  // beyond its ends.
  if (colour < 0 || colour >= static_cast<int>(kRgb.size())) return out + "null";
  return out + "\"" + kRgb[static_cast<std::size_t>(colour)] + "\"";
}

template <typename Lines>
std::string JsonLines(const Lines& lines) {
  std::string out = "[";
  for (std::size_t l = 0; l < lines.size(); ++l) out += (l > 0 ? "," : "") + JsonText(lines[l]);
  return out + "]";
}

// A message's lines as the feed shows them: up to the last one that holds anything.
std::string FeedLines(const std::array<std::string, kLinesPerScreen>& lines) {
  // Only empty lines at the end are dropped; those in between stay. "Hi", "", "Bye", "" becomes
  // "Hi", an empty line and "Bye".
  std::size_t count = lines.size();
  while (count > 0 && lines[count - 1].empty()) --count;
  std::string out;
  for (std::size_t l = 0; l < count; ++l) out += (l > 0 ? "\n" : "") + Utf8(lines[l]);
  return out;
}

std::string FileNameOf(std::string_view path) {
  return std::string(path.substr(kit::FileNameStart(path)));
}

// UTF-8 text (a setting, a name read back) in code page 437, "?" where it has no glyph, without
// control bytes and the blanks around it.
std::string NameText(std::string_view utf8) {
  const std::string out = kit::CleanText(platform::line::DecodeUtf8Text(utf8));
  // Nothing but blanks gives an empty name, which WebBbsName takes as not set.
  const std::size_t first = out.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : out.substr(first, out.find_last_not_of(' ') - first + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// How the JSON begins, up to the BBS's name, which BbsNameOfJson reads back from there.
constexpr std::string_view kJsonStart = "{\"format\":1,\n\"bbs\":";

// Does no checking: the caller must know that both characters are digits, as ArchiveTimeRfc3339
// does after comparing the shape.
int TwoDigits(std::string_view text, std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

WebFileNames WebFilesBeside(std::string_view ansiBulletin) {
  const std::size_t nameStart = kit::FileNameStart(ansiBulletin);
  // The search starts at the file name, so a directory with ".ANS" in its name is not cut.
  // "/bbs/WALL.ANS" gives "/bbs/WALL.html" and so on; without ".ANS" the endings are added to the
  // whole name.
  const std::size_t ans = ansiBulletin.find(".ANS", nameStart);
  const std::string base(ansiBulletin.substr(0, ans));
  return {base + ".html", base + ".atom", base + ".json"};
}

std::string MarkupText(std::string_view cp437) { return EscapeMarkup(Utf8(cp437)); }

std::string JsonText(std::string_view cp437) {
  std::string out = "\"";
  for (const char c : Utf8(cp437)) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || c == '<' || c == '>' || c == '&') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string LocationOf(std::string_view author, std::string_view header) {
  constexpr std::string_view kOf = " of ";
  constexpr std::string_view kSaid = " said:";
  if (!header.starts_with(author) || !header.ends_with(kSaid)) return {};
  header.remove_prefix(author.size());
  header.remove_suffix(kSaid.size());
  if (!header.starts_with(kOf)) return {};
  return std::string(header.substr(kOf.size()));
}

// Makes a name-based UUID of version 5: the SHA-1 of the name space's bytes and then the name, cut
// to 16 bytes. The same name gives the same id at each writing, which lets feed readers know an
// entry again.
std::string NameUuid(const UuidBytes& space, std::string_view name) {
  std::string input(space.begin(), space.end());
  input += name;
  kit::Sha1Digest d = kit::Sha1(input);
  // The high half of this byte is the version, 5; the top two bits of byte 8 are the variant,
  // binary 10. The hash fills the other bits.
  d[6] = static_cast<std::uint8_t>((d[6] & 0x0F) | 0x50);
  d[8] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);
  const std::span<const std::uint8_t> b(d);
  return Hex(b.subspan(0, 4)) + "-" + Hex(b.subspan(4, 2)) + "-" + Hex(b.subspan(6, 2)) + "-" +
         Hex(b.subspan(8, 2)) + "-" + Hex(b.subspan(10, 6));
}

std::string Rfc3339(const platform::DateTime& t, int utcOffsetMinutes) {
  // The sign is written apart from the amount, because division and remainder of a negative number
  // would each bring their own: -210 minutes becomes "-03:30".
  const int offset = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, utcOffsetMinutes < 0 ? '-' : '+', offset / 60 % 100,
                offset % 60);
  return text;
}

// Turns an archive time such as "2027-01-02 07:44:30" into RFC 3339, or gives an empty text when
// the shape or the date is wrong.
std::string ArchiveTimeRfc3339(std::string_view text) {
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kShape.size()) return {};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return {};
  }
  platform::DateTime t;
  t.year = TwoDigits(text, 0) * 100 + TwoDigits(text, 2);
  t.month = TwoDigits(text, 5);
  t.day = TwoDigits(text, 8);
  t.hour = TwoDigits(text, 11);
  t.minute = TwoDigits(text, 14);
  t.second = TwoDigits(text, 17);
  // February has 29 days here and the leap year is tested below: 2028-02-29 passes, 2027-02-29
  // does not. The month is checked before it is used as an index.
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool date = t.year >= 1 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
                    t.day <= kDays[t.month - 1] && (t.month != 2 || t.day < 29 || IsLeapYear(t.year));
  if (!date || t.hour > 23 || t.minute > 59 || t.second > 59) return {};
  // The offset is that of the moment itself and not of today, so a summer message read in winter
  // keeps its summer offset.
  return Rfc3339(t, platform::UtcOffsetMinutes(t));
}

std::string WallPage(const WebWall& in) {
  // Escaped once here for all its uses, in the title, the attribute and the heading.
  const std::string name = MarkupText(in.bbsName);
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" + name + ": the message wall</title>\n"
      "<link rel=\"alternate\" type=\"application/atom+xml\" title=\"" + name +
      ": the message wall\" href=\"" + MarkupText(FileNameOf(in.names.feed)) + "\">\n"
      "<style>" + PageStyle() + "</style>\n</head>\n<body>\n"
      "<h1>" + name + "</h1>\n"
      "<p>The message wall, last saved <time datetime=\"" + in.updated + "\">" +
      ShownTime(in.updated) + "</time>. <a href=\"" + MarkupText(FileNameOf(in.names.feed)) +
      "\">Feed</a> &middot; <a href=\"" + MarkupText(FileNameOf(in.names.json)) + "\">JSON</a></p>\n";
  // Each page of the bulletin holds two screens, so the titles run 1 and 2, then 3 and 4.
  int upper = 1;
  for (const AnsiPage& page : PlayAnsi(AnsiBulletin(in.board, true))) {
    out += "<pre title=\"Screens " + std::to_string(upper) + " and " + std::to_string(upper + 1) + "\">";
    for (int r = 0; r < kShownRows; ++r) out += RowHtml(page[static_cast<std::size_t>(r)]) + "\n";
    out += "</pre>\n";
    upper += 2;
  }
  return out + "</body>\n</html>\n";
}

// The feed's own id comes from the BBS's name and the page's file name; when either changes,
// readers see a new feed.
std::string WallFeed(const WebWall& in) {
  const std::string name = MarkupText(in.bbsName);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
      "<id>urn:uuid:" + NameUuid(kIdSpace, "feed\n" + in.bbsName + "\n" + FileNameOf(in.names.page)) + "</id>\n"
      "<title>" + name + ": the message wall</title>\n"
      "<updated>" + in.updated + "</updated>\n"
      "<author><name>" + name + "</name></author>\n"
      "<link rel=\"alternate\" type=\"text/html\" href=\"" + MarkupText(FileNameOf(in.names.page)) + "\"/>\n"
      "<generator version=\"" PARLOSIGN_VERSION "\">Parlosign</generator>\n";
  for (const WebEntry& w : in.newest) {
    const ArchiveEntry& e = w.entry;
    // An entry must have a title, so an empty header falls back to the author, and a missing
    // author to a fixed text.
    const std::string title = !e.header.empty() ? e.header : e.author.empty() ? "A message" : e.author + " said:";
    // The id covers the wall's name and the whole archived entry. A change to what
    // FormatArchiveEntry gives would therefore make old messages appear as new ones in readers.
    out += "<entry>\n<id>urn:uuid:" + NameUuid(kIdSpace, "entry\n" + in.wallName + "\n" + FormatArchiveEntry(e)) +
           "</id>\n<title>" + MarkupText(title) + "</title>\n";
    if (!e.author.empty()) out += "<author><name>" + MarkupText(e.author) + "</name></author>\n";
    out += "<updated>" + w.time + "</updated>\n";
    // The lines as HTML within the XML: the page's <pre>, escaped once for each.
    out += "<content type=\"html\">" + EscapeMarkup("<pre>" + EscapeMarkup(FeedLines(e.lines)) + "</pre>") +
           "</content>\n</entry>\n";
  }
  return out + "</feed>\n";
}

// The BBS's name has to come straight after kJsonStart, where BbsNameOfJson looks for it.
std::string WallJson(const WebWall& in) {
  std::string out = std::string(kJsonStart) + JsonText(in.bbsName) + ",\n\"updated\":\"" + in.updated +
                    "\",\n\"screens\":[\n";
  // Each screen of the board is listed, also an empty one, so a screen's place in the list is its
  // number less one.
  for (int s = 1; s <= kScreens; ++s) {
    const MessageScreen screen = ScreenOf(in.board, s);
    const std::array<std::string, kLinesPerScreen> lines = LinesOf(screen);
    out += "{\"screen\":" + std::to_string(s) + ",\"author\":" + JsonText(screen.author.View()) +
           ",\"location\":" + JsonText(LocationOf(screen.author.View(), screen.header.View())) +
           ",\"header\":" + JsonText(screen.header.View()) + "," + JsonColour(screen.colour) +
           ",\"lines\":" + JsonLines(lines) + "}" + (s < kScreens ? ",\n" : "\n");
  }
  out += "],\n\"archive\":[";
  for (std::size_t i = 0; i < in.newest.size(); ++i) {
    const ArchiveEntry& e = in.newest[i].entry;
    out += std::string(i > 0 ? ",\n" : "\n") + "{\"time\":\"" + in.newest[i].time + "\",\"screen\":" +
           std::to_string(e.screen) + ",\"author\":" + JsonText(e.author) +
           ",\"location\":" + JsonText(LocationOf(e.author, e.header)) + ",\"header\":" + JsonText(e.header) +
           "," + JsonColour(e.colour) + ",\"lines\":" + JsonLines(e.lines) + "}";
  }
  // With no entries the bracket closes on the line it was opened on.
  return out + (in.newest.empty() ? "]\n}\n" : "\n]\n}\n");
}

// The sysop's setting comes first, then the name from the session, then the caller's fallback. The
// first two are cleaned before the test, so one made of blanks is passed over.
std::string WebBbsName(std::string_view otherwise) {
  std::string name = NameText(platform::GetEnv(kBbsNameSetting));
  if (name.empty()) name = NameText(platform::cp437::ToUtf8(kit::session.bbsName));
  return name.empty() ? std::string(otherwise) : name;
}

std::string BbsNameOfJson(std::string_view json) {
  // The size is tested before the character behind the start is looked at, so a file that ends
  // right there gives no name.
  if (!json.starts_with(kJsonStart) || json.size() <= kJsonStart.size() || json[kJsonStart.size()] != '"') return {};
  std::string utf8;
  for (std::size_t i = kJsonStart.size() + 1; i < json.size(); ++i) {
    // The name counts only when its closing quote is found; a file cut off inside it gives an
    // empty result, as a broken escape does.
    if (json[i] == '"') return NameText(utf8);
    if (json[i] != '\\') {
      utf8 += json[i];
      continue;
    }
    if (++i == json.size()) return {};
    switch (json[i]) {
      case '"':
      case '\\':
      case '/': utf8 += json[i]; break;
      case 'b': case 'f': case 'n': case 'r': case 't': break;  // control bytes: no part of a name
      case 'u': {
        char32_t c = 0;
        for (int k = 0; k < 4; ++k) {
          const int digit = ++i < json.size() ? HexDigit(json[i]) : -1;
          if (digit < 0) return {};
          // Four hex digits, highest first: 0, 0, 3, c build up to 0x3C, the "<" that JsonText had
          // escaped.
          c = c << 4 | static_cast<char32_t>(digit);
        }
        // Each half of a surrogate pair is replaced on its own, so a character written as a pair
        // comes back as two question marks.
        platform::cp437::AppendUtf8(utf8, c >= 0xD800 && c <= 0xDFFF ? U'?' : c);  // half of a pair
        break;
      }
      default: return {};
    }
  }
  return {};
}

// Having no file, or one that cannot be read, is no error here: the name is just empty.
std::string BbsNameBeside(std::string_view ansiBulletin) {
  platform::DosFile file;
  if (file.OpenRegularForReading(WebFilesBeside(ansiBulletin).json, platform::Share::kDenyNone) != 0) return {};
  std::string start(64 * 1024, '\0');  // far more than any name takes
  std::size_t got = 0;
  // A failed read counts as nothing read, so the zeros the buffer was filled with are not parsed.
  if (file.TryRead(std::span(reinterpret_cast<std::uint8_t*>(start.data()), start.size()), got) != 0) got = 0;
  file.TryClose();
  start.resize(got);
  return BbsNameOfJson(start);
}

std::vector<std::string> WriteWebFiles(const MessageBoard& board, std::string_view boardFile,
                                       std::string_view ansiBulletin, std::string_view bbsName,
                                       bool withArchive) {
  WebWall in;
  in.bbsName = bbsName;
  in.wallName = FileNameOf(boardFile);
  in.board = board;
  in.names = WebFilesBeside(ansiBulletin);
  const std::string boardPath = platform::FinalHostPath(boardFile);
  const platform::FileInfo saved = platform::FileStatus(boardPath);
  // The wall's own modification time, in whole seconds, dates the files, so writing them again
  // later does not make the wall look newer. The present moment serves only when there is no wall
  // file.
  const platform::DateTime at = saved.Exists() ? platform::LocalTime(saved.modifiedNs / 1000000000) : platform::Now();
  in.updated = Rfc3339(at, platform::UtcOffsetMinutes(at));
  std::vector<std::string> faults;
  if (withArchive) {
    // A message the sysop withdrew is left out; when the list of them cannot be read, so is
    // every archived one, rather than showing what was withdrawn.
    int err = 0;
    const std::optional<std::set<std::string>> withdrawn = ReadWithdrawn(boardFile, err);
    if (!withdrawn) {
      faults.push_back("The withdrawn messages' list " + WithdrawnFileName(boardPath) +
                       " could not be read (DOS error " + std::to_string(err) +
                       "), so the feed and the JSON hold no archived message");
    }
    for (ArchiveEntry& e : withdrawn ? NewestArchiveEntries(boardFile, kWebArchiveEntries, *withdrawn)
                                     : std::vector<ArchiveEntry>()) {
      std::string time = ArchiveTimeRfc3339(e.time);
      // An entry without a valid time is left out, since the feed and the JSON both give one for
      // each message.
      if (!time.empty()) in.newest.push_back({std::move(e), std::move(time)});
    }
  }
  // All three texts are built before the first file is replaced, from the same WebWall, so they
  // agree on names, times and messages.
  const std::pair<const std::string*, std::string> files[] = {
      {&in.names.page, WallPage(in)},
      {&in.names.feed, WallFeed(in)},
      {&in.names.json, WallJson(in)},
  };
  // Derived from the wall and written again at start when behind it, like the bulletins: each
  // replaced whole, not flushed.
  for (const auto& [name, content] : files) {
    // Each file is handled on its own: a fault is noted and the loop goes on, so a page that
    // cannot be written does not hold back the feed or the JSON.
    const std::string target = platform::FinalHostPath(*name);
    // Only a target that is not a regular file is passed over here. Other faults from the check
    // are left to the write, whose DOS error is then reported.
    if (const auto fault = CheckWritableResolved(target); fault && fault->notRegular) {
      faults.push_back("The web file " + fault->path + " is not written: " + fault->why);
    } else if (const int err = platform::ReplaceResolvedFile(platform::FinalHostPath(*name, true), content,
                                                             platform::Flush::kNone)) {
      faults.push_back("The web file " + target + " could not be written (DOS error " +
                       std::to_string(err) + "): check the disk and the directory's permissions");
    }
  }
  // Empty when nothing went wrong. The texts are whole sentences without a full stop, and a fault
  // does not undo the files already written.
  return faults;
}

}  // namespace door
