// A program that the door's text runs on the caller's line, through the real binary: what the
// door wrote before it reaches the caller before what the program writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/door_call.h"

namespace {

using namespace testsupport::door_call;

constexpr std::size_t kAllowEmbeddedCommands = 1496;  // CONFIG.RA

// The menu runs a program that keeps the port (*H) and writes on the caller's line between
// the door's text before it and after it.
TEST(DoorExternalProgram, TextBeforeTheProgramReachesTheCallerFirst) {
  Node node{testsupport::ShortPaths{}};  // the program's path goes into an 80-character command
  MakeCallerNode(node);
  std::string config = ReadFile(node / "CONFIG.RA");
  config[kAllowEmbeddedCommands] = 1;
  WriteFile(node / "CONFIG.RA", config);
  const std::string program = node / "child.sh";
  WriteFile(program, "#!/bin/sh\nline=${FOSSIL_COM1#fd:}\nprintf CHILD >&$line\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  WriteFile(node / "door/ROLV_Mnu.ANS", "BEFORE\x18*H " + program + "|AFTER\r\n" + kMenuEnd);
  Caller caller(node, {"BULL"});
  ASSERT_TRUE(caller.WaitFor(kMenuEnd)) << caller.Received();
  EXPECT_NE(caller.Received().find("BEFORECHILDAFTER"), std::string::npos)
      << testing::PrintToString(caller.Received());
  caller.Press("Q", kExitScreenRule);
  EXPECT_EQ(caller.End().exitCode, 0);
}

}  // namespace
