// The door's start-up and shut-down through the real binary in temporary BBS nodes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/documented_exit_codes.h"
#include "support/node.h"
#include "support/test_names.h"

namespace {

using namespace testsupport::names;

constexpr char kNoBbs[] = " \xFE No BBS system detected, halting !";
constexpr char kIncompatible[] = " \xFE Incompatible Remote Access version";

// Little builders that put values at the offsets of the BBS's file layouts, written here from
// the layouts and not from the door's own records.
void PutWord(std::string& b, std::size_t at, unsigned v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void PutText(std::string& b, std::size_t at, const std::string& text) {
  b[at] = static_cast<char>(text.size());
  b.replace(at + 1, text.size(), text);
}

// The system directory is `sub` of the node ("" for the node itself), written relative to the
// node, where the door runs, when its absolute path does not fit the field's 60 characters.
std::string ConfigBytes(const Node& node, const std::string& sub, bool multiLine, unsigned version = 512) {
  std::string systemDir = sub.empty() ? node.path() : node / sub;
  if (systemDir.size() + 7 > 60) systemDir = sub.empty() ? "." : sub;
  std::string b(6331, '\0');
  PutWord(b, 0, version);
  PutText(b, 1056, systemDir);
  PutText(b, 1410, systemDir + "/RA.LOG");
  b[1538] = multiLine ? 1 : 0;
  return b;
}

// An EXITINFO.BBS full of bytes that no field names, for a local caller with no time left.
std::string ExitInfoBytes(const std::string& name) {
  std::string b(2363, '\0');
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  PutWord(b, 0, 0);          // baudRate: local
  PutText(b, 241, name);     // callerName
  PutWord(b, 1293, 0);       // minutesLeft
  b[2263] = 1;               // statusPage
  return b;
}

RunOptions WithEnv(const std::string& setting) {
  RunOptions o = testsupport::AtTerminalTypingQ();
  o.env.push_back(setting);
  return o;
}
RunOptions WithoutEnv(const std::string& name) {
  RunOptions o = testsupport::AtTerminalTypingQ();
  o.unsetEnv.push_back(name);
  return o;
}

void ExpectHandedBackUnchanged(const std::string& before, const std::string& after) {
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    const bool writtenAt = i >= 1307 && i < 1313;
    const bool minutesLeft = i == 1293 || i == 1294;
    const bool language = i == 1156;
    if (!writtenAt && !minutesLeft && !language) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(after[1293], 1);  // no minutes left became one
  EXPECT_EQ(after[1294], 0);
  EXPECT_EQ(after[1307], 5);  // writtenAt "HH:MM"
  EXPECT_EQ(after[1310], ':');
}

TEST(SessionFrame, LocalRunHandsTheRecordBackByteForByte) {
  Node node;
  testsupport::MakeDirectory(node.doorDir());
  ASSERT_EQ(symlink(testsupport::DoorBinary().c_str(), node.doorProgram().c_str()), 0);
  WriteFile(node / "CONFIG.RA", ConfigBytes(node, "", false));
  const std::string exitInfo = ExitInfoBytes("John Doe");
  WriteFile(node / "EXITINFO.BBS", exitInfo);
  const DoorRun run = RunNodeDoor(node, {"BULL"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  ExpectHandedBackUnchanged(exitInfo, ReadFile(node / "EXITINFO.BBS"));
  EXPECT_FALSE(ScreenContains(run.screen, "Runtime error"));
  EXPECT_EQ(ReadFile(node / "RA.LOG").find("Runtime error"), std::string::npos);
}

TEST(SessionFrame, FindsTheBbsOrStops) {
  struct Case {
    const char* what;
    unsigned version;      // 0: no CONFIG.RA at all
    bool started;
    const char* message;
  };
  const Case cases[] = {
      {"no CONFIG.RA nor a drop file", 0, false, kNoBbs},
      {"version 511", 511, false, kIncompatible},
      {"version 512", 512, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    testsupport::MakeNode(node, {"--no-modem"});
    if (c.version == 0) {
      std::filesystem::remove(node / "CONFIG.RA");
      std::filesystem::remove(node / "DORINFO1.DEF");
    } else {
      WriteFile(node / "CONFIG.RA", ConfigBytes(node, "", false, c.version));
    }
    const std::string before = ReadFile(node / "EXITINFO.BBS");
    const DoorRun run = RunNodeDoor(node, {"BULL"}, WithoutEnv("RA"));
    EXPECT_EQ(run.exitCode, c.started ? 0 : testsupport::documented_exit::kNoBbsFiles) << run.output;
    if (c.message) {
      EXPECT_TRUE(ScreenContains(run.screen, c.message)) << run.screen;
    }
    // There is no MODEM.RA: a door that looked for it would have said so before it stopped.
    if (!c.started) {
      EXPECT_FALSE(ScreenContains(run.screen, "\xFE Error opening MODEM.RA")) << run.screen;
    }
    EXPECT_EQ(ReadFile(node / "EXITINFO.BBS") != before, c.started);
  }
}

TEST(SessionFrame, ConfigurationIsLookedForInTheStartDirectoryThenInRa) {
  // The node's CONFIG.RA names the node as system directory; the one in the RA directory
  // names an empty directory where no EXITINFO.BBS is.
  Node node;
  testsupport::MakeNode(node);
  testsupport::MakeDirectory(node / "RA");
  testsupport::MakeDirectory(node / "EMPTY");
  WriteFile(node / "RA/CONFIG.RA", ConfigBytes(node, "EMPTY", false));
  WriteFile(node / "RA/MODEM.RA", std::string(1159, '\0'));
  const std::string dosRoot = node.path();

  DoorRun run = RunNodeDoor(node, {"BULL"}, WithEnv("RA=" + node / "RA"));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(ScreenContains(run.screen, "EXITINFO.BBS! (READ)")) << run.screen;

  // Without a CONFIG.RA of its own, the node finds the RA directory's in every spelling.
  std::filesystem::remove(node / "CONFIG.RA");
  struct Case { std::string ra; std::vector<std::string> env; };
  const Case cases[] = {
      {node / "RA", {}},
      {node / "RA" + "\\", {}},
      {"C:\\RA", {"DOSDRIVE_C=" + dosRoot}},
      {"c:\\ra\\", {"DOSDRIVE_C=" + dosRoot}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ra);
    RunOptions options = testsupport::AtTerminalTypingQ();
    options.env = c.env;
    options.env.push_back("RA=" + c.ra);
    run = RunNodeDoor(node, {"BULL"}, options);
    EXPECT_EQ(run.exitCode, testsupport::documented_exit::kNoBbsFiles);
    EXPECT_FALSE(ScreenContains(run.screen, kNoBbs)) << run.screen;
    // That configuration sends the door to the empty system directory for EXITINFO.BBS.
    EXPECT_TRUE(ScreenContains(run.screen, "\xFE Error opening EXITINFO.BBS! (READ)")) << run.screen;
  }
}

TEST(SessionFrame, DropFilesComeFromTheSystemOrTheStartDirectory) {
  for (const bool multiLine : {false, true}) {
    SCOPED_TRACE(multiLine ? "multi-line" : "single line");
    Node node;
    testsupport::MakeDirectory(node / "SYSTEM");
    testsupport::MakeNode(node, {"--system-dir", node / "SYSTEM"});
    const std::string exitInfo = ReadFile(node / "SYSTEM/EXITINFO.BBS");
    WriteFile(node / "CONFIG.RA", ConfigBytes(node, "SYSTEM", multiLine));
    // Only the directory that the door must use holds the drop file.
    if (multiLine) {
      std::filesystem::rename(node / "SYSTEM/EXITINFO.BBS", node / "EXITINFO.BBS");
    }
    const DoorRun run = RunNodeDoor(node, {"BULL"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(ScreenContains(run.screen, "(READ)")) << run.screen;
    const std::string back = ReadFile(multiLine ? node / "EXITINFO.BBS" : node / "SYSTEM/EXITINFO.BBS");
    EXPECT_EQ(back.substr(1307, 6), std::string(1, '\5') + back.substr(1308, 5));
    EXPECT_NE(back.substr(1307, 6), exitInfo.substr(1307, 6));
  }
}

TEST(SessionFrame, FilesAreFoundWhateverTheirLetterCase) {
  Node node;
  testsupport::MakeNode(node, {"--minutes-left", "0"});
  for (const char* name : {"CONFIG.RA", "MODEM.RA", "EXITINFO.BBS", "DORINFO1.DEF", "USERON.BBS"}) {
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::filesystem::rename(node / name, node / lower);
  }
  const DoorRun run = RunNodeDoor(node, {"BULL"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(ScreenContains(run.screen, "\xFE")) << run.screen;
  EXPECT_FALSE(std::filesystem::exists(node / "EXITINFO.BBS"));
  EXPECT_EQ(ReadFile(node / "exitinfo.bbs")[1293], 1);
}

TEST(SessionFrame, RunTimeErrorEndsWithItsNumberAndOneLogLine) {
  Node node;
  testsupport::MakeNode(node);
  std::filesystem::remove(node / "USERON.BBS");
  // Opening succeeds and every read fails.
  ASSERT_EQ(symlink("/proc/self/mem", (node / "USERON.BBS").c_str()), 0);
  const DoorRun run = RunNodeDoor(node, {"BULL"});
  EXPECT_EQ(run.exitCode, 100) << run.output;
  const std::string log = ReadFile(node / "RA.LOG");
  const std::string screen = run.screen;
  // The line goes to the system log once the log exists, to the local screen before.
  const std::string& where = log.empty() ? screen : log;
  const std::string tail = " within door, back to the BBS.";
  const std::size_t at = where.find("Runtime error 100 at ");
  ASSERT_NE(at, std::string::npos) << where;
  EXPECT_EQ(where.substr(at + 25, 1), ":");
  EXPECT_EQ(where.substr(at + 30, tail.size()), tail);
  if (!log.empty()) {
    EXPECT_EQ(log.substr(at + 30 + tail.size(), 20), " (disk read error)\r\n") << "the number's meaning";
  }
  EXPECT_EQ(where.find(tail, at + 30 + tail.size()), std::string::npos);
  EXPECT_EQ(log.find("Runtime error", at + 1), std::string::npos);
  // The record still goes back to the BBS.
  EXPECT_EQ(ReadFile(node / "EXITINFO.BBS")[1307], 5);
}

TEST(SessionFrame, ExitInfoThatCannotBeWrittenBack) {
  Node node{testsupport::ShortPaths{}};  // the message names the path within a screen row
  testsupport::MakeNode(node);
  const std::string before = ReadFile(node / "EXITINFO.BBS");
  // The BBS keeps a shared lock on the file: the door reads it but cannot write it back.
  const int fd = open((node / "EXITINFO.BBS").c_str(), O_RDONLY);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  const DoorRun run = RunNodeDoor(node, {"BULL"});
  close(fd);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(ScreenContains(run.screen, "Error while opening: " + node.path() + "/EXITINFO.BBS (Write)"))
      << run.screen;
  EXPECT_TRUE(ScreenContains(run.screen, "Please check this out and run again.")) << run.screen;
  EXPECT_EQ(ReadFile(node / "EXITINFO.BBS"), before);
}

// Runs the door with files limited to `bytes`, as a disk that is full beyond them: the log,
// the activity note and the screen dump fit, a whole EXITINFO.BBS does not.
DoorRun RunWithFileSizeLimit(const Node& node, rlim_t bytes) {
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const rlimit small{bytes, saved.rlim_max};
  const auto savedSignal = signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
  setrlimit(RLIMIT_FSIZE, &small);
  DoorRun run = RunNodeDoor(node, {"BULL"});
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedSignal);
  return run;
}

// The write-back hits a full disk: the shut-down still logs the error, removes the activity
// note and ends with the number of the first error, the door's own when it had one.
TEST(SessionFrame, AWriteBackOnAFullDiskStillEndsTheShutDown) {
  struct Case {
    const char* what;
    bool doorError;  // USERON.BBS opens and cannot be read: error 100 before the shut-down
    int exitCode;
    std::vector<std::string> logged;
  };
  for (const Case& c : {Case{"normal end", false, 101, {"Runtime error 101 at "}},
                        Case{"after a run-time error", true, 100,
                             {"Runtime error 100 at ", "Runtime error 101 at "}}}) {
    SCOPED_TRACE(c.what);
    Node node;
    testsupport::MakeNode(node, {"--multi-line"});
    if (c.doorError) {
      std::filesystem::remove(node / "USERON.BBS");
      ASSERT_EQ(symlink("/proc/self/mem", (node / "USERON.BBS").c_str()), 0);
    }
    const std::string before = ReadFile(node / "EXITINFO.BBS");
    const DoorRun run = RunWithFileSizeLimit(node, 2200);
    EXPECT_EQ(ReadFile(node / "EXITINFO.BBS"), before) << "the BBS's record is kept whole";
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    const std::string log = ReadFile(node / "RA.LOG");
    std::size_t lines = 0;
    for (std::size_t at = log.find("Runtime error"); at != std::string::npos;
         at = log.find("Runtime error", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, c.logged.size()) << log;
    for (const std::string& line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(node / "UserDoes.1"));
    EXPECT_TRUE(ScreenContains(run.screen, "Runtime error " + std::to_string(c.exitCode) + " at "))
        << run.screen;
  }
}

TEST(SessionFrame, DropFilesOfAnotherBbs) {
  for (const char* fixture : {"elebbs-go/node1", "elebbs-go/node3"}) {
    SCOPED_TRACE(fixture);
    Node node;
    std::filesystem::copy(testsupport::Fixture(fixture), node.path(),
                          std::filesystem::copy_options::recursive);
    WriteFile(node / "CONFIG.RA", ConfigBytes(node, "", true));
    WriteFile(node / "MODEM.RA", std::string(1159, '\0'));
    testsupport::MakeDirectory(node.doorDir());
    ASSERT_EQ(symlink(testsupport::DoorBinary().c_str(), node.doorProgram().c_str()), 0);
    const std::string before = ReadFile(node / "exitinfo.bbs");
    ASSERT_EQ(before.size(), 2371u);
    const DoorRun run = RunNodeDoor(node, {"BULL"});
    EXPECT_EQ(run.exitCode, 0) << run.output << run.screen;
    const std::string after = ReadFile(node / "exitinfo.bbs");
    ASSERT_EQ(after.size(), 2371u);
    EXPECT_EQ(after.substr(2363), before.substr(2363));
    EXPECT_EQ(after[1307], 5) << "written back";
  }
}

TEST(SessionFrame, DamagedFilesAreReadAsFarAsTheyGo) {
  struct Case {
    const char* what;
    const char* file;
    std::size_t keep;          // bytes kept of the file ranode wrote
    std::size_t lengthAt;      // a length byte set beyond its capacity, or 0
  };
  const Case cases[] = {
      {"empty EXITINFO.BBS", "EXITINFO.BBS", 0, 0},
      {"short EXITINFO.BBS", "EXITINFO.BBS", 300, 0},
      {"caller name of 255", "EXITINFO.BBS", 2363, 241},
      {"location of 255", "EXITINFO.BBS", 2363, 277},
      {"short CONFIG.RA", "CONFIG.RA", 1100, 0},
      {"system directory of 255", "CONFIG.RA", 6331, 1056},
      {"log name of 255", "CONFIG.RA", 6331, 1410},
      {"empty MODEM.RA", "MODEM.RA", 0, 0},
      {"short USERON.BBS", "USERON.BBS", 100, 0},
      {"user name of 255", "USERON.BBS", 214, 0},
      {"empty DORINFO1.DEF", "DORINFO1.DEF", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node;
    testsupport::MakeNode(node);
    std::string bytes = ReadFile(node / c.file).substr(0, c.keep);
    if (c.lengthAt != 0 || std::string(c.what) == "user name of 255") bytes[c.lengthAt] = '\xFF';
    WriteFile(node / c.file, bytes);
    const DoorRun run = RunNodeDoor(node, {"BULL"});
    // Each is read as far as it goes: the call runs to its end as usual.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(ScreenContains(run.screen, "Tamrick Software")) << "the exit screen\n" << run.screen;
    if (std::string(c.file) == "EXITINFO.BBS") {
      const std::string after = ReadFile(node / "EXITINFO.BBS");
      ASSERT_EQ(after.size(), 2363u);
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if ((i < 1307 || i >= 1313) && i != 1293 && i != 1156) {
          ASSERT_EQ(after[i], bytes[i]) << i;
        }
      }
    }
  }
}

}  // namespace

namespace {

// With no setting for the caller's port the door takes the PC's serial port of that number and
// logs which it took; one that is not there ends the start with the unusable-line code.
TEST(SessionFrame, WithoutASettingTheLineIsTheSerialPortAndTheLogSaysSo) {
  Node node;
  testsupport::MakeNode(node, {"--speed", "38400", "--com", "9", "--log-file", node / "RA.LOG"});
  RunOptions o = testsupport::AtTerminalTypingQ();
  o.unsetEnv = {"FOSSIL_COM9"};
  const DoorRun run = RunNodeDoor(node, {"BULL"}, o);
  EXPECT_EQ(run.exitCode, testsupport::documented_exit::kLineUnusable) << run.output;
  const std::string log = ReadFile(node / "RA.LOG");
  EXPECT_NE(log.find("The caller's line is COM9 (/dev/ttyS8, as no FOSSIL_COM9 names a line)\r\n"),
            std::string::npos)
      << log;
}

TEST(SessionFrame, TheCallersLineIsOpenedOnlyForARemoteCallerWithAName) {
  struct Case { const char* speed; const char* name; bool opened; };
  for (const Case& c : {Case{"0", "John Doe", false}, Case{"38400", "", false},
                        Case{"38400", "John Doe", true}}) {
    SCOPED_TRACE(std::string(c.speed) + " " + c.name);
    Node node;
    testsupport::MakeNode(node, {"--speed", c.speed, "--name", c.name, "--com", "2"});
    // COM2's line does not exist: opening it would fail with the driver's message.
    const DoorRun run = RunNodeDoor(node, {"BULL"}, WithEnv("FOSSIL_COM2=" + node / "nothing"));
    EXPECT_EQ(run.exitCode, c.opened ? testsupport::documented_exit::kLineUnusable : 0);
    EXPECT_EQ(ScreenContains(run.screen, "Unable to initialize fossil driver!!"), c.opened) << run.screen;
  }
}

}  // namespace
