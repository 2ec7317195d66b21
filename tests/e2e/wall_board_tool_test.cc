// ranode board: a board file made for a test reads back as the four screens a sysop sees.
#include <gtest/gtest.h>

#include "support/node.h"
#include "support/test_names.h"

namespace {

using namespace testsupport::names;

// Gives what show prints for a screen nobody filled: colour 0 and seven numbered lines, each label
// still followed by its blank.
std::string EmptyScreen(int s) {
  std::string out = "Screen " + std::to_string(s) + ", colour 0\n  Header: \n  Author: \n";
  for (int l = 1; l <= 7; ++l) out += "  " + std::to_string(l) + ": \n";
  return out;
}

TEST(WallBoardTool, MakesAndShowsTheFourScreens) {
  TempDir dir;
  const std::string file = dir / "Q-Rolv.dat";
  const auto made = RunRanode(
      {"board", "make",     file,         "--screen", "3",         "--author", "Ann",   "--colour",
       "12",    "--line",   "Hello \xFE", "--line",   "",          "--line",   "third", "--screen",
       "1",     "--author", "Bob",        "--header", "Bob said:", "--colour", "-1"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // One record: 4 screens of 7 lines at 256 bytes make 7168, four 2-byte colours 8, and eight more
  // fields of 256 bytes 2048.
  EXPECT_EQ(ReadFile(file).size(), 9224u);

  // The name differs from the file's in case alone: show must still find it, and prints the name
  // as it was given.
  const auto shown = RunRanode({"board", "show", dir / "q-rolv.DAT"});
  ASSERT_EQ(shown.exitCode, 0) << shown.output;
  std::string expected = dir / "q-rolv.DAT" + ": 1 full record\n";
  expected += "Screen 1, colour -1\n  Header: Bob said:\n  Author: Bob\n";
  for (int l = 1; l <= 7; ++l) expected += "  " + std::to_string(l) + ": \n";
  expected += EmptyScreen(2);
  // Screen 3 was given no --header, so make built one from the author.
  expected +=
      "Screen 3, colour 12\n  Header: Ann of Testville said:\n  Author: Ann\n"
      "  1: Hello \xFE\n  2: \n  3: third\n  4: \n  5: \n  6: \n  7: \n";
  expected += EmptyScreen(4);
  EXPECT_EQ(shown.output, expected);
}

TEST(WallBoardTool, RecordsAndShortPiecesForLoadTests) {
  TempDir dir;
  const std::string file = dir / "board";
  ASSERT_EQ(RunRanode({"board", "make", file, "--records", "2", "--short-piece", "100"}).exitCode,
            0);
  EXPECT_EQ(ReadFile(file).size(), 2u * 9224 + 100);
  EXPECT_NE(RunRanode({"board", "show", file}).output.find("2 full records and a short piece"),
            std::string::npos);
  // make replaces what is there: the file goes from 18548 bytes to none.
  ASSERT_EQ(RunRanode({"board", "make", file, "--records", "0"}).exitCode, 0);
  EXPECT_EQ(ReadFile(file).size(), 0u);

  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  // A file that is not there gives 1; arguments that make no sense give 2, such as an eighth line
  // for one screen.
  for (const Case& c : {Case{{"board", "show", dir / "missing"}, 1},
                        Case{{"board", "make", file, "--line", "no screen yet"}, 2},
                        Case{{"board", "make", file, "--screen", "5"}, 2},
                        Case{{"board", "make",   file, "--screen", "1", "--line", "1", "--line",
                              "2",     "--line", "3",  "--line",   "4", "--line", "5", "--line",
                              "6",     "--line", "7",  "--line",   "8"},
                             2},
                        Case{{"board"}, 2}}) {
    EXPECT_EQ(RunRanode(c.args).exitCode, c.exitCode) << c.args.back();
  }
}

}  // namespace
