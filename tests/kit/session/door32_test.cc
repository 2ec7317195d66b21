// DOOR32.SYS as bytes: what a good file gives, and what marks a damaged one.
#include "kit/session/door32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/session/bbs_files.h"
#include "support/node.h"

namespace kit {
namespace {

using namespace std::string_literals;

// The span only borrows text. Callers hand over temporaries, as in Parse(File(kGood)), and read
// the record in later statements, so what ParseDoor32 returns must not point into the file's
// bytes.
Door32Parse Parse(const std::string& text) {
  return ParseDoor32({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The lines in order, each ending in CR LF.
std::string File(const std::vector<std::string>& lines) {
  std::string text;
  // An empty string still adds its CR LF and so counts as a line; an empty vector gives a file of
  // no bytes.
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

const std::vector<std::string> kGood = {
    "2", "5", "38400", "Mystic BBS 1.12", "17", "Jane Doe", "jdoe", "50", "42", "1", "3"};

TEST(Door32Parse, ReadsEveryField) {
  // The numbers differ from one another, so a field read from a neighbouring line shows up.
  const Door32Parse parsed = Parse(File(kGood));
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const Door32Record& r = parsed.record;
  EXPECT_EQ(r.commType, Door32Record::kTelnet);
  EXPECT_EQ(r.commHandle, 5);
  EXPECT_EQ(r.baudRate, 38400);
  EXPECT_EQ(r.bbsName, "Mystic BBS 1.12");
  EXPECT_EQ(r.userRecordNumber, 17);
  EXPECT_EQ(r.realName, "Jane Doe");
  EXPECT_EQ(r.handle, "jdoe");
  EXPECT_EQ(r.securityLevel, 50);
  EXPECT_EQ(r.minutesLeft, 42);
  EXPECT_EQ(r.emulation, Door32Record::kAnsi);
  EXPECT_EQ(r.node, 3);
}

TEST(Door32Parse, TakesTheFileAsADosTextFile) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string lf = [] {
    std::string t;
    for (const std::string& line : kGood) t += line + "\n";
    return t;
  }();
  const std::vector<Case> cases = {
      {"LfOnly", lf},
      {"NoEndOnTheLastLine", File(kGood).substr(0, File(kGood).size() - 2)},
      {"MoreLinesAfterTheEleventh", File(kGood) + "extra\r\nlines\r\n"},
      {"CtrlZAfterTheEnd", File(kGood) + "\x1a" "garbage"},
      {"BlanksAroundNumbers", File({" 2", "5 ", "\t38400", "x", "17", "Jane Doe", "jdoe", "50", "42", "1", "3"})},
      {"TrailingBlanksEverywhere", File({"2 ", "5 ", "38400 ", "x ", "17 ", "Jane Doe  ", "jdoe ", "50 ", "42 ", "1 ", "3  "})},
      {"CrCrLf", [] {
         std::string t;
         for (const std::string& line : kGood) t += line + "\r\r\n";
         return t;
       }()},
  };
  for (const Case& c : cases) {
    const Door32Parse parsed = Parse(c.text);
    EXPECT_TRUE(parsed.ok) << c.name << ": " << parsed.error;
    EXPECT_EQ(parsed.record.node, 3) << c.name;
    EXPECT_EQ(parsed.record.realName, "Jane Doe") << c.name;
  }
}

TEST(Door32Parse, NamesAreTrimmedAndCutToTheirCapacity) {
  std::vector<std::string> lines = kGood;
  // Blanks go before the cut: the 44 characters trim to 40 N's and then lose 5, leaving 35.
  // Cutting first would keep two blanks and 33 N's.
  lines[5] = "  " + std::string(40, 'N') + "  ";
  lines[6] = "";
  const Door32Parse parsed = Parse(File(lines));
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.record.realName, std::string(35, 'N'));
  EXPECT_EQ(parsed.record.handle, "");

  lines[5] = "";
  lines[6] = "jdoe";
  EXPECT_TRUE(Parse(File(lines)).ok) << "a handle alone names the caller";
}

TEST(Door32Parse, MinutesBeyondAWordAreCut) {
  std::vector<std::string> lines = kGood;
  // Too many minutes saturate instead of failing: 100000 becomes 65535, where dropping the high
  // bits would give 34464. The security level is stricter: 65536 there is an error.
  lines[8] = "100000";
  const Door32Parse parsed = Parse(File(lines));
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.record.minutesLeft, 65535);
}

// A damaged file names the line at fault.
TEST(Door32Parse, ADamagedFileSaysWhatIsWrong) {
  struct Case {
    const char* name;
    std::size_t line;  // 0-based line to replace, or lines.size() to cut the file there
    std::string value;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Empty", 0, "", "it has 0 lines, not 11"},
      {"EightLines", 8, "", "it has 8 lines, not 11"},
      {"CommTypeOutOfRange", 0, "3", "line 1 (comm type) is not 0 to 2"},
      {"CommTypeNotANumber", 0, "telnet", "line 1 (comm type) is not a number"},
      {"BaudWithText", 2, "38400 BAUD", "line 3 (baud rate) is not a number"},
      {"UserRecordEmpty", 4, "", "line 5 (user record number) is not a number"},
      {"NoName", 5, "", "lines 6 and 7 (real name, handle) are both empty"},
      {"SecurityAboveAWord", 7, "65536", "line 8 (security level) is not 0 to 65535"},
      {"EmulationOutOfRange", 9, "5", "line 10 (emulation) is not 0 to 4"},
      {"NodeZero", 10, "0", "line 11 (node number) is not 1 to 255"},
      {"NodeAboveAByte", 10, "256", "line 11 (node number) is not 1 to 255"},
      {"NameLongerThanTheFileIsRead", 5, std::string(100000, 'N'),
       "line 6 is too long: the file holds more than 4096 bytes before its line 9"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = kGood;
    if (c.name == std::string("Empty")) {
      lines.clear();
    } else if (c.name == std::string("EightLines")) {
      lines.resize(8);
    } else {
      lines[c.line] = c.value;
      if (c.line == 5) lines[6] = "";
    }
    const Door32Parse parsed = Parse(File(lines));
    EXPECT_FALSE(parsed.ok) << c.name;
    EXPECT_EQ(parsed.error, c.error) << c.name;
  }
}

// The files as two BBSes write them: no descriptor handed over (-1), the caller on standard
// input and output, whatever line 1 says.
TEST(Door32Parse, FilesOfBbsesThatHandNoDescriptorOver) {
  struct Case {
    const char* name;
    std::string text;
    Door32Record::CommType commType;
    std::string realName;
  };
  const std::vector<Case> cases = {
      {"CrLfAndLowerCaseName",
       File({"2", "-1", "115200", "Peer Test BBS", "1", "Jane Doe", "sysopjoe", "100", "546", "1", "1"}),
       Door32Record::kTelnet, "Jane Doe"},
      {"LfAndCommTypeLocal",
       "0\n-1\n38400\nSynchronet BBS for Linux  Version 3.22a\n1\nSam Sysop\nSysop\n90\n546\n1\n1\n",
       Door32Record::kLocal, "Sam Sysop"},
  };
  for (const Case& c : cases) {
    const Door32Parse parsed = Parse(c.text);
    ASSERT_TRUE(parsed.ok) << c.name << ": " << parsed.error;
    EXPECT_EQ(parsed.record.commHandle, -1) << c.name;
    EXPECT_EQ(parsed.record.commHandleError, "") << c.name;
    EXPECT_EQ(parsed.record.commType, c.commType) << c.name;
    EXPECT_EQ(parsed.record.realName, c.realName) << c.name;
    // Comm type 0 alone does not make a session local: the second file has it, yet with handle -1
    // its caller counts as remote.
    EXPECT_FALSE(Door32IsLocal(parsed.record)) << c.name;
  }
}

// Line 2 is judged apart: a sysop's FOSSIL_COM1 that names the line makes it unused, so a
// line 2 that is no number leaves the rest of the file good.
TEST(Door32Parse, TheCommHandleLine) {
  struct Case {
    std::string value;
    std::int32_t handle;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"-1", -1, ""},
      {" -1 ", -1, ""},
      {"0", 0, ""},
      {"2147483647", 2147483647, ""},
      {"99999999999", 0, "line 2 (comm handle) is not a number"},
      {"--1", 0, "line 2 (comm handle) is not a number"},
      {"-", 0, "line 2 (comm handle) is not a number"},
      {"socket", 0, "line 2 (comm handle) is not a number"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = kGood;
    lines[1] = c.value;
    const Door32Parse parsed = Parse(File(lines));
    ASSERT_TRUE(parsed.ok) << c.value << ": " << parsed.error;
    EXPECT_EQ(parsed.record.commHandle, c.handle) << c.value;
    EXPECT_EQ(parsed.record.commHandleError, c.error) << c.value;
    EXPECT_EQ(parsed.record.node, 3) << c.value;
  }
}

TEST(Door32Parse, ALocalSessionIsCommTypeZeroWithAHandle) {
  struct Case {
    std::string commType, handle;
    bool local;
  };
  // Both lines count: type 0 is local with handle 0 or 7 but not with -1, and types 1 and 2 are
  // not local with the handles tried here.
  const std::vector<Case> cases = {
      {"0", "0", true}, {"0", "7", true}, {"0", "-1", false}, {"2", "-1", false}, {"1", "4", false}, {"2", "5", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = kGood;
    lines[0] = c.commType;
    lines[1] = c.handle;
    const Door32Parse parsed = Parse(File(lines));
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(Door32IsLocal(parsed.record), c.local) << c.commType << " " << c.handle;
  }
}

// A file that ends before the emulation or the node number: ANSI and node 1.
TEST(Door32Parse, TheLastLinesMayBeMissing) {
  struct Case {
    std::size_t lines;
    Door32Record::Emulation emulation;
    std::uint8_t node;
  };
  const std::vector<Case> cases = {{10, Door32Record::kAvatar, 1}, {9, Door32Record::kAnsi, 1}};
  for (const Case& c : cases) {
    std::vector<std::string> lines = kGood;
    lines[9] = "2";
    lines.resize(c.lines);
    const Door32Parse parsed = Parse(File(lines));
    ASSERT_TRUE(parsed.ok) << c.lines << ": " << parsed.error;
    EXPECT_EQ(parsed.record.emulation, c.emulation) << c.lines;
    EXPECT_EQ(parsed.record.node, c.node) << c.lines;
    EXPECT_EQ(parsed.record.minutesLeft, 42) << c.lines;
  }
}

TEST(Door32Parse, EveryEmulationAndCommTypeIsTaken) {
  for (int emulation = 0; emulation <= 4; ++emulation) {
    for (int comm = 0; comm <= 2; ++comm) {
      std::vector<std::string> lines = kGood;
      lines[0] = std::to_string(comm);
      lines[9] = std::to_string(emulation);
      const Door32Parse parsed = Parse(File(lines));
      ASSERT_TRUE(parsed.ok) << parsed.error;
      EXPECT_EQ(parsed.record.emulation, emulation);
      EXPECT_EQ(parsed.record.commType, comm);
    }
  }
}

// What each emulation number makes of the caller's terminal: RIP and Max Graphics terminals
// speak ANSI, an AVATAR caller is marked with both, as RA marks them in EXITINFO.BBS.
TEST(Door32Start, EachEmulationGivesTheCallersTerminal) {
  struct Case { const char* emulation; bool ansi, avatar; int attributes, attributes2; };
  const Case cases[] = {
      {"0", false, false, 0, 0},  // plain text
      {"1", true, false, 8, 0},   // ANSI
      {"2", true, true, 8, 2},    // AVATAR
      {"3", true, false, 8, 0},   // RIP
      {"4", true, false, 8, 0},   // Max Graphics
  };
  const testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.emulation);
    // A fresh session per case: otherwise the AVATAR flag and its attribute could still be set
    // when the RIP case expects them off.
    session = SessionState{};
    std::vector<std::string> lines = kGood;
    lines[0] = "0";  // a local session: no line is opened
    lines[9] = c.emulation;
    testsupport::WriteFile(dir / "DOOR32.SYS", File(lines));
    // This tells the start which file to take, so it comes after the write and before
    // StartFromDoor32. One directory serves the five cases because each overwrites the file.
    UseDoor32File(dir / "DOOR32.SYS");
    StartFromDoor32();
    EXPECT_EQ(session.AnsiEnabled, c.ansi);
    EXPECT_EQ(session.AvatarEnabled, c.avatar);
    EXPECT_EQ(session.exitInfo.Get(ExitInfoRecord::attributes), c.attributes);
    EXPECT_EQ(session.exitInfo.Get(ExitInfoRecord::attributes2), c.attributes2);
  }
}

}  // namespace
}  // namespace kit
