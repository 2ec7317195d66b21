// Which paths the door can write its files to, and what it says of those it cannot.
#include "door/set_up.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/node.h"
#include "support/test_names.h"

namespace door {
namespace {

using namespace testsupport::names;

// CheckWritable gives an empty optional for a path that can be written, a new file included, and
// otherwise a fault with path, reason and remedy. Directory names match in any letter case, so
// TEXT/wall passes when only text exists.
TEST(SetUpCheck, WritablePathsAndTheFaultsOfTheRest) {
  struct Case {
    const char* what;
    std::string name;                                 // below the directory
    std::function<void(const std::string&)> arrange;  // given the directory
    std::string path;                                 // the path named, below the directory; "" for writable
    std::string why;
  };
  // For a link the fault names the target, /dev/null, and not the link.
  const Case cases[] = {
      {"a regular file", "wall", [](const std::string& d) { testsupport::WriteFile(d + "/wall", "x"); }, "", ""},
      {"a new file", "wall", [](const std::string&) {}, "", ""},
      {"a new file in another letter case's directory", "TEXT/wall",
       [](const std::string& d) { testsupport::MakeDirectory(d + "/text"); }, "", ""},
      {"a missing directory", "text/wall", [](const std::string&) {}, "/text/wall",
       "the directory {}/text does not exist"},
      {"a file where a directory should be", "text/wall", [](const std::string& d) { testsupport::WriteFile(d + "/text", ""); },
       "/text/wall", "{}/text is not a directory"},
      {"a FIFO", "wall", [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/wall").c_str(), 0666), 0); }, "/wall",
       "it is not a regular file"},
      {"a directory", "wall", [](const std::string& d) { testsupport::MakeDirectory(d + "/wall"); }, "/wall",
       "it is not a regular file"},
      {"a link to a device", "wall", [](const std::string& d) { ASSERT_EQ(symlink("/dev/null", (d + "/wall").c_str()), 0); },
       "/dev/null", "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // An ASSERT inside arrange leaves only the lambda, so after a failed mkfifo or symlink the
    // case still goes on to the check below.
    c.arrange(dir.path());
    const auto fault = CheckWritable(dir / c.name);
    if (c.path.empty()) {
      // What follows << is evaluated only when the expectation fails, so an empty fault is not
      // dereferenced here.
      EXPECT_FALSE(fault.has_value()) << fault->path << ": " << fault->why;
      continue;
    }
    // This has to end the test on failure, as the lines below read through fault.
    ASSERT_TRUE(fault.has_value());
    auto filled = [&dir](std::string text) {
      if (const std::size_t at = text.find("{}"); at != std::string::npos) text.replace(at, 2, dir.path());
      return text;
    };
    // The /dev path is absolute and compared as it stands; the others lie below the temporary
    // directory.
    EXPECT_EQ(fault->path, c.path.starts_with("/dev") ? c.path : dir.path() + c.path);
    EXPECT_EQ(fault->why, filled(c.why));
    EXPECT_FALSE(fault->remedy.empty());
  }
}

}  // namespace
}  // namespace door
