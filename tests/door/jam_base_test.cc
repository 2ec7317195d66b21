#include "door/jam_base.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/program.h"
#include "support/node.h"

namespace door::jam {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

Message Note(const std::string& from, const std::string& text) {
  Message m;
  m.attribute = kLocal | kTypeEcho;
  m.dateWritten = 1798876929;
  m.fields = {{kSenderName, from}, {kReceiverName, "All"}, {kMsgId, "21:1/101 0000000" + from.substr(0, 1)}};
  m.text = text;
  return m;
}

std::uint32_t Get32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// Appends the messages to a new base in dir and returns its name.
std::string BaseWith(const TempDir& dir, std::vector<Message> messages) {
  const std::string name = dir / "wall";
  Base base;
  EXPECT_EQ(base.Open(name, true), 0);
  EXPECT_EQ(base.Lock(0), 0);
  for (Message& m : messages) EXPECT_EQ(base.Append(m), 0);
  return name;
}

TEST(JamBase, MessagesReadBackAsAppendedAndNumberedFromTheBase) {
  TempDir dir;
  const std::string name = BaseWith(dir, {Note("Ann", "one\r"), Note("Bob", std::string(300, 'x') + "\r")});
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) EXPECT_TRUE(testsupport::FileExists(name + ext)) << ext;
  Base base;
  ASSERT_EQ(base.Open(name, false), 0);
  const BaseRead read = base.Read(0);
  ASSERT_TRUE(read.headerOk);
  EXPECT_EQ(read.firstNumber, 1u);
  EXPECT_EQ(read.endNumber, 3u);
  ASSERT_EQ(read.messages.size(), 2u);
  EXPECT_EQ(read.messages[0].number, 1u);
  EXPECT_EQ(read.messages[0].Field(kSenderName), "Ann");
  EXPECT_EQ(read.messages[0].text, "one\r");
  EXPECT_EQ(read.messages[1].text, std::string(300, 'x') + "\r");
  EXPECT_EQ(read.messages[1].attribute, kLocal | kTypeEcho);
  EXPECT_TRUE(read.damaged.empty());
  EXPECT_EQ(base.Read(2).messages.size(), 1u);

  const std::string header = ReadFile(name + ".jhr");
  EXPECT_EQ(header.substr(0, 4), std::string("JAM\0", 4));
  EXPECT_EQ(Get32(header, 12), 2u) << "active messages";
  EXPECT_EQ(Get32(header, 8), 2u) << "the update counter";
  // The index holds the CRC of the receiver's name in lower case, as JAM readers look it up.
  EXPECT_EQ(Get32(ReadFile(name + ".jdx"), 0), Crc32("all"));
}

// Tossers that read the numbers of a header byte by byte as signed chars lose a message whose
// header offset, text offset or text length has a byte of 0x80 or more.
TEST(JamBase, OffsetsAndLengthsKeepBytesBelow0x80) {
  TempDir dir;
  std::vector<Message> notes;
  for (int i = 0; i < 12; ++i) notes.push_back(Note("Caller" + std::to_string(i), std::string(40 + 37 * i, 'y')));
  const std::string name = BaseWith(dir, notes);
  const std::string header = ReadFile(name + ".jhr");
  const std::string index = ReadFile(name + ".jdx");
  auto plain = [](std::uint32_t v) { return (v & 0x80808080U) == 0; };
  for (std::size_t i = 0; i < index.size(); i += 8) {
    const std::uint32_t at = Get32(index, i + 4);
    EXPECT_TRUE(plain(at)) << "header of message " << i / 8 + 1;
    EXPECT_TRUE(plain(Get32(header, at + 60))) << "text offset of message " << i / 8 + 1;
  }
}

TEST(JamBase, CrcIsJamsOwn) {
  EXPECT_EQ(Crc32(""), 0xFFFFFFFFU);
  EXPECT_EQ(Crc32("All"), Crc32("all"));
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926U ^ 0xFFFFFFFFU);  // CRC-32 without its final inversion
}

// A damaged message is skipped and named; the messages around it are read.
TEST(JamBase, DamagedMessagesAreSkippedTheRestRead) {
  struct Case {
    const char* what;
    void (*spoil)(std::string& jhr, std::string& jdx, std::string& jdt);
    const char* named;
  };
  const Case cases[] = {
      {"index past the header file", [](std::string&, std::string& jdx, std::string&) { jdx[14] = '\x7F'; },
       "outside the header file"},
      {"signature gone", [](std::string& jhr, std::string& jdx, std::string&) { jhr[Get32(jdx, 12)] = 'X'; },
       "no JAM signature"},
      {"text cut short", [](std::string&, std::string&, std::string& jdt) { jdt.resize(jdt.size() - 200); },
       "text runs past"},
      {"subfields run over", [](std::string& jhr, std::string& jdx, std::string&) {
         jhr[Get32(jdx, 12) + 10] = '\x7F';  // the second message's subfield length
       },
       "subfields run past"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string name = BaseWith(dir, {Note("Ann", "a"), Note("Bob", std::string(250, 'b')), Note("Cy", "c")});
    std::string jhr = ReadFile(name + ".jhr"), jdx = ReadFile(name + ".jdx"), jdt = ReadFile(name + ".jdt");
    c.spoil(jhr, jdx, jdt);
    const auto bytes = [](const std::string& s) {
      return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    const BaseRead read = ReadMessages(MemorySource(bytes(jhr)), MemorySource(bytes(jdx)), MemorySource(bytes(jdt)), 1);
    std::vector<std::string> senders;
    for (const Message& m : read.messages) senders.push_back(m.Field(kSenderName));
    if (std::string(c.what) == "text cut short") {
      EXPECT_EQ(senders, (std::vector<std::string>{"Ann"})) << c.what;  // the last two texts are cut
    } else {
      EXPECT_EQ(senders, (std::vector<std::string>{"Ann", "Cy"})) << c.what;
    }
    ASSERT_FALSE(read.damaged.empty()) << c.what;
    EXPECT_NE(read.damaged[0].find(c.named), std::string::npos) << c.what << ": " << read.damaged[0];
  }
}

// Bytes of a base's file as a hostile writer leaves them: an index that its size says is huge
// (a sparse file) and reads as holes, or the bytes given.  The largest read asked for is kept.
class HostileSource : public ByteSource {
 public:
  HostileSource(std::uint64_t size, std::string bytes) : size_(size), bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) const override {
    largestRead = std::max(largestRead, buffer.size());
    got = offset >= size_ ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - offset));
    for (std::size_t i = 0; i < got; ++i) {
      buffer[i] = offset + i < bytes_.size() ? static_cast<std::uint8_t>(bytes_[offset + i]) : 0xFF;
    }
    return true;
  }
  mutable std::size_t largestRead = 0;

 private:
  std::uint64_t size_;
  std::string bytes_;
};

// A base that would take the memory in one read (an index of millions of entries, or hundreds of
// entries that all lead to one megabyte of text) is read a bounded part at a time, each read
// going on where the last stopped, until every message has come.
TEST(JamBase, AHostileBaseIsReadABoundedPartAtATime) {
  TempDir dir;
  const std::string name = BaseWith(dir, {Note("Ann", std::string(kMaxTextBytes, 't'))});
  const std::string jhr = ReadFile(name + ".jhr"), jdt = ReadFile(name + ".jdt"), entry = ReadFile(name + ".jdx");
  struct Case {
    const char* what;
    std::uint64_t indexSize;
    std::string index;
    std::size_t messages;
  };
  const Case cases[] = {
      {"a hundred million holes", 100'000'000ull * kIndexEntrySize, "", 0},
      {"three hundred entries of one big message", 300 * kIndexEntrySize, [&] {
         std::string index;
         for (int i = 0; i < 300; ++i) index += entry;
         return index;
       }(), 300},
  };
  for (const Case& c : cases) {
    const HostileSource headers(jhr.size(), jhr), texts(jdt.size(), jdt), index(c.indexSize, c.index);
    std::uint32_t from = 1;
    std::size_t messages = 0;
    BaseRead read;
    for (int reads = 0; reads < 40; ++reads) {
      read = ReadMessages(headers, index, texts, from);
      std::uint64_t held = 0;
      for (const Message& m : read.messages) held += m.text.size();
      EXPECT_LE(held, kMaxReadBytes + kMaxTextBytes) << c.what;
      EXPECT_GT(read.nextNumber, from) << c.what << ": no progress";
      messages += read.messages.size();
      from = read.nextNumber;
      if (from >= read.endNumber) break;
    }
    EXPECT_LE(index.largestRead, std::size_t{kMaxReadEntries} * kIndexEntrySize) << c.what;
    if (c.messages > 0) {
      EXPECT_EQ(from, read.endNumber) << c.what;
      EXPECT_EQ(messages, c.messages) << c.what;
    }
  }
}

// A last-read file that a hostile writer made terabytes long (a sparse file) is looked into as
// far as any base's readers reach, never read whole.
TEST(JamBase, AHugeLastReadFileIsNotReadWhole) {
  TempDir dir;
  const std::string name = BaseWith(dir, {});
  ASSERT_EQ(::truncate((name + ".jlr").c_str(), 4LL << 40), 0);
  Base base;
  ASSERT_EQ(base.Open(name, false), 0);
  ASSERT_EQ(base.Lock(0), 0);
  EXPECT_EQ(base.LastRead(Crc32("parlosign")), 0u);
  ASSERT_EQ(base.SetLastRead(Crc32("parlosign"), 7), 0);
  EXPECT_EQ(base.LastRead(Crc32("parlosign")), 7u);
}

// A base whose header or text file reaches where JAM's 32-bit offsets end (a sparse file of a
// hostile writer, or years of echomail) takes no message: the append is refused before any
// padding is written, and every file keeps its size.
TEST(JamBase, ABaseThatOffsetsCannotReachTakesNoMessageAndStaysAsItWas) {
  for (const char* file : {".jhr", ".jdt"}) {
    TempDir dir;
    const std::string name = BaseWith(dir, {Note("Ann", "a")});
    ASSERT_EQ(::truncate((name + file).c_str(), 0xFF000000LL), 0);
    const auto size = [](const std::string& path) {
      struct stat st {};
      return ::stat(path.c_str(), &st) == 0 ? st.st_size : off_t{-1};
    };
    std::vector<off_t> before;
    for (const char* ext : {".jhr", ".jdt", ".jdx"}) before.push_back(size(name + ext));
    Base base;
    ASSERT_EQ(base.Open(name, false), 0);
    ASSERT_EQ(base.Lock(0), 0);
    Message m = Note("Bob", "b");
    EXPECT_NE(base.Append(m), 0) << file;
    std::size_t i = 0;
    for (const char* ext : {".jhr", ".jdt", ".jdx"}) {
      EXPECT_EQ(size(name + ext), before[i++]) << file << " " << ext;
    }
  }
}

TEST(JamBase, AnIndexEntryCutShortIsNoMessageAndTheNextAppendMendsIt) {
  TempDir dir;
  const std::string name = BaseWith(dir, {Note("Ann", "a")});
  WriteFile(name + ".jdx", ReadFile(name + ".jdx") + std::string("\x01\x02\x03", 3));
  {
    Base base;
    ASSERT_EQ(base.Open(name, false), 0);
    EXPECT_EQ(base.Read(1).messages.size(), 1u);
    ASSERT_EQ(base.Lock(0), 0);
    Message m = Note("Bob", "b");
    ASSERT_EQ(base.Append(m), 0);
    EXPECT_EQ(m.number, 2u);
  }
  EXPECT_EQ(ReadFile(name + ".jdx").size(), 16u);
}

// A full disk part way through an append: the base is as it was, byte for byte, and the next
// append once there is room again is whole.
TEST(JamBase, AnAppendTheDiskRefusesLeavesTheBaseAsItWas) {
  TempDir dir;
  const std::string small = dir / "small";
  testsupport::MakeDirectory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no right to mount a small file system";
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{small};
  const std::string name = small + "/wall";
  {
    Base base;
    ASSERT_EQ(base.Open(name, true), 0);
    ASSERT_EQ(base.Lock(0), 0);
    Message first = Note("Ann", "a");
    ASSERT_EQ(base.Append(first), 0);
  }
  std::vector<std::string> before;
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) before.push_back(ReadFile(name + ext));
  {
    const int fd = ::open((small + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string block(512, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  Base base;
  ASSERT_EQ(base.Open(name, false), 0);
  ASSERT_EQ(base.Lock(0), 0);
  Message big = Note("Bob", std::string(8192, 'b'));
  EXPECT_NE(base.Append(big), 0);
  std::size_t i = 0;
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) EXPECT_EQ(ReadFile(name + ext), before[i++]) << ext;
  ::unlink((small + "/filler").c_str());
  Message again = Note("Cy", "c");
  EXPECT_EQ(base.Append(again), 0);
  EXPECT_EQ(again.number, 2u);
  EXPECT_EQ(base.Read(1).messages.size(), 2u);
  base.Close();
}

TEST(JamBase, NoBaseHeaderNoWrite) {
  TempDir dir;
  const std::string name = dir / "wall";
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) WriteFile(name + ext, "");
  WriteFile(name + ".jhr", "not a JAM base at all");
  Base base;
  ASSERT_EQ(base.Open(name, false), 0);
  ASSERT_EQ(base.Lock(0), 0);
  Message m = Note("Ann", "a");
  EXPECT_NE(base.Append(m), 0);
  EXPECT_EQ(ReadFile(name + ".jhr"), "not a JAM base at all");
  EXPECT_FALSE(base.Read(1).headerOk);
}

TEST(JamBase, LastReadRecordsKeptPerReader) {
  TempDir dir;
  const std::string name = BaseWith(dir, {});
  Base base;
  ASSERT_EQ(base.Open(name, false), 0);
  ASSERT_EQ(base.Lock(0), 0);
  EXPECT_EQ(base.LastRead(Crc32("parlosign")), 0u);
  ASSERT_EQ(base.SetLastRead(Crc32("sysop"), 9), 0);
  ASSERT_EQ(base.SetLastRead(Crc32("parlosign"), 4), 0);
  ASSERT_EQ(base.SetLastRead(Crc32("parlosign"), 7), 0);
  EXPECT_EQ(base.LastRead(Crc32("parlosign")), 7u);
  EXPECT_EQ(base.LastRead(Crc32("sysop")), 9u);
  EXPECT_EQ(ReadFile(name + ".jlr").size(), 32u);
}

// The tossers lock byte 0 of the header file with a POSIX record lock; the base's lock is the
// same lock, so neither writes while the other does.
TEST(JamBase, TheLockIsTheTossersLock) {
  TempDir dir;
  const std::string name = BaseWith(dir, {});
  const int fd = ::open((name + ".jhr").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &fl), 0);
  {
    Base base;
    ASSERT_EQ(base.Open(name, false), 0);
    EXPECT_EQ(base.Lock(0), platform::dos_error::kSharingViolation);
  }
  fl.l_type = F_UNLCK;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &fl), 0);
  Base base;
  ASSERT_EQ(base.Open(name, false), 0);
  EXPECT_EQ(base.Lock(0), 0);
  // And while the base holds it, the tosser's lock is refused.
  fl.l_type = F_WRLCK;
  EXPECT_NE(::fcntl(fd, F_SETLK, &fl), 0);
  ::close(fd);
}

}  // namespace
}  // namespace door::jam
