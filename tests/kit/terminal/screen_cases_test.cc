// Bytes to the local screen, case by case from a directory: each file of tests/fixtures/
// screens/bytes is written through the text device as one caller's output (its extension
// names the caller's terminal: .avt AVATAR, .ans ANSI, .asc plain) and the screen must be
// the one in the file of the same name with ".screen" added, as the screen dump writes it.
// With PARLOSIGN_WRITE_SCREENS=1 a missing or differing screen file is written instead, to be
// looked at before it is committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/node.h"
#include "tests/kit/terminal/output_fixture.h"

namespace kit::testing_output {
namespace {

struct ScreenCase {
  std::string name;
  Emulation emulation;
};

std::vector<ScreenCase> Cases() {
  std::vector<ScreenCase> cases;
  for (const auto& entry : std::filesystem::directory_iterator(FIXTURES_DIR "/screens/bytes")) {
    const std::string ext = entry.path().extension().string();
    const Emulation e = ext == ".avt" ? Emulation::kAvatar : ext == ".ans" ? Emulation::kAnsi : Emulation::kPlain;
    if (ext == ".avt" || ext == ".ans" || ext == ".asc") cases.push_back({entry.path().filename().string(), e});
  }
  std::sort(cases.begin(), cases.end(), [](const ScreenCase& a, const ScreenCase& b) { return a.name < b.name; });
  return cases;
}

// The local door with its channels bound and the status line hidden: no caller's line.
std::string ScreenAfter(const std::string& bytes, Emulation e) {
  FreshOutputState();
  session.KitStarted = true;
  session.AnsiEnabled = e == Emulation::kAnsi;
  session.AvatarEnabled = e == Emulation::kAvatar;
  session.exitInfo.Set(ExitInfoRecord::statusPage, 10);
  BindDoorChannels();
  StandardWrite(bytes);
  return platform::ScreenDumpText();
}

TEST(ScreenCases, EachFileShowsItsScreen) {
  const std::vector<ScreenCase> cases = Cases();
  ASSERT_FALSE(cases.empty());
  const bool write = std::getenv("PARLOSIGN_WRITE_SCREENS") != nullptr;
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = FIXTURES_DIR "/screens/bytes/" + c.name;
    const std::string shown = ScreenAfter(testsupport::ReadFile(path), c.emulation);
    const std::string expected = testsupport::ReadFile(path + ".screen");
    if (write && shown != expected) testsupport::WriteFile(path + ".screen", shown);
    EXPECT_FALSE(expected.empty()) << "no " << path << ".screen: run with PARLOSIGN_WRITE_SCREENS=1 and look at it";
    EXPECT_EQ(shown, expected);
  }
}

}  // namespace
}  // namespace kit::testing_output
