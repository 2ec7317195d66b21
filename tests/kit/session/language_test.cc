/*
 * Checks how a caller's language is loaded, how its prompts are read and how dates are written.
 * The loading tests write LANGUAGE.RA and prompt files into a temporary directory, set the
 * caller's language number in the global session, call LoadLanguage and compare the prompts, the
 * language record and the number handed back. Files and settings have to be in place before the
 * load, and the fixture closes the global language afterwards. Recorded delays, screen memory and
 * the log show what the sysop was told.
 */
#include "kit/session/language.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/session/bbs_files.h"
#include "kit/session/bbs_bytes.h"
#include "kit/util/text.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/wait.h"
#include "support/node.h"
#include "support/test_names.h"

namespace kit {
namespace {

using testfiles::Language;
using testfiles::LanguageRaBytes;
using testfiles::Prompt;
using testfiles::RalBytes;
using namespace testsupport::names;

// The pauses the door asked for, in milliseconds, in place of sleeping through them.
std::vector<unsigned> delays;
void RecordDelay(unsigned milliseconds) { delays.push_back(milliseconds); }

// Gives a test its own start and system directories, the two places searched for LANGUAGE.RA, and
// sends the log there as well.
class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delays.clear();
    platform::SetDelayStandInForTest(RecordDelay);
    testsupport::MakeDirectory(dir / "start");
    testsupport::MakeDirectory(dir / "sys");
    session.StartDir = WithBackslash(dir / "start");
    session.BbsSystemDir = WithBackslash(dir / "sys");
    session.config.Set(ConfigRecord::logFileName, dir / "ra.log");
  }
  // The language is closed here because dir, a member, is destroyed only after TearDown.
  void TearDown() override {
    CloseLanguage();
    platform::SetDelayStandInForTest(nullptr);
  }

  void SetLanguageNumber(std::uint8_t n) { session.exitInfo.Set(ExitInfoRecord::languageNumber, n); }
  std::uint8_t LanguageNumber() const { return session.exitInfo.Get(ExitInfoRecord::languageNumber); }
  std::string LanguageName() const { return language.record.Get(LanguageRecord::name).Str(); }

  // Loads language 1 of a LANGUAGE.RA that names a prompt file with these bytes.
  void LoadRal(const std::string& ral) {
    WriteFile(dir / "test.ral", ral);
    WriteFile(dir / "start/LANGUAGE.RA", LanguageRaBytes({{"English", dir / "test.ral", ""}}));
    SetLanguageNumber(1);
    LoadLanguage();
    // A failure leaves only LoadRal, and the calling test runs on. With a count of 0 its prompts
    // would be the defaults.
    ASSERT_GT(language.PromptCount, 0);
  }

  testsupport::TempDir dir{testsupport::ShortPaths{}};
};

class LanguagePrompts : public LanguageTest {};
class LanguageLoad : public LanguageTest {};
class LanguageDates : public LanguageTest {};

// Entries placed beyond position 255, where the stored starts differ from the positions.
std::string MixedPrompts() {
  // An entry is a number with its colour and text, and the highest number, 99, becomes the count.
  // Strings built with a length keep zero bytes at which a plain literal would end, and "\xFF" "B"
  // is split because the hex escape would take the B as another digit.
  return RalBytes({
                      {1, {14, "Y Yes"}},
                      {2, {14, "N No\xFF"}},
                      {37, {0, "ab" + std::string(256, 'x')}},  // 258 characters: length 2
                      {40, {0, ""}},
                      {64, {0, std::string("\0\xFF\0", 3)}},
                      {65, {12, ""}},
                      {66, {0, std::string("Own text\0\0", 10)}},
                      {67, {9, "NoSpace\xFF"}},
                      {68, {0, "A\xFF" "B\xFF"}},
                      {98, {11, std::string("\xFF\0", 2)}},
                      {99, {0, "The last prompt runs to the end"}},
                  },
                  300);
}

// Trailing bytes 0 and 255 are dropped; if neither text nor colour is left, the default is used.
// Prompt 64 holds 0, 255, 0 with colour 0 and so shows the default, while prompt 98 holds 255, 0
// with colour 11 and shows the code alone.
TEST_F(LanguagePrompts, TextsColourCodesAndDefaults) {
  LoadRal(MixedPrompts());
  EXPECT_EQ(language.PromptCount, 99);
  struct Case { std::uint16_t number; std::string text; };
  for (const Case& c : {
           Case{0, ""},
           Case{1, "`A14:Y Yes"},
           Case{2, "N `A14:No"},      // a byte 255 puts the colour after the first space
           Case{3, ""},               // empty entry, no default
           Case{37, "ab"},
           Case{40, "minutes"},       // empty entry: the default
           Case{64, "Sorry, daily time limit exceeded -- call back tomorrow."},
           Case{65, "`A12:"},         // the colour alone takes no default
           Case{66, "Own text"},
           Case{67, "`A9:NoSpace"},   // a byte 255 but no space: in front
           Case{68, "A\xFF" "B"},     // only trailing 255s go
           Case{98, "`A11:"},
           Case{99, "The last prompt runs to the end"},
           Case{100, "doesn't wish to be disturbed."},  // beyond the count: the default
           Case{117, "ON "},
           Case{500, ""},
       }) {
    EXPECT_EQ(PromptText(c.number), c.text) << c.number;
  }
  // The file's prompt 1 has the same words in colour 14, so the missing code shows that this text
  // is the default.
  CloseLanguage();
  EXPECT_EQ(language.PromptCount, 0);
  EXPECT_EQ(PromptText(1), "Y Yes");
}

// Without codes, a colour no longer counts as content: prompts 65 and 98 have nothing else and now
// take their defaults.
TEST_F(LanguagePrompts, WithoutColourCodes) {
  languageSettings.ColourPrompts = false;
  LoadRal(MixedPrompts());
  EXPECT_EQ(PromptText(1), "Y Yes");
  EXPECT_EQ(PromptText(2), "N No");
  EXPECT_EQ(PromptText(65), "WARNING -- Time remaining:");
  EXPECT_EQ(PromptText(98), "Choose a user (enter the line number): ");
}

TEST_F(LanguagePrompts, FailedReadGivesEmptyTextForThatCallOnly) {
  std::string ral = RalBytes({{1, {0, "First"}}, {40, {0, "Own minutes"}}, {41, {0, "x"}}});
  // The file opens with the count as a word, and the start of prompt n is the word at byte 2 * n,
  // here 80.
  testfiles::PutWord(ral, 2 * 40, 0xFF00);  // prompt 40 starts far beyond the end
  LoadRal(ral);
  EXPECT_EQ(PromptText(40), "");  // not the default "minutes"
  EXPECT_EQ(PromptText(1), "First");
  EXPECT_EQ(PromptText(41), "x");

  testfiles::PutWord(ral, 0, 60000);  // a count far beyond the index
  CloseLanguage();
  LoadRal(ral);
  // 651 lies within the claimed count of 60000, so it is looked up in the file instead of among
  // the defaults.
  EXPECT_EQ(PromptText(651), "");  // its index cannot be read
  EXPECT_EQ(PromptText(1), "First");
}

TEST_F(LanguagePrompts, BuiltInDefaults) {
  int count = 0;
  // The counter is wider than 16 bits because a std::uint16_t would wrap from 65535 to 0 and the
  // loop would not end.
  for (unsigned n = 0; n <= 65535; ++n) count += !DefaultPrompt(static_cast<std::uint16_t>(n)).empty();
  EXPECT_EQ(count, 87);
  EXPECT_EQ(PromptText(169), "Name                         Line   BaudRate   Status     Location");
  EXPECT_EQ(PromptText(274), "Delete ending   at line #");
  EXPECT_EQ(PromptText(307), "To      :");
  EXPECT_EQ(PromptText(322), "From    :");
  EXPECT_EQ(PromptText(480), "DD-Mmm-YY");
  EXPECT_EQ(PromptText(72), "");
}

// Number 0 is replaced by 1, also in the caller's record. The start directory has no LANGUAGE.RA,
// so the one in the system directory is read.
TEST_F(LanguageLoad, NumberZeroTakesLanguageOneFromTheSystemDirectory) {
  WriteFile(dir / "en.ral", RalBytes({{1, {0, "Yes in English"}}}));
  WriteFile(dir / "sys/LANGUAGE.RA", LanguageRaBytes({{"English", dir / "en.ral", dir / "text"},
                                                      {"Deutsch", dir / "de.ral", ""}}));
  SetLanguageNumber(0);
  LoadLanguage();
  EXPECT_EQ(LanguageNumber(), 1);
  EXPECT_EQ(LanguageName(), "English");
  EXPECT_EQ(language.record.Get(LanguageRecord::textPath).Str(), dir / "text");
  EXPECT_EQ(PromptText(1), "Yes in English");
}

// Both records of the system file are named Other, so reading the wrong file would show whichever
// number was used. The mixed-case file name must be found too.
TEST_F(LanguageLoad, StartDirectoryWinsAndTheCallersLanguageIsUsed) {
  WriteFile(dir / "de.ral", RalBytes({{1, {0, "J Ja"}}}));
  WriteFile(dir / "start/Language.ra", LanguageRaBytes({{"English", "", ""}, {"Deutsch", dir / "de.ral", ""}}));
  WriteFile(dir / "sys/LANGUAGE.RA", LanguageRaBytes({{"Other", "", ""}, {"Other", "", ""}}));
  SetLanguageNumber(2);
  LoadLanguage();
  EXPECT_EQ(LanguageNumber(), 2);
  EXPECT_EQ(LanguageName(), "Deutsch");
  EXPECT_EQ(PromptText(1), "J Ja");
}

// An empty prompt file name is no failure: the language keeps its number and name, and no fallback
// starts.
TEST_F(LanguageLoad, LanguageWithoutPromptFileRunsOnDefaults) {
  WriteFile(dir / "start/LANGUAGE.RA", LanguageRaBytes({{"Plain", "", ""}}));
  SetLanguageNumber(1);
  LoadLanguage();
  EXPECT_EQ(LanguageNumber(), 1);
  EXPECT_EQ(LanguageName(), "Plain");
  EXPECT_EQ(language.PromptCount, 0);
  EXPECT_EQ(PromptText(1), "Y Yes");
}

// In the order they are shown; the second ends in a space because the fallback file setting
// follows it.
constexpr char kFirstMessage[] = "Unable to use requested .RAL file. Trying language 1.";
constexpr char kSecondMessage[] = "Unable to use language 1. Trying ";
constexpr char kWarning[] = "WARNING: Unable to open any .RAL file. Some text may be suppressed!";

// The local screen's characters, row by row, after clearing it.
class LocalScreenCapture {
 public:
  // The window is set to the full screen first, since clearing only affects the window and text
  // from an earlier case could stay outside it. Create the capture before calling LoadLanguage.
  LocalScreenCapture() {
    platform::console::SetWindow(1, 1, platform::kScreenColumns, platform::kScreenRows);
    platform::console::ClearWindow();
  }
  std::string Shown() const {
    std::string text;
    // A line break before each row means that a message is found only if it stands on a single
    // row.
    for (std::size_t i = 0; i < platform::ScreenMemory().size(); ++i) {
      if (i % platform::kScreenColumns == 0) text += '\n';
      text += static_cast<char>(platform::ScreenMemory()[i].character);
    }
    return text;
  }
};

// The chain runs from the requested language to language 1, then the fallback file, then the
// built-in prompts. When language 1 steps in, the caller's number stays as it was, 2 or 5; once
// the fallback file is tried, it becomes 0.
TEST_F(LanguageLoad, FallbackChainWithItsMessages) {
  WriteFile(dir / "en.ral", RalBytes({{1, {0, "English"}}}));
  WriteFile(dir / "fallback.ral", RalBytes({{1, {0, "Fallback"}}}));
  const std::string twoLanguages =
      LanguageRaBytes({{"English", dir / "en.ral", ""}, {"Missing", dir / "missing.ral", ""}});
  struct Case {
    const char* what;
    std::string languages;   // LANGUAGE.RA, "" for none
    std::uint8_t number;
    std::string fallback;    // the FallbackLanguageFile setting
    const char* name;        // of the language in use
    std::uint8_t handedBack; // the caller's language number afterwards
    const char* prompt1;
    int messages;            // how many of the three were shown
  };
  const std::string missing = dir / "none.ral";
  for (const Case& c : {
           Case{"prompt file does not open", twoLanguages, 2, missing, "English", 2, "English", 1},
           Case{"no such record", twoLanguages, 5, missing, "English", 5, "English", 1},
           Case{"the fallback file", LanguageRaBytes({{"Missing", dir / "missing.ral", ""}}), 1,
                "  " + (dir / "fallback.ral") + " ", "Default", 0, "Fallback", 2},
           Case{"nothing at all", "", 1, missing, "Default", 0, "Y Yes", 3},
       }) {
    SCOPED_TRACE(c.what);
    // The cases share one directory, so the language, LANGUAGE.RA and log of the previous one must
    // go first. On the first pass there is nothing to remove, which is no error.
    CloseLanguage();
    std::filesystem::remove(dir / "start/LANGUAGE.RA");
    std::filesystem::remove(dir / "RA.LOG");
    if (!c.languages.empty()) WriteFile(dir / "start/LANGUAGE.RA", c.languages);
    languageSettings.FallbackLanguageFile = c.fallback;
    SetLanguageNumber(c.number);
    LocalScreenCapture screen;
    delays.clear();
    LoadLanguage();
    const std::string shown = screen.Shown();
    // A second for the sysop to read the first message, and another for the warning.
    const std::vector<unsigned> pauses(c.messages >= 3 ? 2 : 1, 1000);
    EXPECT_EQ(delays, pauses);
    EXPECT_EQ(LanguageName(), c.name);
    EXPECT_EQ(LanguageNumber(), c.handedBack);
    EXPECT_EQ(PromptText(1), c.prompt1);
    if (c.handedBack == 0) {
      EXPECT_EQ(language.record.Get(LanguageRecord::promptFile).Str(), Trim(c.fallback));
    }

    const std::size_t first = shown.find(kFirstMessage);
    // The message shows the setting untrimmed, so the case with blanks around the path must find
    // them on the screen.
    const std::size_t second = shown.find(kSecondMessage + c.fallback);
    const std::size_t warning = shown.find(kWarning);
    EXPECT_NE(first, std::string::npos) << shown;
    EXPECT_EQ(second != std::string::npos, c.messages >= 2) << shown;
    EXPECT_EQ(warning != std::string::npos, c.messages >= 3) << shown;
    if (c.messages >= 2) {
      EXPECT_LT(first, second);
    }
    if (c.messages >= 3) {
      EXPECT_LT(second, warning);
    }

    const std::string log = ReadFile(dir / "RA.LOG");  // the log name is used upper-cased
    if (c.messages < 3) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_TRUE(log.starts_with("> ")) << log;
      EXPECT_TRUE(log.ends_with(std::string(" ") + kWarning + "\r\n")) << log;
      EXPECT_EQ(log.find('\n'), log.size() - 1);
    }
  }
}

TEST_F(LanguageLoad, WithoutWarningsNothingIsShownOrLogged) {
  languageSettings.ShowLanguageWarnings = false;
  SetLanguageNumber(1);
  LocalScreenCapture screen;
  LoadLanguage();
  const std::string shown = screen.Shown();
  EXPECT_EQ(delays, std::vector<unsigned>{}) << "no pause for a message nobody sees";
  EXPECT_EQ(LanguageNumber(), 0);
  EXPECT_EQ(shown.find("Unable"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(kWarning), std::string::npos) << shown;
  EXPECT_FALSE(testsupport::FileExists(dir / "RA.LOG"));
}

TEST_F(LanguageLoad, PromptFileWithoutCountIsARunTimeError) {
  // One byte is too short for the two-byte count. The file does open, so no fallback is tried and
  // the read error ends the program.
  WriteFile(dir / "short.ral", "\x01");
  WriteFile(dir / "start/LANGUAGE.RA", LanguageRaBytes({{"English", dir / "short.ral", ""}}));
  SetLanguageNumber(1);
  try {
    LoadLanguage();
    ADD_FAILURE() << "no run-time error";
  } catch (const platform::ProgramEnd& end) {
    EXPECT_EQ(end.exitCode, platform::dos_error::kDiskRead);
  }
}

// Input is month-day-year. Results are nine characters wide, so styles 1 to 3 and "Invalid" are
// padded with blanks. Only the first eight input characters count, and style 0 looks up the style
// in the caller's record.
TEST_F(LanguageDates, StylesAndInvalidDates) {
  struct Case { const char* date; int style; std::uint8_t callerStyle; const char* text; };
  for (const Case& c : {
           Case{"12-24-94", 1, 0, "24-12-94 "},
           Case{"12-24-94", 2, 0, "12-24-94 "},
           Case{"12-24-94", 3, 0, "94-12-24 "},
           Case{"12-24-94", 4, 0, "24-Dec-94"},
           Case{"12-24-94", 0, 1, "24-12-94 "},   // the caller's own style
           Case{"12-24-94", 0, 0, "24-Dec-94"},   // a caller's style 0 or above 4 counts as 4
           Case{"12-24-94", 0, 7, "24-Dec-94"},
           Case{"01-02-03 and more", 2, 0, "01-02-03 "},
           Case{"12/24/94", 3, 0, "94-12-24 "},   // the input's separators are not looked at,
           Case{"12/24/94", 4, 0, "24/Dec/94"},   // but style 4 keeps them
           Case{"00-24-94", 2, 0, "Invalid  "},
           Case{"12-32-94", 2, 0, "Invalid  "},
           Case{"12-00-94", 2, 0, "Invalid  "},
           Case{"12-24--1", 2, 0, "Invalid  "},   // -1 is 255 in 8 bits
       }) {
    session.exitInfo.Set(ExitInfoRecord::dateFormat, c.callerStyle);
    EXPECT_EQ(DateInUserFormat(c.date, c.style), c.text) << c.date << " style " << c.style;
  }
  for (int style = 0; style <= 4; ++style) EXPECT_EQ(DateInUserFormat("13-01-94", style), "Invalid  ");
}

// Prompt 395 is December's name. No other entry is filled, so November keeps its built-in one.
TEST_F(LanguageDates, MonthNamesComeFromThePromptFile) {
  LoadRal(RalBytes({{395, {0, "Dez"}}}));
  EXPECT_EQ(DateInUserFormat("12-24-94", 4), "24-Dez-94");
  EXPECT_EQ(DateInUserFormat("11-24-94", 4), "24-Nov-94");
}

}  // namespace
}  // namespace kit
