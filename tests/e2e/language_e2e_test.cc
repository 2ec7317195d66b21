// The caller's language through the real door and ranode's language files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/node.h"
#include "support/test_names.h"

namespace {

using namespace testsupport::names;

constexpr char kWarning[] = "WARNING: Unable to open any .RAL file. Some text may be suppressed!";

// ASSERT_EQ returns from the function it stands in, so a failed ranode run is reported here but
// the calling test goes on.
void Ranode(const std::vector<std::string>& args) {
  const testsupport::RunResult r = testsupport::RunRanode(args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
}

std::uint8_t LanguageHandedBack(const Node& node) {
  const std::string info = ReadFile(node / "EXITINFO.BBS");
  // A record too short to hold byte 1156 gives 0xFF, which no test here expects, so a truncated
  // EXITINFO.BBS cannot pass for language 0.
  return info.size() > 1156 ? static_cast<std::uint8_t>(info[1156]) : 0xFF;
}

TEST(LanguageDoor, NumberZeroComesBackAsOne) {
  Node node{testsupport::ShortPaths{}};  // LANGUAGE.RA holds the prompt file's path in 60 characters
  testsupport::MakeNode(node, {"--language", "0"});
  WriteFile(node / "prompts.txt", "1 14 J Ja\n");
  Ranode({"language", "build-ral", node / "prompts.txt", node / "DEUTSCH.RAL"});
  Ranode({"language", "make-languages", node / "LANGUAGE.RA", "Deutsch," + node / "DEUTSCH.RAL"});
  const DoorRun run = RunNodeDoor(node, {"BULL"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(LanguageHandedBack(node), 1);
  EXPECT_EQ(testsupport::KitLogLines(ReadFile(node / "RA.LOG")), "");
}

TEST(LanguageDoor, NoUsableLanguageRunsOnTheDefaults) {
  struct Case {
    const char* what;
    const char* languages;  // LANGUAGE.RA's records for make-languages, or nullptr for none
    bool englishRal;        // an ENGLISH.RAL in the node's directory
  };
  for (const Case& c : {Case{"no LANGUAGE.RA", nullptr, false},
                        Case{"a prompt file that does not open", "English,missing.ral", false},
                        Case{"the fallback file", nullptr, true}}) {
    SCOPED_TRACE(c.what);
    Node node;
    // The caller asks for language 2 and the node starts without language files, so each case has
    // just the files it makes below. Even when the fallback opens, the number handed back is 0.
    testsupport::MakeNode(node, {"--language", "2", "--no-language"});
    if (c.languages) Ranode({"language", "make-languages", node / "LANGUAGE.RA", c.languages});
    if (c.englishRal) {
      WriteFile(node / "list.txt", "1 0 Y Yes\n");
      Ranode({"language", "build-ral", node / "list.txt", node / "english.ral"});
    }
    const DoorRun run = RunNodeDoor(node, {"BULL"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(LanguageHandedBack(node), 0);
    // The messages on the local screen are cleared at the end of start-up; the in-process
    // tests show them.  The last one is also logged.
    const std::string log = testsupport::KitLogLines(ReadFile(node / "RA.LOG"));
    if (c.englishRal) {
      EXPECT_EQ(log, "");
    } else {
      // The time stamp in between changes from run to run, so only the two ends of the log are
      // compared.
      EXPECT_TRUE(log.starts_with("> ")) << log;
      EXPECT_TRUE(log.ends_with(std::string(" RA01 ") + kWarning + "\r\n")) << log;
    }
  }
}

// A prompt list goes into a .RAL and comes back out unchanged; the file is laid out as the
// door reads it.
TEST(LanguageTool, PromptFileRoundTrip) {
  testsupport::TempDir dir;
  // The first line is list-ral's own and gives the highest prompt number, not the five prompts
  // listed. The input below has another comment in its place.
  const std::string list =
      "# 330 prompts\n"
      "1 14 Y Yes\n"
      "2 14 N No\\xFF\n"
      "117 0 ON\\x20\n"
      "300 7 C:\\\\RA \\xFE box\n"
      "330 0 the last one\n";
  WriteFile(dir / "list.txt", "# a comment\n\n" + list.substr(list.find('\n') + 1));
  Ranode({"language", "build-ral", dir / "list.txt", dir / "out.ral"});
  const testsupport::RunResult listed = testsupport::RunRanode({"language", "list-ral", dir / "out.ral"});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_EQ(listed.output, list);

  const std::string ral = ReadFile(dir / "out.ral");
  auto word = [&ral](std::size_t at) {
    return static_cast<unsigned char>(ral[at]) | (static_cast<unsigned char>(ral[at + 1]) << 8);
  };
  ASSERT_GT(ral.size(), 2u * 331);
  EXPECT_EQ(word(0), 330);
  // The table is a word for the highest number, then one word per prompt. A stored position counts
  // 255-byte blocks in its high byte: 664 is 2 * 256 + 152, so the text is at 664 - 2 = 662, the
  // first byte after the 331 words.
  const unsigned stored = word(2 * 300);
  const unsigned position = stored - stored / 256;
  // The prompt's second number, 7, is a byte before the text. The literal is split because C would
  // be read as another hex digit.
  EXPECT_EQ(ral.substr(position, 12), std::string("\x07" "C:\\RA \xFE box", 12));
  EXPECT_TRUE(ral.ends_with(std::string(1, '\0') + "the last one"));

  // In order: number zero, a second field that is no number, one too big for a byte, a number
  // given twice, half a hex escape, and a number alone.
  for (const char* bad : {"0 0 zero\n", "1 x text\n", "1 256 text\n", "1 0 a\n1 0 b\n", "1 0 \\x4\n",
                          "1\n"}) {
    WriteFile(dir / "bad.txt", bad);
    EXPECT_EQ(testsupport::RunRanode({"language", "build-ral", dir / "bad.txt", dir / "bad.ral"}).exitCode, 1)
        << bad;
  }
}

}  // namespace
