// The merged key stream over a real line: the caller on one end of a socket pair.
#include "kit/terminal/keyboard_input.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/session/bbs_files.h"
#include "kit/terminal/serial_link.h"
#include "platform/clock.h"
#include "platform/fossil.h"
#include "platform/keyboard_decode.h"
#include "platform/wait.h"
#include "support/com1_line.h"

namespace kit {
namespace {

int waitsMade = 0;
void CountWait() { ++waitsMade; }

class CallerLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::OpenCom1SocketPair(fds_, false));
    session.KitStarted = true;
    session.LocalMode = false;
    keyboard.MultitaskerPresent = true;
    SetFossilPort(0);
    OpenFossil();
  }
  void TearDown() override {
    platform::SetWaitStandInForTest(nullptr);
    CloseFossil();
    SetFossilPort(kNoFossilPort);
    platform::fossil::ResetForTest();
    testsupport::CloseCom1SocketPair(fds_);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string Read(std::size_t codes) {
    std::string got;
    while (got.size() < codes) got += static_cast<char>(ReadKeyWait());
    return got;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(CallerLine, BytesBecomeKeyCodes) {
  struct Case { std::string sent; std::string codes; };
  const Case cases[] = {
      {"a", "a"},
      {"\x1b[A", std::string("\0\x48", 2)},
      {"\x1b[B", std::string("\0\x50", 2)},
      {"\x1b[C", std::string("\0\x4D", 2)},
      {"\x1b[D", std::string("\0\x4B", 2)},
      {"\x1b[H", std::string("\0\x47", 2)},
      {"\x1b[K", std::string("\0\x4F", 2)},
      {"\x1bx", "\x1bx"},
      {"\x1b", "\x1b"},  // nothing follows within the escape wait
      {"\x01", std::string("\0\x73", 2)},
      {"\x03", std::string("\0\x51", 2)},
      {"\x06", std::string("\0\x74", 2)},
      {"\x07", std::string("\0\x53", 2)},
      {"\x12", std::string("\0\x49", 2)},
      {"\x16", std::string("\0\x52", 2)},
      {"\x7f", "\b"},  // the Backspace of today's terminals
      {std::string("\0\x41", 2), std::string("\0\x41", 2)},
      {"\r", "\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.sent));
    Send(c.sent);
    EXPECT_EQ(Read(c.codes.size()), c.codes);
    EXPECT_FALSE(keyboard.LastKeyLocal);
  }
}

// CTerm-type terminals send 127 for Delete and 8 for Backspace; every other terminal's 127 is
// its Backspace.
TEST_F(CallerLine, DelIsDeleteOnlyForTerminalsThatSendItSo) {
  for (const bool cterm : {false, true}) {
    SCOPED_TRACE(cterm);
    keyboard.DelIsDelete = cterm;
    Send("\x7f\b");
    EXPECT_EQ(Read(cterm ? 3 : 2), cterm ? std::string("\0\x53\b", 3) : std::string("\b\b"));
  }
}

// The keys of xterm-like terminals (PuTTY, telnet and ssh in a Linux terminal, tmux, rxvt)
// reach the door as the sysop's own keys do.
TEST_F(CallerLine, TerminalKeysGiveTheCodesOfTheLocalKeys) {
  struct Case { std::string sent; std::string_view localKey; };
  const Case cases[] = {
      {"\x1b[1~", "KEY_HOME"},  {"\x1b[4~", "KEY_END"},   {"\x1b[3~", "KEY_DC"},
      {"\x1b[2~", "KEY_IC"},    {"\x1b[5~", "KEY_PPAGE"}, {"\x1b[6~", "KEY_NPAGE"},
      {"\x1b[7~", "KEY_HOME"},  {"\x1b[8~", "KEY_END"},   {"\x1b[F", "KEY_END"},
      {"\x1b[H", "KEY_HOME"},   {"\x1bOH", "KEY_HOME"},   {"\x1bOF", "KEY_END"},
      {"\x1bOA", "KEY_UP"},     {"\x1bOB", "KEY_DOWN"},   {"\x1bOC", "KEY_RIGHT"},
      {"\x1bOD", "KEY_LEFT"},   {"\x1b[1;5C", "kRIT5"},   {"\x1b[1;5D", "kLFT5"},
      {"\x1b[1;5A", "kUP5"},    {"\x1b[3;5~", "kDC5"},    {"\x1b[1;3D", "kLFT3"},
      {"\x1b[1;2C", "KEY_RIGHT"},  // Shift: the plain key, as on the PC
      {"\x1bOd", "kLFT5"},      {"\x1bOc", "kRIT5"},      // rxvt's Ctrl-arrows
      // CTerm's editing keys, Shift-Tab, keypad 5
      {"\x1b[@", "KEY_IC"},     {"\x1b[V", "KEY_PPAGE"},  {"\x1b[U", "KEY_NPAGE"},
      {"\x1b[Z", "KEY_BTAB"},   {"\x1b[G", "KEY_B2"},     {"\x1b[E", "KEY_B2"},
      // the function keys: SS3 and VT220 numbers, the Linux console's, with modifiers
      {"\x1bOP", "KEY_F(1)"},   {"\x1bOQ", "KEY_F(2)"},   {"\x1bOR", "KEY_F(3)"},
      {"\x1bOS", "KEY_F(4)"},   {"\x1b[11~", "KEY_F(1)"}, {"\x1b[12~", "KEY_F(2)"},
      {"\x1b[13~", "KEY_F(3)"}, {"\x1b[14~", "KEY_F(4)"}, {"\x1b[15~", "KEY_F(5)"},
      {"\x1b[17~", "KEY_F(6)"}, {"\x1b[18~", "KEY_F(7)"}, {"\x1b[19~", "KEY_F(8)"},
      {"\x1b[20~", "KEY_F(9)"}, {"\x1b[21~", "KEY_F(10)"}, {"\x1b[23~", "KEY_F(11)"},
      {"\x1b[24~", "KEY_F(12)"}, {"\x1b[[A", "KEY_F(1)"},  {"\x1b[[E", "KEY_F(5)"},
      {"\x1b[15;2~", "KEY_F(17)"}, {"\x1b[24;5~", "KEY_F(36)"}, {"\x1b[11;3~", "KEY_F(49)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.sent));
    const platform::keyboard::BiosKey local = platform::keyboard::DecodeNamedKey(c.localKey);
    ASSERT_EQ(local.count, 2);
    Send(c.sent + "x");  // the key after it arrives whole
    EXPECT_EQ(Read(3), std::string(reinterpret_cast<const char*>(local.codes.data()), 2) + "x");
  }
}

// A sequence the door has no key for, or one broken off, costs no key that follows it, and
// the key comes at once: the door does not sleep on bytes that its driver holds already.
TEST_F(CallerLine, UnknownAndBrokenSequencesKeepTheKeysAfterThem) {
  struct Case { std::string sent; std::string codes; };
  const Case cases[] = {
      {"\x1b[99~a", "a"},           // no such key
      {"\x1b[?62;22ca", "a"},       // a terminal's late answers: attributes, cursor position
      {"\x1b[=67;84;101;114;109;1.316ca", "a"},
      {"\x1b[12;40Ra", "a"},
      {"\x1b[~a", "a"},             // no parameters, no key
      {"\x1b[qa", "a"},
      {"\x1b[1 qa", "a"},           // an intermediate byte
      {"\x1bOxa", "a"},             // an SS3 letter with no key
      {"\x1b[1;5;7Ca", "a"},        // too many numbers
      {"\x1b[9~a", "a"},            // no such key
      {"\x1b[1;5\ra", "\ra"},       // broken off by Enter
      {"\x1b[" + std::string(40, '1') + "~a", "a"},  // however long, dropped whole
      {"\x1bO1", "\x1bO1"},          // ESC "O" and no letter: as it came
      {"\x1bO\x1b[A", std::string("\x1bO\0\x48", 4)},
      {"\x1b[1\x1b[Ba", std::string("\0\x50", 2) + "a"},
  };
  platform::SetWaitStandInForTest(CountWait);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.sent));
    waitsMade = 0;
    Send(c.sent);
    EXPECT_EQ(Read(c.codes.size()), c.codes);
    EXPECT_EQ(waitsMade, 0);
    EXPECT_FALSE(KeyAvailable());
  }
}

TEST_F(CallerLine, LocalKeysFirstButACallersPairStaysTogether) {
  keyboard.LocalKeyBuffer = "ab";
  Send("\x1b[A");
  EXPECT_EQ(ReadKeyWait(), 'a');
  EXPECT_TRUE(keyboard.LastKeyLocal);
  EXPECT_EQ(ReadKeyWait(), 'b');
  EXPECT_EQ(ReadKeyWait(), 0);
  EXPECT_FALSE(keyboard.LastKeyLocal);
  // A local key arriving between the 0 and the scan code waits for the scan code.
  keyboard.LocalKeyBuffer = "x";
  EXPECT_EQ(ReadKeyWait(), 0x48);
  EXPECT_EQ(ReadKeyWait(), 'x');
  EXPECT_TRUE(keyboard.LastKeyLocal);
}

TEST_F(CallerLine, CarrierGoesWithTheCallersSide) {
  Send("z");
  EXPECT_TRUE(CarrierPresent());
  EXPECT_EQ(ReadKeyWait(), 'z');
  close(fds_[1]);
  fds_[1] = -1;
  bool lost = false;
  for (int i = 0; i < 100 && !lost; ++i) {
    lost = !CarrierPresent();
    if (!lost) ReleaseTimeSlice();
  }
  EXPECT_TRUE(lost);
}

TEST_F(CallerLine, WaitForKeyInSkipsOtherKeysAndWholeExtendedKeys) {
  Send("q\x1b[Ay\r");
  EXPECT_EQ(WaitForKeyIn("\r"), '\r');
  Send("\x1b[Bn");
  EXPECT_EQ(WaitForKeyIn(std::string("\0n", 2)), 0);
  EXPECT_EQ(ReadKeyWait(), 'n');
}

struct FakeTicks {
  static inline std::uint32_t now = 0;
  static std::uint32_t Next() {
    const std::uint32_t t = now;
    now = (now + 1) % platform::kTicksPerDay;
    return t;
  }
};

TEST(PauseMs, CountsTicksAcrossMidnight) {
  session.KitStarted = true;
  session.LocalMode = true;  // and no multitasker: the time slice is not given away
  platform::SetClockForTest(nullptr, FakeTicks::Next);
  struct Case { std::uint16_t ms; int ticks; };
  for (const Case& c : {Case{0, 0}, Case{27, 0}, Case{55, 1}, Case{1000, 18}, Case{2000, 36}}) {
    const std::uint32_t start = platform::kTicksPerDay - 10;  // just before midnight
    FakeTicks::now = start;
    PauseMs(c.ms);
    // Each read of the counter moves it on by one tick: the pause ends once its ticks passed.
    const std::uint32_t elapsed = (FakeTicks::now + platform::kTicksPerDay - start) % platform::kTicksPerDay;
    EXPECT_GE(elapsed, static_cast<std::uint32_t>(c.ticks)) << c.ms;
    EXPECT_LE(elapsed, static_cast<std::uint32_t>(c.ticks) + 2) << c.ms;
  }
  platform::SetClockForTest(nullptr, nullptr);
}

TEST(CallerTranslation, TablesOfBytesAndFinals) {
  EXPECT_EQ(TranslateCallerByte('x'), "x");
  EXPECT_EQ(TranslateCallerByte(1), std::string("\0\x73", 2));
  EXPECT_EQ(TranslateCursorFinal('A'), std::string("\0\x48", 2));
  EXPECT_EQ(TranslateCursorFinal('q'), "");
}

}  // namespace
}  // namespace kit
