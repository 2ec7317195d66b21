// ranode as the sysop runs it: help, errors that name what is wrong, the drop files it makes
// and the files it agrees to show.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/node.h"
#include "support/test_names.h"

namespace {

using namespace testsupport::names;

// Runs ranode with standard error thrown away: the output is standard output alone.
testsupport::RunResult RanodeStdout(const std::vector<std::string>& args) {
  // The shell drops its own standard error and then execs, so ranode inherits the redirection and
  // its exit code is the one reported. The word after the script becomes $0, the path of ranode,
  // and the arguments appended below become "$@", so one with a space in it, such as a name, stays
  // one argument without further quoting.
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null",
                                testsupport::RanodeBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::Run(argv);
}

// Splits at CRLF only: "a\r\n\r\nb" gives "a", "" and "b". A CRLF at the very end adds no empty
// entry, and a bare LF does not split, so a drop file with the wrong line ends fails the
// comparisons below.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    // A last line without CRLF is kept whole; start then lands two past the end, which ends the
    // loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST(RanodeTool, HelpGoesToStandardOutputForEveryCommand) {
  TempDir dir;
  // The help word comes last in each case, after options or a directory, so help has to win over
  // work the command could otherwise begin. Two cases name dir / "n", which the check after the
  // loop needs to be absent.
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"make", "--help"}, {"make", dir / "n", "--ansi", "--help"}, {"show", "--help"},
      {"language", "--help"}, {"language", "build-ral", "--help"}, {"board", "--help"},
      {"board", "make", "f", "--help"}, {"door", "--help"}, {"door", dir / "n", "-h"}, {"call", "--help"}};
  for (const auto& args : cases) {
    const auto run = RanodeStdout(args);
    EXPECT_EQ(run.exitCode, 0) << args[0] << " " << args.back();
    EXPECT_NE(run.output.find("usage: ranode"), std::string::npos) << args[0] << ": " << run.output;
  }
  EXPECT_FALSE(testsupport::FileExists(dir / "n")) << "help makes nothing";
}

// A command line that cannot be understood ends with exit code 2; the tests below expect 1 where
// the command line is well formed but the work cannot be done.
TEST(RanodeTool, AWrongCommandLineNamesWhatIsWrong) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"make", dir / "n", "--ansi", "--colour", "3"}, "ranode make: unknown option --colour"},
      {{"make", dir / "n", "stray"}, "ranode make: unknown option stray"},
      {{"make", dir / "n", "--name"}, "ranode make: option --name needs a value"},
      {{"board", "make", dir / "b", "--screne", "1"}, "ranode board: unknown option --screne"},
      {{"language", "make-language", "x"}, "ranode language: unknown command make-language"},
      {{"mkae", dir / "n"}, "ranode: unknown command mkae"},
      {{"door", dir / "n", "--usr", "bbs"}, "ranode door: unknown option --usr"},
      {{"call", "--mesage", "hi"}, "ranode call: unknown option --mesage"},
      {{"call", "--wait", "0"}, "ranode call: --wait takes seconds from 1 to 3600, not 0"},
      {{"call", "--wait", "5s"}, "ranode call: --wait takes seconds from 1 to 3600, not 5s"},
  };
  for (const Case& c : cases) {
    const auto run = RunRanode(c.args);
    EXPECT_EQ(run.exitCode, 2) << c.named;
    EXPECT_NE(run.output.find(c.named), std::string::npos) << run.output;
  }
}

// The scripted caller gives up on a door that says nothing, and at once on one that hangs up;
// either way it names the text it waited for.  A FIFO opened for reading and writing is a
// line that stays open and silent.
TEST(RanodeTool, CallGivesUpOnASilentDoorAndOnAHangUp) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "line").c_str(), 0600), 0);
  const std::string named = "ranode call: the door did not send \"Your choice: \"";
  // With <> the open does not wait for a writer, as a read-only open of a FIFO would, and the
  // process holds a writing end itself, so it never reads an end of file. Only the one-second wait
  // can end this call.
  const auto silent = testsupport::Run(
      {"/bin/sh", "-c", "exec \"$0\" call --wait 1 <>\"$1\"", testsupport::RanodeBinary(), dir / "line"});
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_NE(silent.output.find(named), std::string::npos) << silent.output;
  testsupport::RunOptions hungUp;
  // This text lacks the awaited prompt, and without --wait the default patience applies. The
  // message has to be the same as for the silent door.
  hungUp.input = "the door's banner, then the line closes";
  const auto closed = testsupport::Run({testsupport::RanodeBinary(), "call"}, hungUp);
  EXPECT_EQ(closed.exitCode, 1);
  EXPECT_NE(closed.output.find(named), std::string::npos) << closed.output;
}

// A door directory: the link to the door beside ranode and the display files beside it, a
// sysop's own display file kept and an old link pointed anew when it is made again, and what
// it must not touch named.
TEST(RanodeTool, DoorMakesADoorDirectoryAndMendsOne) {
  namespace fs = std::filesystem;
  TempDir dir;
  const std::string door = dir / "wall";
  const fs::path built = fs::path(testsupport::RanodeBinary()).parent_path();
  testsupport::MakeDirectory(door);
  // The link dangles on purpose: a check that follows links would find nothing here, yet the name
  // is taken and has to be replaced.
  fs::create_symlink("/nowhere/parlosign", door + "/parlosign");
  WriteFile(door + "/ROLV_Mnu.ANS", "the sysop's own menu");
  const auto made = RunRanode({"door", door});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  EXPECT_EQ(fs::read_symlink(door + "/parlosign"), built / "parlosign");
  EXPECT_EQ(ReadFile(door + "/ROLV_Mnu.ANS"), "the sysop's own menu");
  // ROLV_Mnu.ANS is left out because the sysop's version was kept; these five were absent and must
  // equal the files beside ranode byte for byte.
  for (const char* name : {"ROLV_Mnu.ASC", "ROLV_Mnu.AVT", "Goodbye.ANS", "Goodbye.ASC", "Goodbye.AVT"}) {
    EXPECT_EQ(ReadFile(door + "/" + name), ReadFile(built / name)) << name;
  }
  // Mode 0750 exactly: the owner has full use, the group may read and enter, others get nothing.
  // The mask leaves set-id and sticky bits out of the comparison.
  EXPECT_EQ(fs::status(door).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

  struct Case { std::vector<std::string> args; std::string named; };
  const std::string file = dir / "file";
  testsupport::MakeDirectory(file);
  WriteFile(file + "/parlosign", "a program of the sysop's");
  const std::vector<Case> refused = {
      {{"door", file}, file + "/parlosign exists and is not a symbolic link"},
      {{"door", dir / "other", "--user", "no-such-user-here"}, "no user named no-such-user-here"},
  };
  for (const Case& c : refused) {
    const auto run = RunRanode(c.args);
    EXPECT_EQ(run.exitCode, 1) << c.named;
    EXPECT_NE(run.output.find("ranode door: " + c.named), std::string::npos) << run.output;
  }
  // The exit code alone would not show that the refused command left the file as it was.
  EXPECT_EQ(ReadFile(file + "/parlosign"), "a program of the sysop's");
}

// Both files come from one make, so the same caller must be found in each. DORINFO1.DEF splits a
// name at the first space, so "Jane Q Doe" becomes "Jane" and "Q Doe", while EXITINFO.BBS is shown
// with the name whole.
TEST(RanodeTool, DorInfoAgreesWithExitInfo) {
  TempDir dir;
  ASSERT_EQ(RunRanode({"make", dir.path(), "--name", "Jane Q Doe", "--location", "Sofia",
                       "--minutes-left", "42", "--security", "77", "--sysop", "Ann Smith",
                       "--speed", "2400", "--com", "2", "--avatar"})
                .exitCode,
            0);
  // The order of the lines is part of the check: security 77 comes before the 42 minutes, although
  // the options were given the other way round.
  const std::vector<std::string> expected = {
      "TEST BBS", "Ann", "Smith", "COM2", "2400 BAUD,N,8,1", "0", "Jane", "Q Doe", "Sofia", "2",
      "77", "42", "-1"};
  EXPECT_EQ(Lines(ReadFile(dir / "DORINFO1.DEF")), expected);
  const std::string shown = RunRanode({"show", dir / "EXITINFO.BBS"}).output;
  // Labels are padded to 19 columns, so these texts also fix the layout of show's output.
  for (const char* field : {"location           Sofia", "minutesLeft        42",
                            "securityLevel      77", "callerName         Jane Q Doe"}) {
    EXPECT_NE(shown.find(field), std::string::npos) << field << "\n" << shown;
  }
}

TEST(RanodeTool, Door32IsWrittenAloneAndShown) {
  TempDir dir;
  ASSERT_EQ(RunRanode({"make", dir / "node", "--door32", "--name", "Jane Doe", "--handle", "jd",
                       "--speed", "38400", "--comm-handle", "7", "--ansi", "--node", "3"})
                .exitCode,
            0);
  // The BBS name, the security of 100 and the 60 minutes are not among the options: they are the
  // values make fills in by itself.
  const std::vector<std::string> expected = {"2", "7", "38400", "TEST BBS", "1", "Jane Doe",
                                             "jd", "100", "60", "1", "3"};
  EXPECT_EQ(Lines(ReadFile(dir / "node/DOOR32.SYS")), expected);
  // A plain make writes CONFIG.RA, so its absence shows that --door32 replaces the usual set of
  // files instead of adding to it.
  EXPECT_FALSE(testsupport::FileExists(dir / "node/CONFIG.RA"));
  const auto shown = RunRanode({"show", dir / "node/DOOR32.SYS"});
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_NE(shown.output.find("realName           Jane Doe"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("node               3"), std::string::npos) << shown.output;
}

TEST(RanodeTool, ShowRefusesWhatIsNoDropFileItKnows) {
  TempDir dir;
  ASSERT_EQ(RunRanode({"make", dir.path()}).exitCode, 0);
  testsupport::MakeDirectory(dir / "short");
  // The right name with only 100 bytes: show has to look at more than the name. It has its own
  // directory so that the good EXITINFO.BBS stays in place.
  WriteFile(dir / "short/EXITINFO.BBS", std::string(100, 'x'));
  // One line ended by CRLF counts as 1, not 2, in the message expected below.
  WriteFile(dir / "DOOR32.SYS", "2\r\n");
  struct Case {
    std::string file;
    std::string said;
  };
  const std::vector<Case> cases = {
      {dir / "CONFIG.RA", "is not a drop file ranode knows"},
      {dir / "short/EXITINFO.BBS", "is not a drop file ranode knows"},
      {dir / "DOOR32.SYS", "is a damaged DOOR32.SYS: it has 1 lines, not 11"},
      {dir / "missing", "cannot open"},
  };
  for (const Case& c : cases) {
    const auto run = RunRanode({"show", c.file});
    EXPECT_EQ(run.exitCode, 1) << c.file;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
  }
  // A good file from the same directory is accepted, so the refusals above come from the files
  // themselves and not from a show that always fails.
  EXPECT_EQ(RunRanode({"show", dir / "DORINFO1.DEF"}).exitCode, 0);
}

}  // namespace
