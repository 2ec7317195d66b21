// Hot keys run in-process, where the door has no sysop's terminal.
#include "kit/console/hot_keys.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kit/session/bbs_files.h"
#include "kit/session/startup.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "platform/terminal_view.h"
#include "support/node.h"

namespace kit {
namespace {

TEST(HotKeys, TheShellKeyOfADoorWithoutATerminalDoesNothing) {
  testsupport::Node node{testsupport::ShortPaths{}};  // COMSPEC names its shell in a 60-character command
  testsupport::MakeNode(node, {"--speed", "0"});
  const std::string shell = node / "shell.sh";
  testsupport::WriteFile(shell, "#!/bin/sh\ntouch " + node / "shell-ran\n");
  chmod(shell.c_str(), 0755);
  const char* comspec = getenv("COMSPEC");
  const std::string savedComspec = comspec != nullptr ? comspec : "";
  setenv("COMSPEC", shell.c_str(), 1);
  const std::string here = platform::CurrentDirectory();
  ASSERT_EQ(chdir(node.path().c_str()), 0);
  platform::ResetProgramState();
  platform::KeepViewOff();  // headless, whatever the test runs on
  KitInitialise();
  KitStartUp();
  const std::string before = testsupport::ReadFile(node / "EXITINFO.BBS");

  HotKeyTable[scan::kAltJ]();
  EXPECT_FALSE(testsupport::FileExists(node / "shell-ran"));
  EXPECT_EQ(testsupport::ReadFile(node / "EXITINFO.BBS"), before) << "no hand-over began";

  // The same shell as a configured command runs.
  session.config.Set(ConfigRecord::sysopKeys.At(0), "*C");
  HotKeyTable[scan::kAltF1]();
  EXPECT_TRUE(testsupport::FileExists(node / "shell-ran"));

  platform::ResetProgramState();
  platform::ResetView();
  if (comspec != nullptr) {
    setenv("COMSPEC", savedComspec.c_str(), 1);
  } else {
    unsetenv("COMSPEC");
  }
  ASSERT_EQ(chdir(here.c_str()), 0);
}

}  // namespace
}  // namespace kit
