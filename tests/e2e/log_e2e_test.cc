// The system log and the activity note through the real door.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/documented_exit_codes.h"
#include "support/node.h"
#include "support/test_names.h"

namespace {

using namespace testsupport::names;

// Without a prompt file anywhere the door logs its one warning: the line these tests look at.
const std::string kWarning = "WARNING: Unable to open any .RAL file. Some text may be suppressed!";

bool IsLongLine(const std::string& line, const std::string& node) {
  static const std::regex form(R"(> \d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d:\d\d:\d\d )");
  return std::regex_search(line.substr(0, 18), form) && line.substr(18) == "RA" + node + " " + kWarning + "\r\n";
}

TEST(LogDoor, WithoutTheBbsLogNameTheLogIsKivoLogInTheProgramDirectory) {
  Node node;
  testsupport::MakeNode(node, {"--node", "7", "--no-language"});
  // A CONFIG.RA that ends before the log file name leaves the door's own default in place.
  WriteFile(node / "CONFIG.RA", ReadFile(node / "CONFIG.RA").substr(0, 1117));
  const DoorRun run = RunNodeDoor(node, {"BULL"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string log = testsupport::KitLogLines(ReadFile(node / "door/KIVO.LOG"));
  // The short file is named first; the node's own lines follow.
  const std::string damaged = " is damaged: 1117 bytes, where its record has 6331";
  const std::size_t first = log.find("\r\n") + 2;
  EXPECT_NE(log.substr(0, first).find(damaged), std::string::npos) << log;
  EXPECT_TRUE(IsLongLine(log.substr(first), "07")) << log;
  EXPECT_FALSE(FileExists(node / "RA.LOG"));
}

TEST(LogDoor, NodeNumberInTheNameAndTheShortForm) {
  Node node;
  testsupport::MakeDirectory(node / "logs");
  testsupport::MakeNode(node, {"--node", "12", "--log-file", node / "logs/ra*n.log", "--no-language"});
  DoorRun run = RunNodeDoor(node, {"BULL"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string first = testsupport::KitLogLines(ReadFile(node / "logs/RA12.LOG"));
  EXPECT_TRUE(IsLongLine(first, "12")) << first;

  testsupport::MakeNode(node, {"--node", "12", "--log-file", node / "logs/ra*n.log", "--short-log", "--no-language"});
  run = RunNodeDoor(node, {"BULL"});
  const std::string both = testsupport::KitLogLines(ReadFile(node / "logs/RA12.LOG"));
  ASSERT_TRUE(both.starts_with(first));
  const std::string second = both.substr(first.size());
  EXPECT_TRUE(std::regex_match(second.substr(0, 10), std::regex(R"(> \d\d:\d\d:\d\d)"))) << second;
  EXPECT_EQ(second.substr(10), "  " + kWarning + "\r\n");
}

// A log that cannot be written is a set-up fault: the door says so on the sysop's screen and
// ends before its menu, and still hands the caller back.
TEST(LogDoor, UnwritableLogEndsTheDoorBeforeTheMenu) {
  Node node;
  testsupport::MakeNode(node, {"--log-file", node / "missing/RA.LOG"});
  const DoorRun run = RunNodeDoor(node, {"BULL"});
  EXPECT_EQ(run.exitCode, testsupport::documented_exit::kSetUp) << run.output;
  EXPECT_TRUE(testsupport::ScreenContains(run.screen, "Set-up: cannot write the log ")) << run.screen;
  EXPECT_FALSE(FileExists(node / "missing"));
  EXPECT_EQ(ReadFile(node / "EXITINFO.BBS")[1307], 5) << "handed back";
}

// The note is caught through a named pipe in its place: what the door writes there stays in
// the pipe for the test to read after the door has removed the name.
TEST(LogDoor, ActivityNoteOnMultiLineSystemsAndRemovedAtEveryEnd) {
  struct Case { const char* what; bool multiLine; bool runTimeError; const char* note; };
  for (const Case& c : {Case{"multi-line", true, false,
                             "Using a door created with KIVO v3.00\r\n"
                             "User is using Tamrick Software Parlosign v1.10\xE2\r\n"},
                        Case{"single line", false, false, ""},
                        Case{"run-time error", true, true, ""}}) {
    SCOPED_TRACE(c.what);
    Node node;
    std::vector<std::string> options;
    if (c.multiLine) options.push_back("--multi-line");
    testsupport::MakeNode(node, options);
    if (c.runTimeError) {  // USERON.BBS opens and cannot be read: before the note is written
      std::filesystem::remove(node / "USERON.BBS");
      ASSERT_EQ(symlink("/proc/self/mem", (node / "USERON.BBS").c_str()), 0);
    }
    ASSERT_EQ(mkfifo((node / "UserDoes.1").c_str(), 0666), 0);
    const int pipe = open((node / "UserDoes.1").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(pipe, 0);
    const DoorRun run = RunNodeDoor(node, {"BULL"});
    EXPECT_EQ(run.exitCode, c.runTimeError ? 100 : 0) << run.output;
    char buffer[200];
    const ssize_t got = read(pipe, buffer, sizeof buffer);
    close(pipe);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), c.note);
    EXPECT_FALSE(FileExists(node / "UserDoes.1"));
  }
}

}  // namespace
