// The kit's start-up run in-process, where its state can be looked at between two calls.
#include "kit/session/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "kit/session/bbs_files.h"
#include "platform/program.h"
#include "support/node.h"

namespace kit {
namespace {

TEST(KitStartUp, ASecondCallRereadsTheConfigurationOnly) {
  testsupport::Node node;
  testsupport::MakeNode(node, {"--sysop", "First Sysop", "--minutes-left", "30"});
  const std::string here = platform::CurrentDirectory();
  ASSERT_EQ(chdir(node.path().c_str()), 0);
  platform::ResetProgramState();
  KitInitialise();
  KitStartUp();
  EXPECT_TRUE(session.KitStarted);
  EXPECT_EQ(session.exitInfo.Get(ExitInfoRecord::minutesLeft), 30);

  // What changed on disk meanwhile: the caller's record is not read again, the configuration is.
  ASSERT_EQ(testsupport::RunRanode({"make", node.path(), "--sysop", "Second Sysop",
                                    "--minutes-left", "5"}).exitCode, 0);
  KitStartUp();
  EXPECT_EQ(session.config.Get(ConfigRecord::sysopName).View(), "Second Sysop");
  EXPECT_EQ(session.exitInfo.Get(ExitInfoRecord::minutesLeft), 30);
  EXPECT_TRUE(session.ExitInfoLoaded);

  platform::ResetProgramState();
  ASSERT_EQ(chdir(here.c_str()), 0);
}

}  // namespace
}  // namespace kit
