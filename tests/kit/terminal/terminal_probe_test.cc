// The terminal's answers read out of what the caller sends: positions and attributes taken,
// everything else, keys typed meanwhile among it, kept as it came.
#include "kit/terminal/terminal_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/session/bbs_files.h"
#include "kit/session/run.h"
#include "kit/terminal/keyboard_input.h"
#include "kit/terminal/serial_link.h"
#include "platform/fossil.h"

namespace kit {
namespace {

// The reader's results in types that EXPECT_EQ can compare. Positions are row first, as the
// terminal sends them.
struct Read {
  std::vector<std::pair<int, int>> positions;
  // The dash keeps "no answer came" apart from an answer with nothing in it.
  std::string attributes;  // "-" when none came
  std::string other;
};

// Feeds the reader one byte at a time, as a line would deliver them. Finish has to come before the
// results are read: a sequence still open at the end, such as a lone ESC, is then kept among the
// other bytes.
Read ReadAll(const std::string& bytes) {
  ProbeReplyReader reader;
  for (const char c : bytes) reader.Feed(static_cast<std::uint8_t>(c));
  reader.Finish();
  Read r;
  for (const CursorPosition& p : reader.positions) r.positions.emplace_back(p.row, p.column);
  r.attributes = reader.attributesSeen ? reader.attributes : "-";
  r.other = reader.other;
  return r;
}

TEST(ProbeReplies, AnswersAreTakenOutAndEverythingElseKept) {
  struct Case {
    const char* name;
    std::string sent;
    std::vector<std::pair<int, int>> positions;
    std::string attributes;
    std::string other;
  };
  // A position needs two numbers, neither empty nor zero nor overlong; what fails goes to the
  // other bytes unchanged. An ESC inside an unfinished answer starts a new one, so 2;5 is still
  // read after the broken piece. In the flood the other bytes stop at kMaxOtherBytes, all of them
  // x, yet the position that comes after that limit is taken.
  const Case cases[] = {
      {"xterm", "\x1b[1;2R\x1b[?1;2c\x1b[25;80R", {{1, 2}, {25, 80}}, "?1;2", ""},
      {"CTerm", "\x1b[3;3R\x1b[=67;84;101;114;109;1.316c\x1b[25;80R", {{3, 3}, {25, 80}},
       "=67;84;101;114;109;1.316", ""},
      {"keys around them", "W\x1b[1;2Rx\x1b[A\x1b[?62c\r", {{1, 2}}, "?62", "Wx\x1b[A\r"},
      {"a broken answer", "\x1b[1;\x1b[2;5R", {{2, 5}}, "-", "\x1b[1;"},
      {"not a position", "\x1b[1R\x1b[;5R\x1b[0;5R\x1b[12345;1R", {}, "-",
       "\x1b[1R\x1b[;5R\x1b[0;5R\x1b[12345;1R"},
      {"ESC and a key", "\x1bx\x1b", {}, "-", "\x1bx\x1b"},
      {"too long", "\x1b[" + std::string(60, '1') + ";1R", {}, "-", "\x1b[" + std::string(60, '1') + ";1R"},
      {"a second attributes answer is a key", "\x1b[?1c\x1b[?2c", {}, "?1", "\x1b[?2c"},
      {"a flood of bytes around the answers", std::string(1 << 20, 'x') + "\x1b[1;2R" + std::string(1 << 20, '\x1b'),
       {{1, 2}}, "-", std::string(ProbeReplyReader::kMaxOtherBytes, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = ReadAll(c.sent);
    EXPECT_EQ(r.positions, c.positions);
    EXPECT_EQ(r.attributes, c.attributes);
    EXPECT_EQ(r.other, c.other);
  }
}

// The numbers have to match whole, with the end or a semicolon after 109: 1090 begins with the
// same digits and is refused. The version behind them may be absent.
TEST(ProbeReplies, OnlyCtermsAttributesMakeACtermTerminal) {
  EXPECT_TRUE(IsCtermAttributes("=67;84;101;114;109;1.316"));
  EXPECT_TRUE(IsCtermAttributes("=67;84;101;114;109"));
  EXPECT_FALSE(IsCtermAttributes("=67;84;101;114;1090"));
  EXPECT_FALSE(IsCtermAttributes("?1;2"));
  EXPECT_FALSE(IsCtermAttributes(""));
}

// The decisions at the start of a call, on a socket line whose caller's answers (and a key
// typed among them) are there before the door asks: what is asked, the character set, the
// meaning of 127, the size and the screen length that follow, and the key kept.
TEST(AskTheTerminal, TheSettingsTheDropFileAndTheAnswersDecide) {
  // Two positions with the attributes between them and a typed W before the last. The last
  // position gives the size, 30 rows by 100 columns.
  const std::string cterm = "\x1b[3;3R\x1b[=67;84;101;114;109;1.316cW\x1b[30;100R";
  struct Case {
    const char* name;
    std::string flags;     // after the line's setting
    std::string charset;   // named by the drop file
    int namedColumns = 0, namedRows = 0;
    bool ansi = true;
    bool local = false;
    std::string answers;
    bool asked;
    bool utf8, delIsDelete;
    // Zero means the size is not known.
    int columns, rows;
  };
  // The terminal is asked only on a remote ANSI call where neither the line's flags nor the drop
  // file settle the character set. A size in the drop file does not stop the asking, but it wins
  // over the answer: CTerm reports 100 by 30 and 60 by 20 stays. Only CTerm's answer makes 127 the
  // delete key.
  const Case cases[] = {
      {"CTerm", "", "", 0, 0, true, false, cterm, true, false, true, 100, 30},
      {"a UTF-8 xterm", "", "", 0, 0, true, false, "\x1b[7;2R\xC3\xA9\x1b[?1;2c\x1b[25;80R", true, true, false, 80, 25},
      {"the drop file's size first", "", "", 60, 20, true, false, cterm, true, false, true, 60, 20},
      {"the drop file names UTF-8", "", "utf-8", 0, 0, true, false, "", false, true, false, 0, 0},
      {"the drop file names CP437", "", "CP437", 60, 20, true, false, "", false, false, false, 60, 20},
      {"+utf8", "+utf8", "", 0, 0, true, false, "", false, true, false, 0, 0},
      {"+cp437", "+cp437", "", 0, 0, true, false, "", false, false, false, 0, 0},
      {"a plain-text caller", "", "", 0, 0, false, false, "", false, false, false, 0, 0},
      {"a local session", "", "", 0, 0, true, true, "", false, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The caller's end must not block: where nothing is asked, the read below has to come back
    // empty-handed at once.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    // The door gets its end of the pair through the environment, for example "fd:7+utf8", so this
    // must be set before OpenFossil.
    setenv("FOSSIL_COM1", ("fd:" + std::to_string(fds[0]) + c.flags).c_str(), 1);
    FreshRun();
    session.KitStarted = true;
    session.LocalMode = c.local;
    session.AnsiEnabled = c.ansi;
    session.dropFileKind = DropFileKind::kDoor32;
    session.fromDoor32 = true;
    session.namedCharset = c.charset;
    session.namedColumns = c.namedColumns;
    session.namedRows = c.namedRows;
    session.exitInfo.Set(ExitInfoRecord::screenLength, 24);
    SetFossilPort(c.local ? kNoFossilPort : 0);
    if (!c.local) OpenFossil();
    ASSERT_EQ(write(fds[1], c.answers.data(), c.answers.size()), static_cast<ssize_t>(c.answers.size()));

    AskTheTerminal();
    char sent[256];
    const ssize_t n = read(fds[1], sent, sizeof sent);
    // A read that fails or brings nothing counts as an empty string, which is what a door that did
    // not ask must have sent.
    EXPECT_EQ(n > 0 ? std::string(sent, static_cast<std::size_t>(n)) : "", c.asked ? ProbeText() : "");
    EXPECT_EQ(terminal.utf8, c.utf8);
    EXPECT_EQ(platform::fossil::ServesUtf8(), c.utf8 && !c.local);
    EXPECT_EQ(keyboard.DelIsDelete, c.delIsDelete);
    EXPECT_EQ(terminal.columns, c.columns);
    EXPECT_EQ(terminal.rows, c.rows);
    // A known row count replaces the drop file's 24 lines; with none, 24 stays.
    EXPECT_EQ(session.exitInfo.Get(ExitInfoRecord::screenLength), c.rows > 0 ? c.rows : 24);
    // Of these cases only the 60 by 20 window is too small. An unknown size of 0 does not count as
    // one.
    EXPECT_EQ(WindowTooSmall(), c.columns == 60);
    // Typed among the answers: a key still, in code page 437 ("é" from a UTF-8 terminal).
    for (const char key : {'W', '\x82'}) {
      // Only keys that this case's answers contain are expected. The two bytes C3 A9 come back as
      // the single byte 0x82.
      if (c.answers.find(key == 'W' ? "W" : "\xC3\xA9") == std::string::npos) continue;
      ASSERT_TRUE(ByteWaiting());
      EXPECT_EQ(ReceiveByte(), static_cast<std::uint8_t>(key));
    }
    // Nothing of the answers themselves may be left over as keystrokes.
    EXPECT_FALSE(ByteWaiting());

    // The door's side is shut down before the descriptors are closed, and the variable is removed,
    // because the next case opens a new pair with its own setting.
    CloseFossil();
    SetFossilPort(kNoFossilPort);
    platform::fossil::ResetForTest();
    close(fds[0]);
    close(fds[1]);
    unsetenv("FOSSIL_COM1");
  }
}

}  // namespace
}  // namespace kit

namespace kit {
namespace {

// The sysop's wait for a slow link; anything but a whole number of 1 to 10000 keeps 500 ms.
TEST(ProbeWait, TheSettingOrFiveHundredMilliseconds) {
  struct Case { const char* setting; int ms; };
  // Spaces around the number are accepted, but a letter after it, a sign, an empty value or a
  // number outside the range falls back to 500. The cases change the variable within one process,
  // so ProbeWaitMs has to read it anew on each call.
  for (const Case& c : {Case{nullptr, 500}, Case{"2000", 2000}, Case{" 1 ", 1}, Case{"10000", 10000},
                        Case{"0", 500}, Case{"10001", 500}, Case{"-5", 500}, Case{"2s", 500}, Case{"", 500}}) {
    SCOPED_TRACE(c.setting == nullptr ? "unset" : c.setting);
    if (c.setting == nullptr) {
      unsetenv("PARLOSIGN_PROBE_MS");
    } else {
      setenv("PARLOSIGN_PROBE_MS", c.setting, 1);
    }
    EXPECT_EQ(ProbeWaitMs(), c.ms);
  }
  unsetenv("PARLOSIGN_PROBE_MS");
}

}  // namespace
}  // namespace kit
