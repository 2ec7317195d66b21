// The support names that the tests use unqualified: `using namespace testsupport::names;` in a
// test file's own namespace brings them all in.
#pragma once

#include "support/node.h"

namespace testsupport::names {

using testsupport::DoorRun;
using testsupport::FileExists;
using testsupport::Node;
using testsupport::ReadFile;
using testsupport::RunNodeDoor;
using testsupport::RunOptions;
using testsupport::RunRanode;
using testsupport::RunResult;
using testsupport::ScreenContains;
using testsupport::TempDir;
using testsupport::WriteFile;

}  // namespace testsupport::names
