/*
 * Reads and writes a JAM base as little-endian numbers at fixed offsets. Reading follows an index
 * entry to its header and from there to the text, checking lengths against limits and file sizes
 * before using them, so that a damaged message is left out alone. It works on ByteSource, which
 * FileSource ties to the open files of a Base. Writing builds the bytes in memory and appends
 * text, header and index entry in turn, undoing the earlier steps when a later one fails. A caller
 * opens the base and then locks it before a change; the lock also gives an empty base the header
 * that Append needs.
 */
#include "door/jam_base.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "platform/program.h"

namespace door::jam {
namespace {

constexpr std::array<std::uint8_t, 4> kSignature = {'J', 'A', 'M', 0};
// All ones mean "none" in an index entry's offset and in the CRC fields; it is also the largest
// offset that 32 bits hold.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Base header fields.
constexpr std::size_t kModCounter = 8, kActiveMsgs = 12, kBaseMsgNum = 20;
// Message header fields.
constexpr std::size_t kSubfieldLen = 8, kMsgIdCrc = 16, kReplyCrc = 20, kDateWritten = 36,
                      kDateProcessed = 44, kMessageNumber = 48, kAttribute = 52, kTextOffset = 60,
                      kTextLen = 64, kPasswordCrc = 68;

// The caller makes sure that four bytes are there. The bytes are widened before the shift, so the
// top one does not run into the sign bit of an int.
std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
void Put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i, v >>= 8) b[at + i] = static_cast<std::uint8_t>(v);
}
void Put16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Some tossers read the numbers of headers and index entries byte by byte as signed chars, so
// that a byte of 0x80 or more reads as a huge number and the message is lost to them: a text
// and a header go where their offsets have no such byte, after a few zero bytes that nothing
// points to.
std::uint64_t NextPlainOffset(std::uint64_t at) {
  // From the low byte up, because a carry can spoil the next byte: 0x1280 becomes 0x1300, but
  // 0x7F80 becomes 0x8000 and then 0x10000. A carry out of the fourth byte gives 0x100000000,
  // which Append turns down as past 32 bits.
  for (int i = 0; i < 4; ++i) {
    const int shift = 8 * i;
    if (((at >> shift) & 0xFF) >= 0x80) at = ((at >> (shift + 8)) + 1) << (shift + 8);
  }
  return at;
}

bool HasSignature(std::span<const std::uint8_t> b) {
  return b.size() >= 4 && std::equal(kSignature.begin(), kSignature.end(), b.begin());
}

// Reads exactly buffer.size() bytes at offset.
bool ReadExactly(const ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  // ReadAt counts a short read at the end of the file as success, so the length is compared as
  // well.
  std::size_t got = 0;
  return source.ReadAt(offset, buffer, got) && got == buffer.size();
}

std::string Damage(std::uint32_t number, const std::string& what) {
  return "message " + std::to_string(number) + ": " + what;
}

// One message from its index entry; "" or what is wrong with it.  skip: no message there.
std::string ReadOne(const ByteSource& headers, const ByteSource& texts, std::uint32_t headerOffset,
                    Message& out) {
  std::array<std::uint8_t, kMessageHeaderSize> fixed{};
  // An offset below 1024 would point into the base header.
  if (headerOffset < kBaseHeaderSize || !ReadExactly(headers, headerOffset, fixed)) {
    return "its index points outside the header file";
  }
  if (!HasSignature(fixed)) return "its header has no JAM signature";
  const std::uint32_t subfieldLen = Get32(fixed, kSubfieldLen);
  const std::uint32_t textLen = Get32(fixed, kTextLen);
  const std::uint32_t textOffset = Get32(fixed, kTextOffset);
  // Checked before the packet is allocated, so a damaged length cannot ask for a huge buffer.
  if (subfieldLen > kMaxSubfieldBytes || headerOffset + kMessageHeaderSize + subfieldLen > headers.Size()) {
    return "its subfields run past the header file";
  }
  // Summed in 64 bits: an offset of 0xFFFFFFF0 with a length of 0x20 would wrap to 0x10 in 32 and
  // pass.
  if (textLen > kMaxTextBytes || std::uint64_t{textOffset} + textLen > texts.Size()) {
    return "its text runs past the text file";
  }
  out.number = Get32(fixed, kMessageNumber);
  out.attribute = Get32(fixed, kAttribute);
  out.dateWritten = Get32(fixed, kDateWritten);
  out.dateProcessed = Get32(fixed, kDateProcessed);
  std::vector<std::uint8_t> packet(subfieldLen);
  if (!ReadExactly(headers, headerOffset + kMessageHeaderSize, packet)) return "its subfields cannot be read";
  for (std::size_t at = 0; at < packet.size();) {
    // Each subfield starts with 8 bytes: the id at 0, two bytes not looked at here, and the length
    // at 4.
    if (packet.size() - at < 8) return "a subfield is cut short";
    const std::uint16_t id = Get16(packet, at);
    const std::uint32_t length = Get32(packet, at + 4);
    at += 8;
    // Compared with what is left instead of adding to at, so a huge length cannot wrap. A length
    // of 0 is valid, and the loop still moves on by the 8 bytes.
    if (length > packet.size() - at) return "a subfield runs past its header";
    out.fields.push_back({id, std::string(reinterpret_cast<const char*>(packet.data() + at), length)});
    at += length;
  }
  out.text.resize(textLen);
  if (textLen > 0 &&
      !ReadExactly(texts, textOffset, std::span(reinterpret_cast<std::uint8_t*>(out.text.data()), textLen))) {
    return "its text cannot be read";
  }
  return {};
}

// Holds only a reference, so the file must outlive it.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const platform::SharedFile& file) : file_(file) {}
  std::uint64_t Size() const override {
    std::uint64_t size = 0;
    // A size that cannot be read counts as 0: the index then looks empty, and a header or text
    // fails its bounds check.
    return file_.Size(size) == 0 ? size : 0;
  }
  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) const override {
    return file_.ReadAt(offset, buffer, got) == 0;
  }

 private:
  const platform::SharedFile& file_;
};

}  // namespace

std::uint32_t Crc32(std::string_view text) {
  // Built at the first call and kept: for each byte value the result of its eight shift steps, low
  // bit first.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char ch : text) {
    auto byte = static_cast<std::uint8_t>(ch);
    // Lowered by hand, so the locale has no say and bytes above 0x7F stay as they are. "AB" and
    // "ab" give the same CRC; an empty text leaves the start value, which equals kNone.
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<std::uint8_t>(byte + ('a' - 'A'));
    crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF];
  }
  return crc;
}

std::string Message::Field(std::uint16_t id) const {
  for (const Subfield& f : fields) {
    if (f.id == id) return f.data;
  }
  return {};
}

bool MemorySource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) const {
  got = 0;
  // At or past the end is no error: true, with got at 0.
  if (offset >= bytes_.size()) return true;
  got = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset));
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), got, buffer.begin());
  return true;
}

BaseRead ReadMessages(const ByteSource& headers, const ByteSource& index, const ByteSource& texts,
                      std::uint32_t fromNumber) {
  BaseRead out;
  std::array<std::uint8_t, kBaseHeaderSize> base{};
  // Without a header the result keeps its zeros, and headerOk tells this from an empty base.
  if (!ReadExactly(headers, 0, base) || !HasSignature(base)) return out;
  out.headerOk = true;
  out.firstNumber = Get32(base, kBaseMsgNum);
  // The division drops an entry cut short at the end. A first number of 101 and an index of 83
  // bytes give 10 entries and an endNumber of 111.
  const std::uint64_t entries = index.Size() / kIndexEntrySize;
  out.endNumber = static_cast<std::uint32_t>(std::min<std::uint64_t>(out.firstNumber + entries, kNone));
  // A number from before the base's first, as after old messages were packed away, starts at the
  // first.
  const std::uint32_t start = std::max(fromNumber, out.firstNumber);
  // Set before the early return, so a start past the end still gives a nextNumber within the base.
  out.nextNumber = std::min(start, out.endNumber);
  if (start >= out.endNumber) return out;
  // The read's part of the index at once: 8 bytes a message.
  const std::uint32_t count = std::min(out.endNumber - start, kMaxReadEntries);
  std::vector<std::uint8_t> entryBytes(count * std::size_t{kIndexEntrySize});
  std::size_t got = 0;
  // On an error nextNumber stays at the start, so the next read tries the same entries again.
  if (!index.ReadAt(std::uint64_t{start - out.firstNumber} * kIndexEntrySize, entryBytes, got)) {
    out.damaged.push_back("the index file cannot be read");
    return out;
  }
  std::uint64_t held = 0;
  // Held is tested before a message is taken, so the last one may go over the limit, but a read
  // that gets an entry always moves on by at least one. If the index gave fewer bytes than asked
  // for, the loop stops at the last whole entry.
  for (std::size_t i = 0; i + kIndexEntrySize <= got && held < kMaxReadBytes; i += kIndexEntrySize) {
    const auto number = static_cast<std::uint32_t>(start + i / kIndexEntrySize);
    // Moved on before the checks below, so a removed or damaged message does not hold up those
    // after it.
    out.nextNumber = number + 1;
    const std::uint32_t headerOffset = Get32(entryBytes, i + 4);
    if (headerOffset == kNone) continue;  // a message taken out of the base
    Message message;
    if (const std::string why = ReadOne(headers, texts, headerOffset, message); !why.empty()) {
      out.damaged.push_back(Damage(number, why));
      continue;
    }
    // A message can be marked deleted in its header while its index entry still leads there; that
    // is no damage.
    if (message.attribute & kDeleted) continue;
    // The place in the index decides the number, whatever the header says, since callers go on
    // reading by it.
    message.number = number;
    held += kMessageHeaderSize + message.text.size();
    for (const Subfield& f : message.fields) held += 8 + f.data.size();
    out.messages.push_back(std::move(message));
  }
  return out;
}

// The subfields go in first, behind 76 zero bytes, because the fixed part needs their total
// length. Fields not set here stay zero.
std::vector<std::uint8_t> MessageHeaderBytes(const Message& message, std::uint32_t textOffset) {
  std::vector<std::uint8_t> out(kMessageHeaderSize);
  for (const Subfield& f : message.fields) {
    const std::size_t at = out.size();
    out.resize(at + 8 + f.data.size());
    Put16(out, at, f.id);
    Put32(out, at + 4, static_cast<std::uint32_t>(f.data.size()));
    std::copy(f.data.begin(), f.data.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 8));
  }
  std::copy(kSignature.begin(), kSignature.end(), out.begin());
  Put16(out, 4, 1);  // revision
  // Without the fixed part: one subfield of 20 characters makes 28 here and 104 bytes in all.
  Put32(out, kSubfieldLen, static_cast<std::uint32_t>(out.size() - kMessageHeaderSize));
  const std::string msgid = message.Field(kMsgId);
  Put32(out, kMsgIdCrc, msgid.empty() ? kNone : Crc32(msgid));
  Put32(out, kReplyCrc, kNone);
  Put32(out, kDateWritten, message.dateWritten);
  Put32(out, kDateProcessed, message.dateProcessed);
  Put32(out, kMessageNumber, message.number);
  Put32(out, kAttribute, message.attribute);
  Put32(out, kTextOffset, textOffset);
  Put32(out, kTextLen, static_cast<std::uint32_t>(message.text.size()));
  Put32(out, kPasswordCrc, kNone);
  return out;
}

std::vector<std::uint8_t> BaseHeaderBytes(std::uint32_t created, std::uint32_t firstNumber) {
  std::vector<std::uint8_t> out(kBaseHeaderSize);
  std::copy(kSignature.begin(), kSignature.end(), out.begin());
  Put32(out, 4, created);
  Put32(out, 16, kNone);  // no password
  Put32(out, kBaseMsgNum, firstNumber);
  return out;
}

int Base::Open(std::string_view path, bool create) {
  // Lets the object be opened again for another base.
  Close();
  const std::string name(path);
  platform::SharedFile* files[] = {&headers_, &texts_, &index_, &lastRead_};
  const char* extensions[] = {".jhr", ".jdt", ".jdx", ".jlr"};
  for (std::size_t i = 0; i < 4; ++i) {
    if (const int err = files[i]->Open(name + extensions[i], create)) {
      // Either all four files are open or none is.
      Close();
      return err;
    }
  }
  return 0;
}

void Base::Close() {
  // Before the files are closed, since the lock is on the header file.
  Unlock();
  headers_.Close();
  texts_.Close();
  index_.Close();
  lastRead_.Close();
}

int Base::Lock(int waitSeconds) {
  if (const int err = headers_.Lock(0, 1, waitSeconds)) return err;
  // Set before the header is written, so that an error below still leaves Unlock something to
  // release.
  locked_ = true;
  // A base made just now (by this open, or by another writer that has not written yet) gets
  // its header first.
  std::uint64_t size = 0;
  if (const int err = headers_.Size(size)) return err;
  // Tested under the lock, so two doors that open a new base at once cannot both write its header.
  if (size == 0) {
    const auto header = BaseHeaderBytes(static_cast<std::uint32_t>(std::time(nullptr)), 1);
    if (const int err = headers_.WriteAt(0, header)) return err;
    if (const int err = headers_.Sync()) return err;
  }
  return 0;
}

void Base::Unlock() {
  if (!locked_) return;
  headers_.Unlock(0, 1);
  locked_ = false;
}

// The caller holds the lock from here to the end: the number, the file ends and the counters are
// read first and relied on later.
int Base::Append(Message& message) {
  namespace e = platform::dos_error;
  std::array<std::uint8_t, kBaseHeaderSize> base{};
  std::size_t got = 0;
  if (const int err = headers_.ReadAt(0, base, got)) return err;
  if (got != base.size() || !HasSignature(base)) return e::kAccessDenied;  // not a JAM base: leave it be
  std::uint64_t indexSize = 0;
  if (const int err = index_.Size(indexSize)) return err;
  // An entry cut short by a writer that stopped half way is no entry.
  if (indexSize % kIndexEntrySize != 0) {
    // An index of 83 bytes goes back to 80. Left in place, the three odd bytes would shift this
    // entry and those after it off their 8-byte places.
    indexSize -= indexSize % kIndexEntrySize;
    if (const int err = index_.Truncate(indexSize)) return err;
  }
  // A first number of 101 and 80 bytes of index give 111. It is set before the header is built,
  // which holds it.
  message.number = Get32(base, kBaseMsgNum) + static_cast<std::uint32_t>(indexSize / kIndexEntrySize);

  std::uint64_t textAt = 0, headerAt = 0, entryAt = 0, textEnd = 0, headerEnd = 0;
  // Both ends are kept as the lengths to cut back to when a later step fails.
  if (const int err = texts_.Size(textEnd)) return err;
  if (const int err = headers_.Size(headerEnd)) return err;
  // Offsets are 32 bits: a file that reaches past them takes nothing, not even the padding.
  if (NextPlainOffset(textEnd) > kNone || NextPlainOffset(headerEnd) > kNone) return e::kDiskWrite;
  // The padding and the text go out in one append: from an end of 0x1280 there are 128 zero bytes,
  // and the text starts at 0x1300.
  std::vector<std::uint8_t> text(NextPlainOffset(textEnd) - textEnd);
  text.insert(text.end(), message.text.begin(), message.text.end());
  if (const int err = texts_.Append(text, textAt)) return err;
  auto takeBack = [&](int err) {
    (void)texts_.Truncate(textEnd);
    return err;
  };
  // The append gives the start of the padding; its length is added to reach the text itself, which
  // the header must point to.
  textAt += text.size() - message.text.size();
  if (textAt > kNone) return takeBack(e::kDiskWrite);
  std::vector<std::uint8_t> header(NextPlainOffset(headerEnd) - headerEnd);
  const std::vector<std::uint8_t> own = MessageHeaderBytes(message, static_cast<std::uint32_t>(textAt));
  header.insert(header.end(), own.begin(), own.end());
  if (const int err = headers_.Append(header, headerAt)) return takeBack(err);
  headerAt += header.size() - own.size();
  // Text and header are flushed before the index entry exists, so an entry on the disk never leads
  // to bytes that did not get there.
  if (headerAt > kNone || texts_.Sync() != 0 || headers_.Sync() != 0) {
    (void)headers_.Truncate(headerEnd);
    return takeBack(e::kDiskWrite);
  }
  std::array<std::uint8_t, kIndexEntrySize> entry{};
  Put32(entry, 0, Crc32(message.Field(kReceiverName)));
  Put32(entry, 4, static_cast<std::uint32_t>(headerAt));
  // The sync runs only after a good append. Undoing goes backwards, the index first, so no entry
  // is left pointing at a header already cut away.
  if (const int err = index_.Append(entry, entryAt); err != 0 || index_.Sync() != 0) {
    (void)index_.Truncate(entryAt);
    (void)headers_.Truncate(headerEnd);
    return takeBack(err != 0 ? err : e::kDiskWrite);
  }
  // The message is in the base once its index entry is on the disk.  The counters follow
  // unflushed: a crash that loses them loses no message, and readers count the index.
  Put32(base, kModCounter, Get32(base, kModCounter) + 1);
  if (!(message.attribute & kDeleted)) Put32(base, kActiveMsgs, Get32(base, kActiveMsgs) + 1);
  // Only the first 32 bytes go back, which hold both counters; the rest of the base header is not
  // touched.
  return headers_.WriteAt(0, std::span(base).first(32));
}

BaseRead Base::Read(std::uint32_t fromNumber) const {
  // The three sources are temporaries that last until ReadMessages returns; its result holds
  // copies and needs none of them.
  return ReadMessages(FileSource(headers_), FileSource(index_), FileSource(texts_), fromNumber);
}

std::uint32_t Base::LastRead(std::uint32_t readerCrc) const {
  std::uint64_t size = 0;
  // A file that cannot be read looks like a reader without a record, and a caller then starts from
  // 0.
  if (lastRead_.Size(size) != 0) return 0;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(size, kMaxLastReadBytes)));
  std::size_t got = 0;
  if (lastRead_.ReadAt(0, bytes, got) != 0) return 0;
  // Only whole records count; a partial one at the end is not looked at.
  for (std::size_t at = 0; at + kLastReadSize <= got; at += kLastReadSize) {
    if (Get32(bytes, at) == readerCrc) return Get32(bytes, at + 8);
  }
  return 0;
}

int Base::SetLastRead(std::uint32_t readerCrc, std::uint32_t number) {
  std::uint64_t size = 0;
  if (const int err = lastRead_.Size(size)) return err;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(size, kMaxLastReadBytes)));
  std::size_t got = 0;
  if (const int err = lastRead_.ReadAt(0, bytes, got)) return err;
  // A new record goes after the whole ones, in a file too long for that on the last one read.
  std::uint64_t at = std::min(got - got % kLastReadSize, kMaxLastReadBytes - kLastReadSize);
  // A record already there is overwritten in place, so a reader does not gather several. Without
  // one, at stays behind the whole records: 40 bytes read give 32, and the new record covers the
  // partial one.
  for (std::size_t i = 0; i + kLastReadSize <= got; i += kLastReadSize) {
    if (Get32(bytes, i) == readerCrc) {
      at = i;
      break;
    }
  }
  std::array<std::uint8_t, kLastReadSize> record{};
  Put32(record, 0, readerCrc);
  Put32(record, 4, readerCrc);  // the reader's id: the door has no user number of its own
  // Both number fields get the same value; LastRead looks at the one at 8.
  Put32(record, 8, number);
  Put32(record, 12, number);
  // Unflushed: a place lost in a crash is an older one, and the wall's own list of what it took
  // keeps a message from coming twice.
  return lastRead_.WriteAt(at, record);
}

}  // namespace door::jam
