// ranode make: the files that a RemoteAccess-compatible BBS leaves for a door.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kit/session/bbs_files.h"
#include "kit/session/door32.h"
#include "kit/session/language.h"
#include "kit/util/text.h"
#include "platform/dos_file.h"
#include "tools/ranode/commands.h"
#include "tools/ranode/door_files.h"

namespace ranode {
namespace {

using kit::ConfigRecord;
using kit::ExitInfoRecord;

// The options as typed, keyed by name without the dashes; a switch is stored as "1". Defaults are
// not kept here but passed by the code that asks, so Has tells whether the user gave an option,
// and one option can have different defaults in different files.
struct NodeOptions {
  std::map<std::string, std::string> values;
  bool Has(const std::string& key) const { return values.count(key) != 0; }
  std::string Text(const std::string& key, const std::string& fallback = "") const {
    auto it = values.find(key);
    return it == values.end() ? fallback : it->second;
  }
  // The fallback serves only an option that was not given. A value without a leading number reads
  // as 0, so "--node x" gives node 0, not node 1.
  int Number(const std::string& key, int fallback) const {
    auto it = values.find(key);
    return it == values.end() ? fallback : std::atoi(it->second.c_str());
  }
};

// Options that take a value, and the switches that take none.
constexpr const char* kValueOptions[] = {
    "name", "handle", "location", "speed", "minutes-left", "minutes-used", "security",
    "status-page", "sysop", "system-dir", "log-file", "language", "date-format", "com", "node",
    "version", "semaphore-dir", "text-dir", "screen-length", "attributes", "attributes2",
    "comm-type", "comm-handle", "emulation", "bbs-name", "user-record", "port", "columns", "rows",
    "charset", "end"};
// A switch takes no value, so the argument after it is read as the next option. A new one must be
// added here as well as where it is used, or ParseOptions refuses it.
constexpr const char* kSwitches[] = {"ansi", "avatar", "multi-line", "short-log", "no-modem",
                                     "no-useron", "no-dorinfo", "no-language", "door32",
                                     "no-display-files", "door-sys", "chain-txt", "dorinfo-only",
                                     "bbsdev"};

int MakeUsage(std::FILE* out, int exitCode) {
  std::fprintf(out,
               "usage: ranode make DIR [options]   (DIR is made if missing)\n"
               "  --name TEXT --handle TEXT --location TEXT   the caller (default \"Test Caller\")\n"
               "  --speed BPS (0 = local) --minutes-left N --minutes-used N --security N\n"
               "  --status-page N --language N --date-format N --screen-length N\n"
               "  --ansi --avatar --attributes N --attributes2 N\n"
               "  --sysop TEXT --system-dir DIR (default DIR) --log-file PATH --text-dir DIR\n"
               "  --semaphore-dir DIR --multi-line --short-log --version N (default 512)\n"
               "  --com N (DORINFO1.DEF's COMn, default 1) --node N (USERON.BBS line, default 1)\n"
               "  --no-modem --no-useron --no-dorinfo --no-language   leave that file out\n"
               "CONFIG.RA, MODEM.RA and LANGUAGE.RA (one language, English, on the built-in\n"
               "prompts) go into DIR; EXITINFO.BBS and DORINFO1.DEF into DIR on a\n"
               "multi-line system, else into the system directory; USERON.BBS into the system\n"
               "directory.  DORINFO1.DEF agrees with EXITINFO.BBS: caller, location,\n"
               "speed, graphics, security, minutes left and the sysop's name.\n"
               "  --door32   write only a DOOR32.SYS into DIR, for a BBS without CONFIG.RA;\n"
               "             it takes --name (real name), --handle, --speed, --security,\n"
               "             --minutes-left, --node, --ansi/--avatar and:\n"
               "  --comm-type N (0 local, 1 serial, 2 telnet; default 0 when the speed is 0,\n"
               "  else 2) --comm-handle N (the caller's descriptor, default 0)\n"
               "  --emulation N (0 ASCII 1 ANSI 2 AVATAR 3 RIP 4 Max Graphics; default from\n"
               "  --ansi/--avatar) --bbs-name TEXT --user-record N (default 1)\n"
               "  --door-sys, --chain-txt, --dorinfo-only, --bbsdev   write only that drop file\n"
               "             into DIR (DOOR.SYS, CHAIN.TXT, DORINFOn.DEF for --node n,\n"
               "             BBSDEV.DRP), from --name, --handle, --location, --speed (0 local),\n"
               "             --com, --security, --minutes-left, --node, --ansi, --user-record,\n"
               "             --bbs-name, --sysop and: --port TEXT (DOOR.SYS line 1, such as\n"
               "             COM0:STDIO) --columns N --rows N --charset NAME (BBSDEV.DRP;\n"
               "             default IBM437) --end TIME (BBSDEV.DRP's RFC 3339 end of session;\n"
               "             default --minutes-left from now, or none) --comm-type TEXT (BBSDEV.DRP: local, stdio, socket\n"
               "             or serial; default local when the speed is 0, else stdio)\n"
               "             --comm-handle N (BBSDEV.DRP's descriptor)\n"
               "The door's display files (see ranode door --help) go into DIR/door unless\n"
               "--no-display-files is given.\n");
  return exitCode;
}

// Fills options; on an error names what is wrong in `error`.
bool ParseOptions(const Args& args, std::size_t from, NodeOptions& options, std::string& error) {
  // The caller passes 1 as from to step over DIR. When an option is repeated, the last value
  // stands, as it overwrites the one before in the map.
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Set ahead of the checks so that both failing returns below can use it. It therefore holds
    // text after a success too, and only the return value tells whether parsing failed.
    error = "unknown option " + a;
    if (!a.starts_with("--")) return false;
    const std::string key = a.substr(2);
    bool known = false;
    for (const char* s : kSwitches) {
      if (key == s) {
        options.values[key] = "1";
        known = true;
      }
    }
    for (const char* v : kValueOptions) {
      if (key == v) {
        if (i + 1 >= args.size()) {
          error = "option " + a + " needs a value";
          return false;
        }
        // The next argument is taken whatever it looks like: "--name --ansi" makes the caller's
        // name "--ansi" and does not switch ANSI on.
        options.values[key] = args[++i];
        known = true;
      }
    }
    if (!known) return false;
  }
  return true;
}

// Each step runs only when the one before returned 0, and the close is checked too, so an error
// that shows only at the end still counts as a failure. The message is printed here; callers just
// pass the failure on as an exit code.
bool WriteBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  platform::DosFile file;
  if (file.Create(path) != 0 || file.TryWrite(bytes) != 0 || file.TryClose() != 0) {
    std::fprintf(stderr, "ranode: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// Takes a record of whatever size and writes its bytes as they stand, so the file is exactly one
// record long.
template <std::size_t Size>
bool WriteRecord(const std::string& path, const kit::ByteRecord<Size>& record) {
  return WriteBytes(path, record.Bytes());
}

bool WriteText(const std::string& path, const std::string& text) {
  // The length goes along with the pointer, so no closing zero byte is written, and line ends must
  // already be CR LF in the text.
  return WriteBytes(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string Joined(const std::string& dir, const std::string& name) {
  return dir.ends_with("/") ? dir + name : dir + "/" + name;
}

// The first word of a name, and the rest, as DORINFO1.DEF splits them.
std::pair<std::string, std::string> FirstAndLast(const std::string& name) {
  // Only the first space splits: "Mary Ann Smith" gives "Mary" and "Ann Smith". A single word
  // gives an empty last name, which still takes up its line in the file.
  const std::size_t space = name.find(' ');
  if (space == std::string::npos) return {name, ""};
  return {name.substr(0, space), name.substr(space + 1)};
}

// Builds the 13 lines for both MakeNode and MakeDorinfoOnly. The name is passed in, while
// everything else comes from the options with the same defaults as EXITINFO.BBS, which keeps the
// two files in agreement; change a default in both places.
std::string DorInfoText(const NodeOptions& o, const std::string& name) {
  const auto [sysopFirst, sysopLast] = FirstAndLast(o.Text("sysop", "Sysop"));
  const auto [first, last] = FirstAndLast(name);
  // AVATAR wins when both switches are given.
  const int graphics = o.Has("avatar") ? 2 : o.Has("ansi") ? 1 : 0;
  // A reader knows these values by their position alone, so an empty one must stay as an empty
  // line, and nothing may be put in between.
  const std::string lines[] = {
      o.Text("bbs-name", "TEST BBS"), sysopFirst, sysopLast,
      "COM" + std::to_string(o.Number("com", 1)),
      std::to_string(o.Number("speed", 0)) + " BAUD,N,8,1", "0", first, last,
      o.Text("location", "Testville"), std::to_string(graphics),
      std::to_string(o.Number("security", 100)), std::to_string(o.Number("minutes-left", 60)), "-1"};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Writes 11 lines known by their position. Returns an exit code, 0 or 1, like the other four
// writers of a single drop file, since MakeNode calls them all through one function pointer.
int MakeDoor32(const std::string& dir, const NodeOptions& o) {
  const std::string name = o.Text("name", "Test Caller");
  const int speed = o.Number("speed", 0);
  // --emulation overrides the switches; without it the number follows them, with AVATAR ahead of
  // ANSI.
  const int emulation = o.Number("emulation", o.Has("avatar") ? 2 : o.Has("ansi") ? 1 : 0);
  // The default for the first line follows the speed: 0 gives type 0, and 38400 gives type 2. The
  // handle falls back to the caller's name, so the line is not empty when only --name is given.
  const std::string lines[] = {
      std::to_string(o.Number("comm-type", speed == 0 ? 0 : 2)),
      std::to_string(o.Number("comm-handle", 0)), std::to_string(speed),
      o.Text("bbs-name", "TEST BBS"), std::to_string(o.Number("user-record", 1)), name,
      o.Text("handle", name), std::to_string(o.Number("security", 100)),
      std::to_string(o.Number("minutes-left", 60)), std::to_string(emulation),
      std::to_string(o.Number("node", 1))};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return WriteText(Joined(dir, "DOOR32.SYS"), text) ? 0 : 1;
}

// Every line gets its CR LF, the last one too, and an empty string becomes an empty line, which
// keeps the later values at their places.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// DOOR.SYS in its 52 lines, with what a door reads from the options and the rest as BBSes fill it.
int MakeDoorSys(const std::string& dir, const NodeOptions& o) {
  const std::string name = o.Text("name", "Test Caller");
  const int speed = o.Number("speed", 0);
  const int minutes = o.Number("minutes-left", 60);
  // Without --port, speed 0 gives "COM0:" and any other speed the port from --com, such as "COM2:"
  // for 2. A given --port is used as it stands, so it must bring its own colon if one is wanted.
  const std::string port = o.Text("port", speed == 0 ? "COM0:" : "COM" + std::to_string(o.Number("com", 1)) + ":");
  // The time left stands here twice, in seconds and in minutes: 60 minutes give 3600 and then 60.
  // The speed is repeated as well, so both lines come from the one variable.
  std::vector<std::string> lines = {
      port, std::to_string(speed), "8", std::to_string(o.Number("node", 1)), std::to_string(speed),
      "Y", "Y", "Y", "Y", name, o.Text("location", "Testville"), "", "", "", std::to_string(o.Number("security", 100)),
      "1", "01/02/27", std::to_string(minutes * 60), std::to_string(minutes), o.Has("ansi") ? "GR" : "NG",
      std::to_string(o.Number("rows", 24)), "N", "", "0", "01/01/99", std::to_string(o.Number("user-record", 1)),
      "Z", "0", "0", "0", "9999", "01/01/80", "", "", o.Text("sysop", "Sysop"), o.Text("handle", name),
      "00:00", "Y", "N", "Y", "7", "0", "01/01/80", "00:00", "00:00", "9999", "0", "0", "0", "", "0", "0"};
  return WriteText(Joined(dir, "DOOR.SYS"), Lines(lines)) ? 0 : 1;
}

// Speed 0 makes the caller local in two places that must agree: the "0" after the ANSI flag and
// the "KB" where the speed would stand. The handle comes before the real name here, the other way
// round from DOOR32.SYS.
int MakeChainTxt(const std::string& dir, const NodeOptions& o) {
  const std::string name = o.Text("name", "Test Caller");
  const int speed = o.Number("speed", 0);
  const std::vector<std::string> lines = {
      std::to_string(o.Number("user-record", 1)), o.Text("handle", name), name, "", "30", "N", "0.00",
      "01/02/27", std::to_string(o.Number("columns", 80)), std::to_string(o.Number("rows", 25)),
      std::to_string(o.Number("security", 100)), "0", "0", o.Has("ansi") ? "1" : "0", speed == 0 ? "0" : "1",
      std::to_string(o.Number("minutes-left", 60) * 60) + ".00", "/bbs/gfiles", "/bbs/data", "node.log",
      speed == 0 ? "KB" : std::to_string(speed), std::to_string(o.Number("com", 1)),
      o.Text("bbs-name", "TEST BBS"), o.Text("sysop", "Sysop"), "0", "0", "0", "0", "0", "0", "8N1"};
  return WriteText(Joined(dir, "CHAIN.TXT"), Lines(lines)) ? 0 : 1;
}

int MakeDorinfoOnly(const std::string& dir, const NodeOptions& o) {
  const int node = o.Number("node", 1);
  // One character names the node: 1 to 9 are the digits, 10 is '0', and letters go on from 11, so
  // 12 gives DORINFOB.DEF and 36 gives DORINFOZ.DEF.
  const char n = node == 10 ? '0' : node < 10 ? static_cast<char>('0' + node) : static_cast<char>('A' + node - 11);
  // The options are const, so the port is changed in a copy. A local caller gets COM0 even when
  // --com was given; DORINFO1.DEF of a full node keeps the --com value instead.
  NodeOptions local = o;
  if (o.Number("speed", 0) == 0) local.values["com"] = "0";
  return WriteText(Joined(dir, std::string("DORINFO") + n + ".DEF"), DorInfoText(local, o.Text("name", "Test Caller")))
             ? 0
             : 1;
}

// The end of a session that has the minutes left from now, as RFC 3339 in UTC.
std::string EndIn(int minutes) {
  // The extra 30 seconds keep the count of whole minutes steady for a door that starts a little
  // later: 60 minutes become 3630 seconds, which still hold 60 full minutes half a minute from
  // now.
  const std::time_t end = std::time(nullptr) + minutes * 60 + 30;
  std::tm utc{};
  // The time is split up in UTC because the format below ends in a literal Z; local time would
  // shift the end of the session by the zone's offset.
  gmtime_r(&end, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

int MakeBbsDev(const std::string& dir, const NodeOptions& o) {
  // An explicit --end wins, even an empty one. Otherwise the end is worked out only when
  // --minutes-left was given; without either the line stays empty and the session has no stated
  // end, unlike the other drop files, which fall back to 60 minutes.
  const std::string end = o.Has("end") ? o.Text("end") : o.Has("minutes-left") ? EndIn(o.Number("minutes-left", 60)) : "";
  const std::string commType = o.Text("comm-type", o.Number("speed", 0) == 0 ? "local" : "stdio");
  // Only these two types carry a descriptor. For local and stdio the line is left empty, and a
  // --comm-handle is ignored.
  const bool hasParameter = commType == "socket" || commType == "serial";
  // The 19 lines are known by position, so the empty ones count. The caller's name is the handle
  // when there is one, else --name, else the default.
  const std::vector<std::string> lines = {
      "1.0", commType, hasParameter ? std::to_string(o.Number("comm-handle", 0)) : "",
      o.Text("handle", o.Text("name", "Test Caller")), std::to_string(o.Number("user-record", 1)),
      std::to_string(o.Number("columns", 80)), std::to_string(o.Number("rows", 25)), o.Has("ansi") ? "Y" : "N", "N",
      "", end, o.Text("charset", "IBM437"), "en-US", "ranode", o.Text("bbs-name", "TEST BBS"),
      o.Text("sysop", "Sysop"), std::to_string(o.Number("security", 100)), std::to_string(o.Number("node", 1)), "N"};
  return WriteText(Joined(dir, "BBSDEV.DRP"), Lines(lines)) ? 0 : 1;
}

}  // namespace

// Makes either one drop file or a whole node. It returns 2 for a wrong command line, before
// anything is written, and 1 when a file cannot be made; files written up to then stay in place.
int MakeNode(const Args& args) {
  NodeOptions o;
  std::string error;
  // Help is looked for before DIR is checked and among all arguments, so "make --help" works
  // without a directory. It also means that no option can have "-h" as its value.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return MakeUsage(stdout, 0);
  }
  if (args.empty() || args[0].starts_with("-")) return MakeUsage(stderr, 2);
  if (!ParseOptions(args, 1, o, error)) {
    std::fprintf(stderr, "ranode make: %s (ranode make --help lists the options)\n", error.c_str());
    return 2;
  }
  const std::string dir = platform::ExpandPath(args[0]);
  std::error_code ignored;  // a directory that cannot be made shows when its files are written
  std::filesystem::create_directories(platform::HostPath(dir), ignored);
  // Worded before any file is written but printed only after a success, at the end of either path.
  const std::string displays = o.Has("no-display-files") ? "" : ", the door's display files in " + Joined(dir, "door");
  // With several of these switches the first in this order decides and the others have no effect:
  // --door32 with --bbsdev writes only DOOR32.SYS. The choice of the file's name for the message
  // below must agree with it.
  int (*const alone)(const std::string&, const NodeOptions&) =
      o.Has("door32") ? MakeDoor32 : o.Has("door-sys") ? MakeDoorSys : o.Has("chain-txt") ? MakeChainTxt
      : o.Has("dorinfo-only") ? MakeDorinfoOnly : o.Has("bbsdev") ? MakeBbsDev : nullptr;
  if (alone != nullptr) {
    const int made = alone(dir, o);
    if (made != 0) return made;
    // The drop file is already in place here, so a failed copy ends with 1 but does not take it
    // back.
    if (!o.Has("no-display-files") && !CopyDisplayFiles(DoorDisplayFiles(), Joined(dir, "door"))) return 1;
    const std::string file = o.Has("door32")    ? "DOOR32.SYS"
                             : o.Has("door-sys")  ? "DOOR.SYS"
                             : o.Has("chain-txt") ? "CHAIN.TXT"
                             : o.Has("bbsdev")    ? "BBSDEV.DRP"
                                                  : "its DORINFOn.DEF";
    std::printf("ranode make: made the node %s: %s%s\n", dir.c_str(), file.c_str(), displays.c_str());
    return 0;
  }
  // CONFIG.RA holds paths of up to 60 characters: a longer one is written relative to the node,
  // where the door runs.
  const auto fitting = [&dir](const std::string& path) {
    // A path of exactly 60 characters still fits and stays absolute.
    if (path.size() <= 60) return path;
    // Worked out from the text of the paths alone, without looking at the disk. For the node
    // /bbs/node1, /bbs/node1/RA.LOG becomes "RA.LOG" and /bbs/logs/RA.LOG becomes
    // "../logs/RA.LOG"; the node's own directory comes out as "." and is stored as an empty
    // string.
    const std::string relative = std::filesystem::path(path).lexically_relative(dir).string();
    return relative == "." ? std::string() : relative;
  };
  // The full path is kept here for writing the files; only the copy that goes into CONFIG.RA is
  // passed through fitting.
  const std::string systemDir = o.Has("system-dir") ? platform::ExpandPath(o.Text("system-dir")) : dir;
  const bool multiLine = o.Has("multi-line");
  const std::string name = o.Text("name", "Test Caller");

  ConfigRecord config;
  config.Set(ConfigRecord::versionId, static_cast<std::uint16_t>(o.Number("version", 512)));
  config.Set(ConfigRecord::systemDir, fitting(systemDir));
  config.Set(ConfigRecord::sysopName, o.Text("sysop", "Sysop"));
  config.Set(ConfigRecord::logFileName, fitting(o.Text("log-file", Joined(systemDir, "RA.LOG"))));
  config.Set(ConfigRecord::textDir, o.Text("text-dir", ""));
  config.Set(ConfigRecord::multiLine, multiLine);
  config.Set(ConfigRecord::shortLogLines, o.Has("short-log"));
  config.Set(ConfigRecord::statusForeground, 0);
  config.Set(ConfigRecord::statusBackground, 7);
  config.Set(ConfigRecord::chatFlagForeground, 15);
  config.Set(ConfigRecord::chatFlagBackground, 4);
  for (std::size_t day = 0; day < 7; ++day) {
    config.Set(ConfigRecord::pagingStart.At(day), "08:00");
    config.Set(ConfigRecord::pagingEnd.At(day), "22:00");
  }
  const std::string semaphore = o.Text("semaphore-dir", "");
  // This field is filled by hand: a length byte, then the characters, both held to 60 so that a
  // longer path cannot run into the field behind it. "/sem" is stored as 4 and its four
  // characters.
  config.Bytes()[ConfigRecord::semaphoreDir.offset] = static_cast<std::uint8_t>(std::min<std::size_t>(semaphore.size(), 60));
  for (std::size_t i = 0; i < semaphore.size() && i < 60; ++i)
    config.Bytes()[ConfigRecord::semaphoreDir.offset + 1 + i] = static_cast<std::uint8_t>(semaphore[i]);

  ExitInfoRecord info;
  info.Set(ExitInfoRecord::baudRate, static_cast<std::uint16_t>(o.Number("speed", 0)));
  info.Set(ExitInfoRecord::systemCalls, 1234);
  info.Set(ExitInfoRecord::lastCaller, "Previous Caller");
  info.Set(ExitInfoRecord::callerName, name);
  info.Set(ExitInfoRecord::handle, o.Text("handle", name));
  info.Set(ExitInfoRecord::location, o.Text("location", "Testville"));
  // The number from the option comes first and the switches only add their bit, so "--attributes 1
  // --ansi" gives 9. The cast keeps the low eight bits: 256 becomes 0.
  std::uint8_t attributes = static_cast<std::uint8_t>(o.Number("attributes", 0));
  std::uint8_t attributes2 = static_cast<std::uint8_t>(o.Number("attributes2", 0));
  if (o.Has("ansi")) attributes |= 8;
  if (o.Has("avatar")) attributes2 |= 2;
  info.Set(ExitInfoRecord::attributes, attributes);
  info.Set(ExitInfoRecord::attributes2, attributes2);
  info.Set(ExitInfoRecord::securityLevel, static_cast<std::uint16_t>(o.Number("security", 100)));
  info.Set(ExitInfoRecord::minutesUsed, static_cast<std::int16_t>(o.Number("minutes-used", 0)));
  info.Set(ExitInfoRecord::minutesLeft, static_cast<std::uint16_t>(o.Number("minutes-left", 60)));
  info.Set(ExitInfoRecord::screenLength, static_cast<std::uint16_t>(o.Number("screen-length", 24)));
  info.Set(ExitInfoRecord::languageNumber, static_cast<std::uint8_t>(o.Number("language", 1)));
  info.Set(ExitInfoRecord::dateFormat, static_cast<std::uint8_t>(o.Number("date-format", 2)));
  info.Set(ExitInfoRecord::statusPage, static_cast<std::uint8_t>(o.Number("status-page", 1)));
  info.Set(ExitInfoRecord::firstCallDate, "01-01-94");
  info.Set(ExitInfoRecord::lastCallDate, "12-24-94");
  info.Set(ExitInfoRecord::lastCallTime, "14:07");

  // On a multi-line system each node has its own drop files, or callers on two nodes would
  // overwrite each other's. Without --system-dir both directories are the same and the choice
  // makes no difference.
  const std::string dropDir = multiLine ? dir : systemDir;
  // From here ok carries the result along: the first failure skips all later writes, and
  // WriteBytes has already named the file.
  bool ok = WriteRecord(Joined(dir, "CONFIG.RA"), config) &&
            WriteRecord(Joined(dropDir, "EXITINFO.BBS"), info);
  // A record just as it is constructed is enough here, as no option sets a field of MODEM.RA.
  if (ok && !o.Has("no-modem")) ok = WriteRecord(Joined(dir, "MODEM.RA"), kit::ModemRecord{});
  if (ok && !o.Has("no-language")) {
    kit::LanguageRecord english;
    english.Set(kit::LanguageRecord::name, "English");
    ok = WriteRecord(Joined(dir, "LANGUAGE.RA"), english);
  }
  if (ok && !o.Has("no-dorinfo")) {
    ok = WriteText(Joined(dropDir, "DORINFO1.DEF"), DorInfoText(o, name));
  }
  if (ok && !o.Has("no-useron")) {
    // The file gets one entry whatever the node number; --node only goes into its line field. It
    // lies in the system directory even on a multi-line system, unlike the drop files.
    kit::UserOnRecord entry;
    entry.Set(kit::UserOnRecord::name, name);
    entry.Set(kit::UserOnRecord::handle, o.Text("handle", name));
    entry.Set(kit::UserOnRecord::line, static_cast<std::uint8_t>(o.Number("node", 1)));
    entry.Set(kit::UserOnRecord::city, o.Text("location", "Testville"));
    ok = WriteRecord(Joined(systemDir, "USERON.BBS"), entry);
  }
  // Copied without keepExisting, so this call does not ask for display files already in DIR/door
  // to be kept.
  if (ok && !o.Has("no-display-files")) ok = CopyDisplayFiles(DoorDisplayFiles(), Joined(dir, "door"));
  if (!ok) return 1;
  // The drop directory is named only when it differs from DIR. The joined string is a temporary
  // that lives until printf has returned, so its c_str() may be used only inside this call.
  std::printf("ranode make: made the node %s: CONFIG.RA and its BBS files%s%s\n", dir.c_str(),
              dropDir == dir ? "" : (", the drop files in " + dropDir).c_str(), displays.c_str());
  return 0;
}

}  // namespace ranode
