// A JAM message base, the one area that the wall's echomail goes through: four files beside
// one another under the base's name, shared with the tosser that packs and unpacks them.
//
//   .jhr  a 1024-byte base header, then each message's header (76 bytes) and its subfields
//   .jdt  the messages' texts, lines ending in CR, one after the other
//   .jdx  one 8-byte entry per message number from the base's first: the CRC of the
//         receiver's name and where the message's header starts (all ones: no message)
//   .jlr  16-byte last-read records, one per reader
//
// Numbers are little-endian 32-bit.  A writer locks byte 0 of the .jhr file (a POSIX record
// lock, as the tossers do) for a whole change.  A new message is appended: text, header, then
// the index entry that makes it a message, each flushed before the next, and the base header's
// counters last, so that a writer cut off at any point leaves the messages before it whole and
// at most some unindexed bytes that no reader reaches.  A base is never replaced by a new file:
// the tosser keeps it open.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shared_file.h"

namespace door::jam {

// Message attributes of the header's Attribute field.
inline constexpr std::uint32_t kLocal = 0x00000001;
inline constexpr std::uint32_t kSent = 0x00000010;
inline constexpr std::uint32_t kTypeEcho = 0x01000000;
inline constexpr std::uint32_t kDeleted = 0x80000000;

// Subfield kinds.
inline constexpr std::uint16_t kOriginAddress = 0;
inline constexpr std::uint16_t kSenderName = 2;
inline constexpr std::uint16_t kReceiverName = 3;
inline constexpr std::uint16_t kMsgId = 4;
inline constexpr std::uint16_t kSubject = 6;
inline constexpr std::uint16_t kPid = 7;
inline constexpr std::uint16_t kKludge = 2000;  // an FTS kludge line without its ^A
inline constexpr std::uint16_t kTzUtc = 2004;

inline constexpr std::size_t kBaseHeaderSize = 1024;
inline constexpr std::size_t kMessageHeaderSize = 76;
inline constexpr std::size_t kIndexEntrySize = 8;
inline constexpr std::size_t kLastReadSize = 16;
// Bounds that no message of an echo area comes near; a header or text beyond them is damage.
inline constexpr std::uint32_t kMaxSubfieldBytes = 64 * 1024;
inline constexpr std::uint32_t kMaxTextBytes = 1024 * 1024;
// What one read takes on at most: index entries looked at, and bytes of the messages kept (a
// base whose entries all lead to one big text would otherwise fill the memory).  The rest
// waits for the next read, from nextNumber.
inline constexpr std::uint32_t kMaxReadEntries = 10000;
inline constexpr std::uint64_t kMaxReadBytes = 16 * 1024 * 1024;
// The records of the last-read file that are looked at: one a reader, so a few in any base.
inline constexpr std::uint64_t kMaxLastReadBytes = 65536 * kLastReadSize;

// JAM's CRC-32: of the text in lower case (ASCII letters), without the final inversion.
std::uint32_t Crc32(std::string_view text);

struct Subfield {
  std::uint16_t id = 0;
  std::string data;
};

struct Message {
  std::uint32_t number = 0;  // given by the base when appended
  std::uint32_t attribute = 0;
  std::uint32_t dateWritten = 0;  // seconds since 1970 in the writer's local time, as JAM keeps it
  std::uint32_t dateProcessed = 0;
  std::vector<Subfield> fields;
  std::string text;

  // The first subfield of a kind, "" when there is none.
  std::string Field(std::uint16_t id) const;
};

// Bytes of one of the base's files, read at offsets: the file itself or, for tests and the
// fuzz harness, bytes in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // The bytes at offset, fewer (or none) at the end; false on a read error.
  virtual bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) const = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) const override;

 private:
  std::span<const std::uint8_t> bytes_;
};

struct BaseRead {
  bool headerOk = false;        // the .jhr starts with a base header
  std::uint32_t firstNumber = 0;  // the base's first message number
  std::uint32_t endNumber = 0;    // one past the last number that the index holds
  std::uint32_t nextNumber = 0;   // one past the last entry looked at: endNumber when all were
  std::vector<Message> messages;  // whole, not deleted, in the order of their numbers
  std::vector<std::string> damaged;  // one line for each message left out as damaged
};

// The messages numbered fromNumber and after, as many as one read takes.  A message whose index entry, header, subfields
// or text do not read is named in damaged and left out; the others are read as they are.
BaseRead ReadMessages(const ByteSource& headers, const ByteSource& index, const ByteSource& texts,
                      std::uint32_t fromNumber);

// The bytes of a message's header with its subfields, and the base's first header.
std::vector<std::uint8_t> MessageHeaderBytes(const Message& message, std::uint32_t textOffset);
std::vector<std::uint8_t> BaseHeaderBytes(std::uint32_t created, std::uint32_t firstNumber);

// An open base.  Every change happens between Lock and Unlock.
class Base {
 public:
  // The base named by path without its extension ("/ftn/msg/WALL" for WALL.jhr ...); 0 or a
  // DOS error number.  With create, missing files are made (all four: a tosser opens all
  // four and takes a base with one missing for none at all).
  int Open(std::string_view path, bool create);
  void Close();

  int Lock(int waitSeconds);
  void Unlock();

  // Appends a message under the lock; message.number receives its number.
  int Append(Message& message);
  BaseRead Read(std::uint32_t fromNumber) const;

  // The last-read record of a reader, by the CRC of its name: 0 when it has none.
  std::uint32_t LastRead(std::uint32_t readerCrc) const;
  int SetLastRead(std::uint32_t readerCrc, std::uint32_t number);  // under the lock

 private:
  platform::SharedFile headers_, texts_, index_, lastRead_;
  bool locked_ = false;
};

}  // namespace door::jam
