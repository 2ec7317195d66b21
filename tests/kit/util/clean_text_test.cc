/*
 * Checks with small tables which bytes two text filters let through, and where the file name
 * begins in paths with DOS, Unix or mixed separators.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit/util/text.h"

namespace kit {
namespace {

TEST(CleanText, TakesOutControlBytesAndTheCodeCharacter) {
  struct Case {
    std::string text, clean, logged;  // CleanText, WithoutControlBytes
  };
  // The backtick row is where the two filters part: CleanText turns it into X1Tick,
  // WithoutControlBytes keeps it whole. Of an escape sequence only the control byte goes, so its
  // printable rest stays.
  const Case cases[] = {
      {"Jane Doe", "Jane Doe", "Jane Doe"},
      {"Eve \x0b!/etc/passwd|", "Eve !/etc/passwd|", "Eve !/etc/passwd|"},
      {"\x18/bin/sh|\x0bX", "/bin/sh|X", "/bin/sh|X"},
      {"Bob\r\n> FAKE\x7f", "Bob> FAKE", "Bob> FAKE"},
      {"\x1b[2J\x1b]0;t\x07\x05", "[2J]0;t", "[2J]0;t"},
      {"`X1`Tick`", "X1Tick", "`X1`Tick`"},
      {std::string("A\0B", 3), "AB", "AB"},
      {" \x80\xE2\xFE\xFF~", " \x80\xE2\xFE\xFF~", " \x80\xE2\xFE\xFF~"},  // code page 437 stays
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanText(c.text), c.clean) << c.text;
    EXPECT_EQ(WithoutControlBytes(c.text), c.logged) << c.text;
  }
}

TEST(CleanText, FileNameStartsAfterTheLastDirectory) {
  struct Case {
    const char* path;
    std::size_t start;
  };
  // A colon counts as a separator too. A path that ends in one gives its own length: /bbs/text/
  // gives 10.
  for (const Case& c : {Case{"wall", 0}, Case{"/bbs/text/wall", 10}, Case{"C:\\BBS\\TEXT\\wall", 12},
                        Case{"C:wall", 2}, Case{"/bbs/text/", 10}, Case{"mixed\\dir/wall", 10}}) {
    EXPECT_EQ(FileNameStart(c.path), c.start) << c.path;
  }
}

}  // namespace
}  // namespace kit
