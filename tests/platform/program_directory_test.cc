#include "platform/program_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/node.h"

namespace platform {
namespace {

// The system's directories and what lies below them, by the path or through a link, and the
// places that merely look alike.
TEST(InSystemDirectory, TheSystemsDirectoriesAndWhatLiesBelowThem) {
  testsupport::TempDir dir;
  ASSERT_EQ(symlink("/usr/bin", (dir / "bin").c_str()), 0);
  struct Case {
    std::string path;
    bool system;
  };
  const Case cases[] = {
      {"/", true},
      {"/usr", true},
      {"/usr/bin/", true},
      {"/usr/local/bin", true},
      {"/etc", true},
      {"/lib64", true},
      {dir / "bin", true},       // a link that leads into /usr
      {dir.path(), false},
      {"/usrlocal/bin", false},  // no such directory: its name alone decides
      {"/srv/doors", false},
      {"/libraries", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InSystemDirectory(c.path), c.system) << c.path;
  }
}

}  // namespace
}  // namespace platform
