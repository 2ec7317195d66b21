// The text device: what a write statement becomes for the caller and the local screen once
// its embedded codes are expanded, and the line a reader gets from the keys.
#include "kit/terminal/text_device.h"

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <thread>

#include "kit/session/language.h"
#include "platform/clock.h"
#include "platform/program.h"
#include "support/node.h"
#include "tests/kit/terminal/output_fixture.h"

namespace kit::testing_output {
namespace {

using namespace std::string_literals;

using TextDevice = OutputTest;

TEST_F(TextDevice, BacktickCodes) {
  struct Case {
    std::string text;
    std::string sent;
    std::string shown;  // row 1 from column 1
  };
  const Case cases[] = {
      {"`F14:Hello", "\x1b[1;33;40mHello", "Hello"},
      {"`f14:Hello", "\x1b[1;33;40mHello", "Hello"},
      {"``", "`", "`"},
      {"`Z", "`Z", "`Z"},
      {"`F1x", "`F1x", "`F1x"},
      {"`:", "`:", "`:"},
      {"`FF:", "`FF:", "`FF:"},  // only numbers after the letter
      {"`B1:", "\x1b[44m", ""},
      {"`A30:", "\x1b[1;33;44m", ""},
      {"`A286:", "\x1b[1;33;44m", ""},  // colours are bytes: 286 is 30
      {"`H:`L:", "\x1b[1m\x1b[0;40m", ""},
      {"ab`X10:c", "ab\x1b[7Cc", "ab       c"},
      {"abcdef`X-2:Z", "abcdef\x1b[2DZ", "abcdZf"},
      {"ab`X-9:c", "ab\x1b[Hc", "cb"},  // a relative move stops at column 1
      {"`G5,3:", "\x1b[3;5H", ""},
      {"`G5:", "", ""},  // without the comma there is no row: nothing
      {"ab`G0,0:c", "ab\x1b[Hc", "cb"},  // a position below 1 is 1, so both screens agree
      {"`D65,3:", "AAA", "AAA"},
      {"`D65:", "", ""},
      {"`C:", "\x1b[40C", ""},  // nothing to see: the middle
      {"abc`E:", "abc\x1b[K", "abc"},
      {"Mid`C:dle", "Middle", "Middle"},  // centres only at the start of a write
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::console::ClearWindow();
    SetLocalAttribute(7);
    screenOutput.RemoteAttribute = 7;
    StandardWrite(c.text);
    EXPECT_EQ(Received(), c.sent);
    EXPECT_EQ(Row(1, 1, static_cast<int>(c.shown.size())), c.shown);
    EXPECT_TRUE(codeExpander.BacktickPending.Empty());
  }
  EXPECT_EQ(CellAt(1, 1).attribute, 0x07);
}

TEST_F(TextDevice, CodesCarryAcrossWritesAndMoveTheCursorRelatively) {
  StandardWrite("`F1");
  EXPECT_EQ(Received(), "");
  StandardWrite("4:Yellow");
  EXPECT_EQ(Received(), "\x1b[1;33;40mYellow");
  EXPECT_EQ(CellAt(1, 1).attribute, 0x0E);

  platform::console::GotoXY(10, 10);
  StandardWrite("`G+2,-3:");
  EXPECT_EQ(Cursor(), std::make_pair(12, 7));
  StandardWrite("`Y+2:");
  EXPECT_EQ(Cursor(), std::make_pair(12, 9));
  StandardWrite("`G-20,5:");
  EXPECT_EQ(Cursor(), std::make_pair(1, 5));
  Received();
  StandardWrite("`S:");
  EXPECT_EQ(Received(), ":\b \b\x1b[0;36;40m\x1b[2J\x1b[H");
}

TEST_F(TextDevice, CentredWriteStartsWhereItsVisibleTextIsCentred) {
  struct Case {
    std::string text;
    int column;
  };
  session.exitInfo.Set(ExitInfoRecord::callerName, "Ann Lee");
  const Case cases[] = {
      {"`C:Title\r\n", 39},
      {"`c:`F14:Title", 39},
      {"`C:Hello \x06" "A!", 34},           // the caller's name counts by its length
      {"`C:" + std::string(81, '*'), 1},
      {"`C:" + std::string(80, '*'), 1},  // 41 - 80 div 2
      {"`C:ab\r\ncdefgh", 40},           // the text after a line end does not count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::console::GotoXY(1, 3);
    StandardWrite(c.text);
    const std::string shown = Row(3);
    const std::size_t first = shown.find_first_not_of(' ');
    EXPECT_EQ(static_cast<int>(first) + 1, c.column) << shown;
    platform::console::ClearWindow();
  }
  Received();
  // A ^K code with an effect acts once, when the text goes out, not when it is measured.
  platform::console::GotoXY(1, 3);
  StandardWrite("`C:\x0b\\Hi");
  EXPECT_EQ(Received(), "\x1b[39C\x1b[KHi");
}

TEST_F(TextDevice, CollectorsForColoursAndPrompts) {
  StandardWrite("\x0b[1eX");
  EXPECT_EQ(Received(), "\x1b[1;33;44mX");
  EXPECT_EQ(CellAt(1, 1).attribute, 0x1E);
  StandardWrite("\x0b]2");
  StandardWrite("51!");
  EXPECT_EQ(Received(), "Sunday!");
  StandardWrite("\x0b]9999");  // a fourth digit is the prompt's; the next shows
  EXPECT_EQ(Received(), "9");
}

TEST_F(TextDevice, FieldCodesShowTheCallersData) {
  ExitInfoRecord& e = session.exitInfo;
  e.Set(ExitInfoRecord::callerName, "Ann Lee");
  e.Set(ExitInfoRecord::location, "Oslo");
  e.Set(ExitInfoRecord::downloads, 10);
  e.Set(ExitInfoRecord::uploads, 4);
  e.Set(ExitInfoRecord::downloadKb, 100);
  e.Set(ExitInfoRecord::uploadKb, -1);  // would divide by zero
  e.Set(ExitInfoRecord::securityLevel, 20);
  e.Set(ExitInfoRecord::minutesUsed, -5);
  e.Set(ExitInfoRecord::attributes, 0x08);
  e.Set(ExitInfoRecord::Flags(0), 0x05);
  e.Set(ExitInfoRecord::lastCallDate, "12-24-26");
  e.Set(ExitInfoRecord::dateFormat, 2);
  e.Set(ExitInfoRecord::sex, 1);
  e.Set(ExitInfoRecord::defaultProtocol, 'Z');
  e.Set(ExitInfoRecord::minutesLeft, 45);
  session.NodeNumber = 3;
  struct Case {
    std::string code;
    std::string shown;
  };
  const Case cases[] = {
      {"\x06" "A", "Ann Lee"}, {"\x06" "b", "Oslo"},    {"\x06" "C", "Unknown"},
      {"\x06" "W", "Ann"},     {"\x06" "?", "2"},       {"\x06" "@", "0"},
      {"\x06" "O", "20"},      {"\x06" "U", "0"},       {"\x06" "X", "ON "},
      {"\x06" "Y", "OFF"},     {"\x06" "H", "X-X-----"}, {"\x06" "F", "12-24-26 "},
      {"\x06" "'", "Male"},    {"\x06" ">", "Nobody"},  {"\x06" "!", "Z"},
      {"\x06" "~", ""},        {"\x0b" "O", "45"},      {"\x0b" "W", "03"},
      {"\x0b" "N", "00"},      {"\x0b" "Z", ""},        {"\x06" "#", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.code));
    StandardWrite(c.code);
    EXPECT_EQ(Received(), c.shown);
  }
  e.Set(ExitInfoRecord::callerName, "Cher");
  e.Set(ExitInfoRecord::uploads, 0);
  StandardWrite("\x06W \x06?");
  EXPECT_EQ(Received(), "Cher 10");
}

TEST_F(TextDevice, DayAndTimeFieldsReadTheClock) {
  platform::SetClockForTest(
      [] {
        platform::DateTime t;
        t.year = 2026, t.month = 12, t.day = 23, t.dayOfWeek = 3, t.hour = 9, t.minute = 5;
        return t;
      },
      nullptr);
  StandardWrite("\x0bG \x0bS \x0bI \x0bJ");
  platform::SetClockForTest(nullptr, nullptr);
  EXPECT_EQ(Received(), "Wednesday Wed 09:05 23-Dec-26");
}

class BbsDataFiles : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    // The message base directory goes into a 60-character field of CONFIG.RA.
    dir_ = std::filesystem::path(shortDir_.path()) / ("bbs_data_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_ / "msg");
    std::filesystem::create_directories(dir_ / "sys");
    std::filesystem::create_directories(dir_ / "start");
    session.config.Set(ConfigRecord::messageBaseDir, (dir_ / "msg").string());
    session.BbsSystemDir = (dir_ / "sys").string() + "/";
    session.StartDir = (dir_ / "start").string() + "/";
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    OutputTest::TearDown();
  }
  void Put(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
  }
  static std::string GroupRecord(const std::string& name) {
    std::string record(153, '\0');
    record[2] = static_cast<char>(name.size());
    record.replace(3, name.size(), name);
    return record;
  }
  testsupport::TempDir shortDir_{testsupport::ShortPaths{}};
  std::filesystem::path dir_;
};

TEST_F(BbsDataFiles, MessageAndUserCountsAndGroupNames) {
  const std::string all = "\x0b" "C \x0b" "D \x0b" "E \x0b" "H|\x06#|\x06)";
  StandardWrite(all);
  EXPECT_EQ(Received(), "0 0 0 0||");

  Put(dir_ / "msg" / "MSGINFO.BBS", "\x05\x00\x10\x27\x34\x12"s);
  Put(dir_ / "msg" / "USERS.BBS", std::string(1016 * 3 + 100, 'u'));
  Put(dir_ / "sys" / "FGROUPS.RA", GroupRecord("Files") + GroupRecord("Games"));
  Put(dir_ / "sys" / "MGROUPS.RA", GroupRecord("System mail"));
  Put(dir_ / "start" / "MGROUPS.RA", GroupRecord("Local mail"));  // the start directory first
  session.exitInfo.Set(ExitInfoRecord::fileGroup, 2);
  session.exitInfo.Set(ExitInfoRecord::messageGroup, 1);
  StandardWrite(all);
  EXPECT_EQ(Received(), "4660 5 10000 3|Games|Local mail");

  session.exitInfo.Set(ExitInfoRecord::fileGroup, 3);  // beyond the end
  session.exitInfo.Set(ExitInfoRecord::messageGroup, 0);
  Put(dir_ / "msg" / "MSGINFO.BBS", "\x05\x00"s);  // shorter than its one record
  StandardWrite(all);
  EXPECT_EQ(Received(), "0 0 0 3||");
}

TEST_F(TextDevice, ControlCodes) {
  // ^G rings only the caller's bell; ^Z shows nothing; ^A waits for Enter.
  CallerTypes("q\r");
  StandardWrite("a\x07" "b\x1a" "c\x01" "d");
  EXPECT_EQ(Received(), "a\x07" "bcd");
  EXPECT_EQ(Row(1, 1, 5), "abcd ");
  EXPECT_EQ(keyboard.RemoteKeyBuffer, "");

  // Without embedded commands ^X is dropped and the command shows as text.
  StandardWrite("\x18" "cmd|x");
  EXPECT_EQ(Received(), "cmd|x");
  session.config.Set(ConfigRecord::allowEmbeddedCommands, true);
  // The command is run for real: the session it hands over and takes back needs a drop file
  // and a start directory, and a caller with a name for the line to be reopened.
  const testsupport::TempDir dir;
  session.startDirRaw = dir.path();
  session.ExitInfoPath = dir / "EXITINFO.BBS";
  session.exitInfo.Set(ExitInfoRecord::callerName, "John Doe");
  session.exitInfo.Set(ExitInfoRecord::attributes, 8);  // ANSI, as the emulation here
  session.ExitInfoLoaded = true;
  std::ofstream(session.ExitInfoPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(session.exitInfo.Bytes().data()), ExitInfoRecord::kSize);
  platform::console::GotoXY(1, 4);
  StandardWrite("\x18" "cmd ar|g|y");
  EXPECT_EQ(Received(), "g|y");
  EXPECT_EQ(Row(1, 1, 8), "abcdcmd|");  // the screen came back after the command
  EXPECT_EQ(Row(4, 1, 3), "g|y");

  // A file name up to "|" is shown as a file, not as text.
  StandardWrite("\x0b!MENU|z");
  EXPECT_EQ(Received(), "z");
  EXPECT_TRUE(codeExpander.FileCodeText.Empty());

  // ^KX hangs up a remote caller; the watch of the next poll then ends the door.
  EXPECT_TRUE(CarrierPresent());
  EXPECT_THROW(StandardWrite("\x0bX"), platform::ProgramEnd);
  EXPECT_FALSE(CarrierPresent());
}

TEST_F(TextDevice, AStopKeyDropsTheRestOfTheDisplayAndWaitsToBeRead) {
  lineInput.StopKeys = "sS";
  CallerTypes("x");
  StandardWrite("abc");  // a key that is no stop key is dropped, output goes on
  EXPECT_EQ(Received(), "abc");
  EXPECT_EQ(keyboard.RemoteKeyBuffer, "");

  CallerTypes("S");
  StandardWrite("def");
  StandardWrite("ghi");
  EXPECT_EQ(Received(), "d");
  EXPECT_EQ(lineInput.StopKeys, "\0sS"s);
  EXPECT_EQ(keyboard.RemoteKeyBuffer, "S");
  EXPECT_EQ(Row(1, 1, 5), "abcd ");
}

TEST_F(TextDevice, LineInputEditsEchoesAndEnds) {
  struct Case {
    std::string keys;
    std::string line;
    std::string echo;
  };
  const Case cases[] = {
      {"ab\bc\r", "ac", "ab\b \bc\r\n"},
      {"\b\bx\r", "x", "x\r\n"},
      {"a\x1b[Ab\x03\tc\r", "abc", "abc\r\n"},  // extended keys and control keys are ignored
      {"`F1:\r", "`F1:", "`F1:\r\n"},          // the code character is typed, not a code
      {std::string(130, 'k') + "\r", std::string(126, 'k'), std::string(126, 'k') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    CallerTypes(c.keys);
    EXPECT_EQ(StandardReadLine(), c.line);
    EXPECT_EQ(Received(), c.echo);
  }
  EXPECT_EQ(LocalAttribute(), 7);
}

// Codes split over pieces and writes act as when they arrive whole: one long write and the
// same text byte by byte give the caller the same bytes and the sysop the same screen.
TEST_F(TextDevice, AWriteGivesTheSameWholeOrByteByByte) {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += "plain " + std::to_string(i) + " `F" + std::to_string(i % 16) + ":col\x1b[" + std::to_string(i % 8 + 1) +
            ";4" + std::to_string(i % 8) + "mansi\x16\x01" + static_cast<char>(0x10 + i) + "av\x0b[" +
            (i % 2 ? "1e" : "70") + "hex\x06" "A``\x19*\x03\x16\x19\x02" "ab\x02\x1b[K\r\n" +
            "\x16\x09inserted\x1b[3Dx\x16\x01\x1f" + "\x1b[" + std::to_string(i % 20 + 1) + ";5Hat\r\n";
  }
  session.exitInfo.Set(ExitInfoRecord::callerName, "Ann Lee");
  // Armed stop keys that nobody presses change nothing either.
  for (const auto& [e, stopKeys] : {std::pair{Emulation::kPlain, ""}, std::pair{Emulation::kAnsi, ""},
                                    std::pair{Emulation::kAvatar, ""}, std::pair{Emulation::kAnsi, "sS"}}) {
    SCOPED_TRACE(Name(e) + std::string(" ") + stopKeys);
    SetEmulation(e);
    lineInput.StopKeys = stopKeys;
    std::string sent[2], screen[2];
    for (int way = 0; way < 2; ++way) {
      platform::ResetScreen();
      screenOutput = ScreenOutputState{};
      localScreen = LocalScreenState{};
      codeExpander = CodeExpanderState{};
      if (way == 0) {
        StandardWrite(text);
      } else {
        for (char c : text) StandardWrite(std::string_view(&c, 1));
      }
      sent[way] = Received();
      screen[way] = platform::ScreenDumpText();
      for (const platform::Cell& cell : platform::ScreenMemory()) screen[way] += static_cast<char>(cell.attribute);
    }
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_TRUE(screen[0] == screen[1]);
    EXPECT_GT(sent[0].size(), text.size() / 2);
  }
}

TEST_F(TextDevice, AMegabyteReachesTheCallerWholeInTheDriversLargeWrites) {
  std::string text;
  for (int i = 0; text.size() < 1024 * 1024; ++i) {
    text += (i % 7 == 0 ? "\x1b[1;3" + std::to_string(i % 8) + "m" : std::string()) + "line " + std::to_string(i) + "\r\n";
  }
  fcntl(fds_[1], F_SETFL, 0);
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    while (got.size() < text.size()) {
      const ssize_t n = read(fds_[1], buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  // The line's clock stands still, so that the count shows the buffering and not how often a
  // busy machine let 5 ms pass; a full buffer may still go out in two writes when the socket
  // had room for only a part of it.
  static std::int64_t frozenNs;
    frozenNs = platform::MonotonicNs();
    platform::SetMonotonicClockForTest([]() -> std::int64_t { return frozenNs; });
  const std::uint64_t before = platform::fossil::LineWriteCalls();
  for (std::size_t at = 0; at < text.size(); at += 1000) StandardWrite(std::string_view(text).substr(at, 1000));
  WaitOutputDrained();
  platform::SetMonotonicClockForTest(nullptr);
  reader.join();
  EXPECT_TRUE(got == text) << "received " << got.size() << " of " << text.size() << " bytes";
  EXPECT_LE(platform::fossil::LineWriteCalls() - before, 2 * (text.size() / 4096) + 2);
  const std::string last = "line " + std::to_string(std::count(text.begin(), text.end(), '\n') - 1);
  EXPECT_EQ(Row(24, 1, static_cast<int>(last.size())), last);
}

TEST_F(TextDevice, BeforeTheBindingTextGoesToTheLocalScreenAsItIs) {
  RestoreStandardChannels();
  StandardWriteLine("`F14:plain");
  EXPECT_EQ(Received(), "");
  EXPECT_EQ(Row(1, 1, 10), "`F14:plain");
  EXPECT_EQ(Cursor(), std::make_pair(1, 2));
}

}  // namespace
}  // namespace kit::testing_output
