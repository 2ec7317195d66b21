// The drop files of BBSes without CONFIG.RA, in-process: what each gives the session (as real
// BBSes wrote them, and as built from their layouts), which one is read, and how a damaged
// one ends the run.
#include "kit/session/drop_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/session/bbsdev_drp.h"
#include "kit/session/chain_txt.h"
#include "kit/session/door_sys.h"
#include "kit/session/dorinfo_def.h"
#include "kit/session/exit_codes.h"
#include "platform/clock.h"
#include "platform/dos_file.h"
#include "kit/util/text.h"
#include "platform/program.h"
#include "support/node.h"

namespace kit {
namespace {

using testsupport::Fixture;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The span does not own its bytes: the string passed in has to outlive whatever reads through it.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each element becomes one line, an empty string too, and the last line gets its end as well.
// ChainTxt passes a bare LF; the other builders keep CR LF.
std::string Lines(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

// An RFC 3339 time this many seconds from now.
std::string FromNow(std::int64_t seconds) {
  // A negative count gives a time already past, as FromNow(-60) does for a session whose end has
  // gone by.
  const std::time_t at = static_cast<std::time_t>(platform::UnixSeconds() + seconds);
  std::tm utc{};
  // The text ends in Z, so the broken-down time must be UTC; local time here would shift the end
  // of the session by the machine's offset.
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The 52 lines of a DOOR.SYS with line 1 as given.
std::string DoorSys(const std::string& port) {
  std::vector<std::string> lines(52, "0");
  lines[0] = port;
  lines[1] = "38400";
  lines[3] = "2";
  lines[9] = "Jane Doe";
  lines[10] = "Springfield";
  lines[14] = "50";
  lines[17] = "3600";
  lines[18] = "60";
  lines[19] = "GR";
  lines[20] = "40";
  lines[35] = "jdoe";
  return Lines(lines);
}

std::string ChainTxt(const std::string& remote, const std::string& speed) {
  return Lines({"7", "JDOE", "Jane Doe", "", "30", "F", "0.00", "01/02/27", "132", "50", "50", "0", "1", "1",
                remote, "3600.5", "/bbs/gfiles", "/bbs/data", "node.log", speed, "2", "Test BBS", "Sam Sysop"},
               "\n");
}

std::string BbsDev(const std::string& type, const std::string& parameter, const std::string& end,
                   const std::string& charset = "UTF-8") {
  // The name is written in UTF-8 whatever charset is passed, since that line describes the
  // caller's terminal and not this file. The session is expected to hold it in code page 437,
  // where the two accented letters are the single bytes 82 and 93 hex.
  return Lines({"1.0", type, parameter, "J\xC3\xA9r\xC3\xB4me", "4711", "132", "50", "Y", "N", "", end, charset,
                "fr-CA", "Some BBS 1.0", "Test BBS", "Sam Sysop", "sysop", "3", "N"});
}

// The defaults stand for what a file does not tell: a DORINFOn.DEF names no screen size, so its
// cases leave rows and columns at 0, and only the BBSDEV.DRP cases fill in charset.
struct Expected {
  std::string name;
  std::uint16_t minutes;
  bool ansi;
  std::uint8_t node;
  int comPort;       // 0: a local session
  std::string line;  // what FOSSIL_COMn is set to; "" for none
  std::string location = "";
  int rows = 0;
  int columns = 0;
  std::string charset = "";
};

struct Case {
  const char* what;
  std::string fileName;
  std::string bytes;
  Expected want;
};

// What one start left behind, copied out so that the checks can run after the environment has been
// cleared again.
struct Started {
  int exitCode = 0;  // 0: the session was taken
  std::string line;  // FOSSIL_COMn after the start
  std::string log;
};

// Puts the file into a fresh start directory and starts the session from it as the start-up
// does, with no line setting of the sysop's.
Started Start(const TempDir& dir, const std::string& fileName, const std::string& bytes, int port = 1) {
  // The session is global, so it is replaced before its paths are set; values of the case before
  // would otherwise count as this file's.
  session = SessionState{};
  session.StartDir = dir.path() + "/";
  session.config.Set(ConfigRecord::logFileName, dir / "KIVO.LOG");
  WriteFile(dir / fileName, bytes);
  const std::string setting = "FOSSIL_COM" + std::to_string(port);
  // A line setting that is already there wins over the file, so one left by an earlier case would
  // hide what this file asks for.
  unsetenv(setting.c_str());
  platform::ResetProgramState();
  Started started;
  try {
    // An empty name drops a file named by an earlier test, so the search goes by StartDir.
    UseDropFileAt("");
    const std::optional<FoundDropFile> file = FindDropFile();
    // A file that is not found must fail here by itself: exitCode would stay 0, which the callers
    // read as a session that was taken.
    if (!file) ADD_FAILURE() << fileName << " not found";
    if (file) StartFromDropFile(*file);
  } catch (const platform::ProgramEnd& end) {
    started.exitCode = end.exitCode;
  }
  platform::ResetProgramState();
  const char* line = getenv(setting.c_str());
  // The pointer from getenv is not to be used once the variable is removed, so its text is copied
  // before unsetenv.
  started.line = line ? line : "";
  unsetenv(setting.c_str());
  started.log = ReadFile(dir / "KIVO.LOG");
  return started;
}

TEST(DropFileStart, EachFileGivesTheCallerTheTimeTheTerminalTheNodeAndTheLine) {
  // A real open socket, so that the descriptor number written into the files is one this process
  // holds. The two ends are closed only after the last case, because the cases share the number.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::string fd = std::to_string(pair[0]);
  // A socket becomes "fd:n+telnet+bbs", a handle or serial line plain "fd:n", and standard input
  // and output "stdio". For BBSDEV.DRP the end of session is turned into minutes: 3630 seconds
  // ahead give 60, the odd 30 leaving room for a slow run, an end already past still gives 1, and
  // no end at all gives 546.
  const std::vector<Case> cases = {
      {"Synchronet DOOR.SYS", "DOOR.SYS", ReadFile(Fixture("synchronet-3.22a/DOOR.SYS")),
       {"Sysop", 546, true, 1, 1, "stdio", "Springfield", 25}},
      {"Synchronet DOOR.SYS, 31 lines", "DOOR.SYS", ReadFile(Fixture("synchronet-3.22a/DOOR.SYS.31-line")),
       {"Sysop", 546, true, 1, 1, "stdio", "Springfield", 25}},
      {"WWIV door.sys", "door.sys", ReadFile(Fixture("wwiv-5.9/door.sys")),
       {"Jane Tester", 253, true, 1, 1, "stdio", ",", 25}},
      {"ENiGMA DOOR.SYS", "DOOR.SYS", ReadFile(Fixture("enigma-bbs/DOOR.SYS")),
       {"Jane Doe", 256, true, 1, 1, "stdio", "Springfield", 25}},
      {"Magicka door.sys", "door.sys", ReadFile(Fixture("magicka/door.sys")),
       {"Jane Doe", 240, true, 1, 1, "stdio", "Springfield", 25}},
      {"DOOR.SYS COM0:", "DOOR.SYS", DoorSys("COM0:"), {"Jane Doe", 60, true, 2, 0, "", "Springfield", 40}},
      {"DOOR.SYS COM0:STDIO", "DOOR.SYS", DoorSys("COM0:STDIO"), {"Jane Doe", 60, true, 2, 1, "stdio", "Springfield", 40}},
      {"DOOR.SYS COM0:SOCKETn", "DOOR.SYS", DoorSys("com0:socket" + fd),
       {"Jane Doe", 60, true, 2, 1, "fd:" + fd + "+telnet+bbs", "Springfield", 40}},
      {"DOOR.SYS COM0:HANDLEn", "DOOR.SYS", DoorSys("COM0:HANDLE" + fd),
       {"Jane Doe", 60, true, 2, 1, "fd:" + fd, "Springfield", 40}},
      {"DOOR.SYS COM2:", "DOOR.SYS", DoorSys("COM2:"), {"Jane Doe", 60, true, 2, 2, "stdio", "Springfield", 40}},
      {"Synchronet CHAIN.TXT", "CHAIN.TXT", ReadFile(Fixture("synchronet-3.22a/CHAIN.TXT")),
       {"SAM SYSOP", 546, true, 1, 1, "stdio", "", 25, 80}},
      {"WWIV chain.txt", "chain.txt", ReadFile(Fixture("wwiv-5.9/chain.txt")),
       {"Jane Tester", 254, true, 1, 1, "stdio", "", 25, 80}},
      {"CHAIN.TXT at the keyboard", "CHAIN.TXT", ChainTxt("1", "KB"), {"Jane Doe", 60, true, 1, 0, "", "", 50, 132}},
      {"CHAIN.TXT local", "CHAIN.TXT", ChainTxt("0", "38400"), {"Jane Doe", 60, true, 1, 0, "", "", 50, 132}},
      {"CHAIN.TXT on COM2", "CHAIN.TXT", ChainTxt("1", "19200"), {"Jane Doe", 60, true, 1, 2, "stdio", "", 50, 132}},
      {"Synchronet DORINFO1.DEF", "DORINFO1.DEF", ReadFile(Fixture("synchronet-3.22a/DORINFO1.DEF")),
       {"SYSOP", 546, true, 1, 1, "stdio", "SPRINGFIELD"}},
      {"Synchronet DORINFO2.DEF", "DORINFO2.DEF", ReadFile(Fixture("synchronet-3.22a/DORINFO2.DEF")),
       {"SYSOP", 546, true, 2, 1, "stdio", "SPRINGFIELD"}},
      {"WWIV dorinfo1.def", "dorinfo1.def", ReadFile(Fixture("wwiv-5.9/dorinfo1.def")),
       {"JANE TESTER", 253, true, 1, 1, "stdio"}},
      {"ENiGMA DORINFO1.DEF", "DORINFO1.DEF", ReadFile(Fixture("enigma-bbs/DORINFO1.DEF")),
       {"sysopjoe", 546, true, 1, 1, "stdio", "Springfield"}},
      {"Magicka dorinfo1.def", "dorinfo1.def", ReadFile(Fixture("magicka/dorinfo1.def")),
       {"Jane Doe", 240, true, 1, 1, "stdio", "Springfield"}},
      {"DORINFOA.DEF, local", "DORINFOA.DEF",
       Lines({"BBS", "Sam", "Sysop", "COM0", "0 BAUD,N,8,1", "0", "Jane", "Doe", "Here", "0", "20", "30", "-1"}),
       {"Jane Doe", 30, false, 11, 0, "", "Here"}},
      {"ENiGMA door32.sys", "door32.sys", ReadFile(Fixture("enigma-bbs/door32.sys")),
       {"Jane Doe", 546, true, 1, 1, "stdio"}},
      {"BBSDEV.DRP stdio", "BBSDEV.DRP", BbsDev("stdio", "", FromNow(3630)),
       {"J\x82r\x93me", 60, true, 3, 1, "stdio", "", 50, 132, "UTF-8"}},
      {"BBSDEV.DRP socket", "BBSDEV.DRP", BbsDev("socket", fd, "", "IBM437"),
       {"J\x82r\x93me", 546, true, 3, 1, "fd:" + fd + "+telnet+bbs", "", 50, 132, "CP437"}},
      {"BBSDEV.DRP serial", "BBSDEV.DRP", BbsDev("serial", fd, FromNow(-60), "windows-1252"),
       {"J\x82r\x93me", 1, true, 3, 1, "fd:" + fd, "", 50, 132, "windows-1252"}},
      {"BBSDEV.DRP local", "BBSDEV.DRP", BbsDev("local", "", FromNow(630)),
       {"J\x82r\x93me", 10, true, 3, 0, "", "", 50, 132, "UTF-8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir{testsupport::ShortPaths{}};  // its path goes into log lines of 255
    // A local case has no port of its own, so FOSSIL_COM1 is watched instead and must still be
    // unset after the start.
    const Started started = Start(dir, c.fileName, c.bytes, c.want.comPort == 0 ? 1 : c.want.comPort);
    ASSERT_EQ(started.exitCode, 0) << started.log;
    EXPECT_EQ(CallerName(), c.want.name);
    EXPECT_EQ(CallerLocation(), c.want.location);
    EXPECT_EQ(session.exitInfo.Get(ExitInfoRecord::minutesLeft), c.want.minutes);
    EXPECT_EQ(session.AnsiEnabled, c.want.ansi);
    EXPECT_FALSE(session.AvatarEnabled);
    EXPECT_EQ(session.NodeNumber, c.want.node);
    EXPECT_EQ(session.ComPort, c.want.comPort);
    // A baud rate of 0 marks the local session: it has to be 0 exactly when the expected port is
    // 0.
    EXPECT_EQ(session.exitInfo.Get(ExitInfoRecord::baudRate) == 0, c.want.comPort == 0);
    EXPECT_EQ(started.line, c.want.line);
    EXPECT_EQ(session.namedRows, c.want.rows);
    EXPECT_EQ(session.namedColumns, c.want.columns);
    EXPECT_EQ(session.namedCharset, c.want.charset);
    EXPECT_TRUE(session.fromDoor32) << "nothing is read or written back";
    EXPECT_NE(started.log.find("The drop file is " + dir / c.fileName + " ("), std::string::npos) << started.log;
  }
  close(pair[0]);
  close(pair[1]);
}

// A sysop's line setting wins over the file's, as for DOOR32.SYS.
TEST(DropFileStart, ALineSettingOfTheSysopsWins) {
  TempDir dir{testsupport::ShortPaths{}};  // its path goes into log lines of 255
  // The setting must be in place before the start, which is where the file's own line would be put
  // into the same variable.
  setenv("FOSSIL_COM1", "/dev/ttyS0", 1);
  session = SessionState{};
  session.StartDir = dir.path() + "/";
  // The file asks for descriptor 999, which would show up in FOSSIL_COM1 as an "fd:" text if the
  // file were to win.
  WriteFile(dir / "DOOR.SYS", DoorSys("COM0:SOCKET999"));
  UseDropFileAt("");
  StartFromDropFile(*FindDropFile());
  EXPECT_STREQ(getenv("FOSSIL_COM1"), "/dev/ttyS0");
  // The environment belongs to the whole process, so the setting is taken out again before other
  // tests start sessions.
  unsetenv("FOSSIL_COM1");
}

TEST(DropFileStart, ADamagedFileEndsTheRunNamingItsLine) {
  std::vector<std::string> doorSys(52, "0");
  doorSys[0] = "COM1:";
  doorSys[3] = "1";
  doorSys[35] = "";
  doorSys[9] = "Jane Doe";
  doorSys[19] = "GR";
  // The lines come in by value, so doorSys stays as it is for the next case. n counts from 1 like
  // the messages: 19 changes lines[18], the minutes.
  const auto with = [](std::vector<std::string> lines, std::size_t n, const std::string& value) {
    lines[n - 1] = value;
    return Lines(lines);
  };
  const std::string bbsDev = BbsDev("stdio", "", "");
  const auto bbsDevWith = [&](std::size_t n, const std::string& value) {
    std::vector<std::string> lines;
    // Splits the built file back into its lines. The step of 2 passes over CR LF: "1.0" ends at 3
    // and the next line starts at 5. Empty lines are kept, so the numbers still fit, and the loop
    // ends because the last line has its CR LF too.
    for (std::size_t at = 0, next; (next = bbsDev.find("\r\n", at)) != std::string::npos; at = next + 2) {
      lines.push_back(bbsDev.substr(at, next - at));
    }
    return with(lines, n, value);
  };
  const std::string chain = ChainTxt("1", "38400");
  struct Damaged {
    const char* what;
    std::string fileName;
    std::string bytes;
    std::string error;
  };
  const std::vector<Damaged> cases = {
      {"DOOR.SYS: ten lines", "DOOR.SYS", Lines(std::vector<std::string>(10, "1")),
       {"it has 10 lines, not 52 (or 31)"}},
      {"DOOR.SYS: a port of another kind", "DOOR.SYS", with(doorSys, 1, "TCP:23"), {"line 1 (COM port) is not COMn:"}},
      {"DOOR.SYS: a socket without its number", "DOOR.SYS", with(doorSys, 1, "COM0:SOCKET"),
       {"line 1 (COM port) is not COMn:, COM0:STDIO, COM0:SOCKETn or COM0:HANDLEn"}},
      {"DOOR.SYS: node 0", "DOOR.SYS", with(doorSys, 4, "0"), {"line 4 (node number) is not 1 to 255"}},
      {"DOOR.SYS: no security level", "DOOR.SYS", with(doorSys, 15, "high"),
       {"line 15 (security level) is not a number"}},
      {"DOOR.SYS: minutes with text", "DOOR.SYS", with(doorSys, 19, "60 min"), {"line 19 (minutes left) is not a number"}},
      {"DOOR.SYS: a graphics mode of another kind", "DOOR.SYS", with(doorSys, 20, "RIP"),
       {"line 20 (graphics mode) is not GR, NG or 7E"}},
      {"DOOR.SYS: no name", "DOOR.SYS", with(doorSys, 10, ""), {"lines 10 and 36 (name, alias) are both empty"}},
      {"CHAIN.TXT: fifteen lines", "CHAIN.TXT", Lines(std::vector<std::string>(15, "1")),
       {"it has 15 lines, not 30 or more"}},
      {"CHAIN.TXT: seconds as text", "CHAIN.TXT", chain.substr(0, chain.find("3600.5")) + "lots" +
                                                   chain.substr(chain.find("3600.5") + 6),
       {"line 16 (seconds left) is not a number"}},
      {"CHAIN.TXT: remote 2", "CHAIN.TXT", Lines({"1", "A", "B", "", "", "", "", "", "80", "25", "10", "0", "0", "1",
                                                  "2", "60"}),
       {"line 15 (remote) is not 0 to 1"}},
      {"DORINFO1.DEF: a port of another kind", "DORINFO1.DEF",
       Lines({"BBS", "Sam", "Sysop", "LPT1", "0", "0", "Jane", "Doe", "Here", "1", "20", "30"}),
       {"line 4 (COM port) is not COMn"}},
      {"DORINFO1.DEF: eleven lines", "DORINFO1.DEF",
       Lines({"BBS", "Sam", "Sysop", "COM1", "0", "0", "Jane", "Doe", "Here", "1", "20"}),
       {"it has 11 lines, not 13"}},
      {"BBSDEV.DRP: version 2", "BBSDEV.DRP", bbsDevWith(1, "2.0"), {"line 1 (format version) is 2.0, not 1.0"}},
      {"BBSDEV.DRP: eighteen lines", "BBSDEV.DRP", bbsDev.substr(0, bbsDev.size() - 3), {"it has 18 lines, not 19"}},
      {"BBSDEV.DRP: a telnet type", "BBSDEV.DRP", bbsDevWith(2, "telnet"),
       {"line 2 (communications type) is not local, stdio, socket or serial"}},
      {"BBSDEV.DRP: a socket without its descriptor", "BBSDEV.DRP", bbsDevWith(2, "socket"),
       {"line 3 (communications parameters) is not a number"}},
      {"BBSDEV.DRP: a local time", "BBSDEV.DRP", bbsDevWith(11, "2027-01-02 10:00:00"),
       {"line 11 (end of session) is not an RFC 3339 time"}},
      {"BBSDEV.DRP: ANSI yes", "BBSDEV.DRP", bbsDevWith(8, "yes"), {"line 8 (ANSI) is not Y or N"}},
      {"BBSDEV.DRP: a role of another kind", "BBSDEV.DRP", bbsDevWith(17, "admin"),
       {"line 17 (access level) is not a number"}},
  };
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir{testsupport::ShortPaths{}};  // its path goes into log lines of 255
    const Started started = Start(dir, c.fileName, c.bytes);
    EXPECT_EQ(started.exitCode, exit_code::kDamagedDropFile);
    // The log must give the file's name as it was written, the exact error and then the full path,
    // so a reworded message in a parser needs the same change in the table above.
    EXPECT_NE(started.log.find("damaged " + c.fileName + ": " + c.error + " (" + dir / c.fileName + ")"),
              std::string::npos)
        << started.log;
  }
}

// A DOS driver's way of handing the caller over is no way on Linux: the line cannot be used.
TEST(DropFileStart, ABbsDevCallerOnAFossilPortCannotBeServed) {
  TempDir dir{testsupport::ShortPaths{}};  // its path goes into log lines of 255
  const Started started = Start(dir, "BBSDEV.DRP", BbsDev("fossil", "0", ""));
  // The file itself is well formed, so the exit code is that of an unusable line and not that of a
  // damaged file.
  EXPECT_EQ(started.exitCode, exit_code::kLineUnusable);
  EXPECT_NE(started.log.find("BBSDEV.DRP hands the caller over by fossil"), std::string::npos) << started.log;
}

// Ages as a BBS leaves them: the file of this call is the newest.  Files of one age are
// written in the same second.
const std::filesystem::file_time_type kBase = std::filesystem::file_time_type::clock::now();
// Ages count back from the one kBase, so two files given the same age get equal times. Taking the
// clock anew on each call would set them slightly apart, and the case of files of one second would
// no longer test a tie.
void Age(const std::string& path, int secondsAgo) {
  std::filesystem::last_write_time(path, kBase - std::chrono::seconds(secondsAgo));
}

TEST(DropFileChoice, TheNewestWinsAndTheCommandLineNamesAny) {
  const std::string door32 = ReadFile(Fixture("enigma-bbs/door32.sys"));
  const std::string doorSys = ReadFile(Fixture("magicka/door.sys"));
  const std::string chain = ReadFile(Fixture("wwiv-5.9/chain.txt"));
  const std::string dorinfo = ReadFile(Fixture("synchronet-3.22a/DORINFO2.DEF"));
  struct Choice {
    const char* what;
    std::vector<std::pair<std::string, int>> files;  // name, seconds old
    std::string named;                               // -D, relative to the directory; "" for none
    std::string chosen;                              // "" for none
  };
  // At equal age DOOR32.SYS goes before the other three. A named drop file that is missing gives
  // none, even with a DOOR.SYS beside it, while a name that is no drop file's, such as XTRN.DAT,
  // only points to its directory. EXITINFO.BBS and DORINFOX1.DEF are not taken for drop files.
  const std::vector<Choice> cases = {
      {"the newest", {{"DOOR32.SYS", 600}, {"DOOR.SYS", 5}, {"CHAIN.TXT", 60}}, "", "DOOR.SYS"},
      {"the newest, lower case", {{"door32.sys", 5}, {"door.sys", 600}, {"dorinfo2.def", 60}}, "", "door32.sys"},
      {"a DORINFOn.DEF newest", {{"DOOR.SYS", 600}, {"DORINFO2.DEF", 5}}, "", "DORINFO2.DEF"},
      {"one second, the richest", {{"chain.txt", 10}, {"door.sys", 10}, {"door32.sys", 10}, {"dorinfo2.def", 10}}, "",
       "door32.sys"},
      {"-D names an older one", {{"DOOR32.SYS", 5}, {"CHAIN.TXT", 600}}, "CHAIN.TXT", "CHAIN.TXT"},
      {"-D names a DORINFOn.DEF", {{"DOOR32.SYS", 5}, {"DORINFO2.DEF", 600}}, "dorinfo2.def", "DORINFO2.DEF"},
      {"-D names the directory", {{"DOOR32.SYS", 600}, {"DOOR.SYS", 5}}, ".", "DOOR.SYS"},
      {"-D names a file of another name", {{"DOOR.SYS", 5}}, "XTRN.DAT", "DOOR.SYS"},
      {"-D names a missing one", {{"DOOR.SYS", 5}}, "CHAIN.TXT", ""},
      {"nothing", {{"EXITINFO.BBS", 5}, {"DORINFOX1.DEF", 5}}, "", ""},
  };
  for (const Choice& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir{testsupport::ShortPaths{}};  // its path goes into log lines of 255
    for (const auto& [name, age] : c.files) {
      const std::string upper = UpCaseAscii(name);
      // The content follows the name without regard to case. Names other than the first three get
      // the DORINFO text, so the two files of the last case are passed over for their names and
      // not for what they hold.
      WriteFile(dir / name, upper == "DOOR32.SYS" ? door32 : upper == "DOOR.SYS" ? doorSys
                            : upper == "CHAIN.TXT" ? chain : dorinfo);
      // Writing sets the time to the present, so the age is given afterwards.
      Age(dir / name, age);
    }
    session = SessionState{};
    // With a path named, the start directory leads nowhere, so the file can only be found through
    // that path, and the last check shows that StartDir was moved to its directory. It moves even
    // when the named file is missing.
    session.StartDir = "/nowhere/";
    UseDropFileAt(c.named.empty() ? std::string() : c.named == "." ? dir.path() : dir / c.named);
    if (c.named.empty()) session.StartDir = dir.path() + "/";
    const std::optional<FoundDropFile> found = FindDropFile();
    // The path is compared in the spelling on disk: "dorinfo2.def" on the command line has to lead
    // to DORINFO2.DEF.
    EXPECT_EQ(found ? platform::HostPath(found->path) : "", c.chosen.empty() ? "" : dir / c.chosen);
    EXPECT_EQ(platform::HostPath(session.StartDir), dir.path() + "/")
        << "the drop file's directory stands for the node's";
  }
  // The named path outlasts a session reset, so it is cleared for the tests that follow.
  UseDropFileAt("");
}

// BBSDEV.DRP is found where BBSDEV_DRP says, and takes its place among the others by age.
TEST(DropFileChoice, BbsDevDrpIsWhereItsVariableSays) {
  TempDir dir, elsewhere;
  WriteFile(dir / "DOOR.SYS", ReadFile(Fixture("magicka/door.sys")));
  WriteFile(elsewhere / "bbsdev.drp", BbsDev("stdio", "", ""));
  // Only DOOR.SYS is aged here. The BBSDEV.DRP in the other directory keeps the time of its
  // writing and so is the newer one in the first search.
  Age(dir / "DOOR.SYS", 60);
  setenv("BBSDEV_DRP", (elsewhere / "bbsdev.drp").c_str(), 1);
  session = SessionState{};
  session.StartDir = dir.path() + "/";
  UseDropFileAt("");
  std::optional<FoundDropFile> found = FindDropFile();
  ASSERT_TRUE(found);
  EXPECT_EQ(platform::HostPath(found->path), elsewhere / "bbsdev.drp");
  EXPECT_EQ(found->kind, DropFileKind::kBbsDevDrp);
  // Now 600 seconds against 60: the variable says where the file is but gives it no precedence.
  // The second search has to look at the file times again instead of keeping its first answer.
  Age(elsewhere / "bbsdev.drp", 600);
  found = FindDropFile();
  ASSERT_TRUE(found);
  EXPECT_EQ(platform::HostPath(found->path), dir / "DOOR.SYS");
  unsetenv("BBSDEV_DRP");
}

TEST(DropFileText, LinesAsADosTextFileReadsThem) {
  struct TextCase {
    const char* what;
    std::string bytes;
    std::vector<std::string> fields;
  };
  // The literal with ^Z is in two parts because a hex escape takes in the hex digits after it, and
  // the "c" would become part of the number.
  const std::vector<TextCase> cases = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"LF", "a\nb\n", {"a", "b"}},
      {"no end on the last line", "a\nb", {"a", "b"}},
      {"a CR left before LF", "38400\r\nx\n", {"38400", "x"}},
      {"blanks around", "  15285.00 \n\tx\t\n", {"15285.00", "x"}},
      {"^Z ends it", "a\nb\n\x1a" "c\n", {"a", "b"}},
      {"empty lines count", "\n\nc\n", {"", "", "c"}},
  };
  for (const TextCase& c : cases) {
    DropFileText text(Bytes(c.bytes), 10);
    // The loop below reads as many fields as the case lists, so a wrong count stops the test here.
    ASSERT_EQ(text.Count(), c.fields.size()) << c.what;
    for (std::size_t n = 1; n <= c.fields.size(); ++n) EXPECT_EQ(text.Field(n), c.fields[n - 1]) << c.what;
    // Fields count from 1, and one past the last reads as empty instead of failing. An empty field
    // therefore does not show whether the line was there; Count does.
    EXPECT_EQ(text.Field(c.fields.size() + 1), "") << c.what;
  }
}

TEST(Rfc3339, TimesWithTheirOffsets) {
  struct TimeCase {
    std::string text;
    // The start of 1970 is a valid time of 0 seconds, so a refused text is told by the empty
    // optional and not by the number.
    std::optional<std::int64_t> seconds;
  };
  // The offset is taken off to reach UTC: 10:30 at +01:00 and 04:00 at -05:30 are both 09:30Z.
  // Fractions of a second are dropped, and a lower-case t or z or a blank for the T is accepted. A
  // time without an offset or without seconds is refused, as are hour 24, an offset without its
  // colon and a blank at the end.
  const std::vector<TimeCase> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"2027-01-02T09:30:00Z", 1798882200},
      {"2027-01-02t09:30:00.123z", 1798882200},
      {"2027-01-02 10:30:00+01:00", 1798882200},
      {"2027-01-02T04:00:00-05:30", 1798882200},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2027-01-02T09:30:00", std::nullopt},
      {"2027-01-02T09:30Z", std::nullopt},
      {"2027-13-02T09:30:00Z", std::nullopt},
      {"2027-01-02T24:00:00Z", std::nullopt},
      {"2027-01-02T09:30:00+0100", std::nullopt},
      {"2027-01-02T09:30:00Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const TimeCase& c : cases) EXPECT_EQ(ParseRfc3339(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace kit
