/*
 * Runs the DOS file layer on real files in temporary directories, preparing and checking their
 * contents mostly through the test helpers rather than through the layer itself. Names are first
 * matched to host paths without regard to letter case; opening then gives a DOS error number, zero
 * for success, while a read that fails later throws ProgramEnd. Sharing modes are tried between
 * several DosFile objects in one process, so which of them are still open at each step decides the
 * result expected.
 */
#include "platform/dos_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/program.h"
#include "support/node.h"
#include "support/test_names.h"

namespace platform {
namespace {

using namespace testsupport::names;

TEST(DosPaths, DrivesBackslashesAndLetterCase) {
  TempDir dir;
  testsupport::MakeDirectory(dir / "RA/Sub");
  WriteFile(dir / "RA/Sub/CONFIG.RA", "x");
  // Makes drive C: stand for the temporary directory. The variable is process-wide, so it is unset
  // again once the table is done.
  setenv("DOSDRIVE_C", dir.path().c_str(), 1);
  struct Case { std::string in; std::string out; };
  const Case cases[] = {
      {"C:\\RA\\SUB\\config.ra", dir / "RA/Sub/CONFIG.RA"},
      {"c:\\ra\\sub\\Config.Ra", dir / "RA/Sub/CONFIG.RA"},
      {dir.path() + "\\ra\\SUB\\config.RA", dir / "RA/Sub/CONFIG.RA"},
      {dir.path() + "/RA/Sub/NEW.TXT", dir / "RA/Sub/NEW.TXT"},      // a new name as spelled
      {dir.path() + "/ra/missing/Name", dir / "RA/missing/Name"},    // below a missing one
      {dir.path() + "//RA\\\\Sub", dir / "RA/Sub"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.in), c.out) << c.in;
  unsetenv("DOSDRIVE_C");
  // Code-page-437 letters fold as on DOS: the upper-cased log name of a BBS still finds them.
  testsupport::MakeDirectory(dir / "\x81" "ber");
  // 0x9A is the capital and 0x81 the small u umlaut. The literals are split because the B or b
  // that follows is a hex digit and would be taken into the escape.
  EXPECT_EQ(HostPath(dir.path() + "/\x9A" + "BER/X"), dir / "\x81" "ber/X");
  EXPECT_EQ(HostPath("D:\\X"), "/X");  // an unset drive is the root
  EXPECT_TRUE(FileExists(dir.path() + "\\ra\\sub\\config.ra"));
  EXPECT_TRUE(FileExists(dir.path() + "\\ra\\sub"));  // directories match too
  EXPECT_FALSE(FileExists(dir.path() + "\\ra\\sub\\modem.ra"));
}

TEST(DosFiles, SharingModesConflictAsOnDos) {
  TempDir dir;
  WriteFile(dir / "EXITINFO.BBS", "abc");
  DosFile reader, second, writer;
  ASSERT_EQ(reader.Open(dir / "exitinfo.bbs", Access::kRead, Share::kDenyWrite), 0);
  EXPECT_EQ(second.Open(dir / "EXITINFO.BBS", Access::kRead, Share::kDenyWrite), 0);
  EXPECT_NE(writer.Open(dir / "EXITINFO.BBS", Access::kReadWrite, Share::kDenyAll), 0);
  // Both readers deny writing, so both have to be closed before the writer can get in.
  reader.Close();
  second.Close();
  EXPECT_EQ(writer.Open(dir / "EXITINFO.BBS", Access::kReadWrite, Share::kDenyAll), 0);
  DosFile none;
  // The writer is still open with deny-all here. Opening with deny-none succeeds all the same,
  // while deny-write on the next line is refused.
  EXPECT_EQ(none.Open(dir / "EXITINFO.BBS", Access::kRead, Share::kDenyNone), 0);
  EXPECT_NE(second.Open(dir / "EXITINFO.BBS", Access::kRead, Share::kDenyWrite), 0);
}

TEST(DosFiles, OpenErrorsAreNumbers) {
  TempDir dir;
  testsupport::MakeDirectory(dir / "ADIR");
  DosFile f;
  // 2 is file not found, 3 path not found and 5 access denied: a missing directory is told apart
  // from a missing file within an existing one.
  EXPECT_EQ(f.Open(dir / "MISSING", Access::kRead, Share::kDenyWrite), 2);
  EXPECT_EQ(f.Open(dir / "NODIR/FILE", Access::kRead, Share::kDenyWrite), 3);
  EXPECT_EQ(f.Create(dir / "NODIR/FILE"), 3);
  EXPECT_EQ(f.Open(dir / "ADIR", Access::kRead, Share::kDenyWrite), 5);
  EXPECT_FALSE(f.IsOpen());
}

TEST(DosFiles, RecordsReadShortAtTheEndAndWriteInPlace) {
  TempDir dir;
  WriteFile(dir / "F", "0123456789");
  DosFile f;
  ASSERT_EQ(f.Open(dir / "F", Access::kReadWrite, Share::kDenyNone), 0);
  std::uint8_t buf[8];
  EXPECT_EQ(f.Read(buf), 8u);
  // Ten bytes read through a buffer of eight give 8 and then 2; a short count marks the end and is
  // no error.
  EXPECT_EQ(f.Read(buf), 2u);
  // Counts from the start of the file, so "ab" replaces the "23" at offsets 2 and 3 and the size
  // stays 10.
  f.Seek(2);
  f.Write(std::string_view("ab"));
  EXPECT_EQ(f.Size(), 10u);
  f.Close();
  EXPECT_EQ(testsupport::ReadFile(dir / "F"), "01ab456789");
}

TEST(DosFiles, AppendCreatesOnlyWhenAsked) {
  TempDir dir;
  DosFile f;
  EXPECT_NE(f.OpenAppend(dir / "LOG.TXT"), 0);
  ASSERT_EQ(f.OpenAppend(dir / "LOG.TXT", true), 0);
  f.Write(std::string_view("one\r\n"));
  f.Close();
  // The lower-case name finds the existing LOG.TXT, so no create flag is needed and no second file
  // appears.
  ASSERT_EQ(f.OpenAppend(dir / "log.txt"), 0);
  f.Write(std::string_view("two\r\n"));
  f.Close();
  EXPECT_EQ(testsupport::ReadFile(dir / "LOG.TXT"), "one\r\ntwo\r\n");
}

TEST(DosFiles, TextLinesEndAtLineFeedAndControlZ) {
  TempDir dir;
  WriteFile(dir / "T", "first\r\nsecond\nthird\r\r\nlast\x1Ahidden\n");
  TextReader t;
  ASSERT_EQ(t.Open(dir / "t"), 0);
  std::vector<std::string> lines;
  while (auto line = t.ReadLine()) lines.push_back(*line);
  t.Close();
  // Only the one carriage return directly before the line feed is removed, so "third" keeps its
  // other one. Control-Z ends the text: "last" still counts as a line, what follows it does not.
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third\r", "last"}));
}

TEST(DosFiles, FailedReadAfterOpenIsARunTimeError) {
  ResetProgramState();
  DosFile f;
  // Opens without trouble, but reading at offset 0 fails because no memory is mapped there, which
  // gives an error after a successful open.
  ASSERT_EQ(f.Open("/proc/self/mem", Access::kRead, Share::kDenyNone), 0);
  std::uint8_t buf[4];
  try {
    f.Read(buf);
    FAIL() << "no run-time error";
  } catch (const ProgramEnd& end) {
    // 100 is Pascal's run-time error for a failed disk read.
    EXPECT_EQ(end.exitCode, 100);
    EXPECT_TRUE(RunErrorAddress().known);
  }
  ResetProgramState();
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Display files and walls are opened without waiting: a FIFO without a writer or a device in
// their place is refused at once, never waited on.
TEST(DosFiles, RegularOnlyOpenRefusesAtOnceWhatIsNoRegularFile) {
  TempDir dir;
  WriteFile(dir / "file", "content");
  // Nobody opens the writing end, so an ordinary blocking open for reading would hang the test
  // here.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);
  struct Case { std::string path; int error; bool notRegular; };
  for (const Case& c : {Case{dir / "FILE", 0, false}, Case{dir / "fifo", dos_error::kAccessDenied, true},
                        Case{dir.path(), dos_error::kAccessDenied, true}, Case{"/dev/zero", dos_error::kAccessDenied, true},
                        Case{dir / "missing", dos_error::kFileNotFound, false}}) {
    SCOPED_TRACE(c.path);
    DosFile f;
    // Starts as the opposite of what is expected, so the call must set it in each case, also on
    // success.
    bool notRegular = !c.notRegular;
    EXPECT_EQ(f.OpenRegularForReading(c.path, Share::kDenyWrite, &notRegular), c.error);
    EXPECT_EQ(notRegular, c.notRegular);
    EXPECT_EQ(f.IsOpen(), c.error == 0);
  }
  // The file opened reads as any other: the flag that kept the open from waiting is gone, and
  // the deny-write lock holds.
  DosFile f;
  ASSERT_EQ(f.OpenRegularForReading(dir / "file", Share::kDenyWrite), 0);
  std::uint8_t buf[16];
  // "content" is seven bytes, fewer than the buffer holds.
  EXPECT_EQ(f.Read(buf), 7u);
  EXPECT_EQ(fcntl(f.Descriptor(), F_GETFL) & O_NONBLOCK, 0);
  DosFile writer;
  EXPECT_NE(writer.Open(dir / "file", Access::kWrite, Share::kDenyAll), 0);
}

}  // namespace
}  // namespace platform
