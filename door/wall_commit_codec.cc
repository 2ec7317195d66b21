// The files of group commit as bytes: a request handed over, its answer and a batch's journal,
// each sealed with its magic and a hash of its body, so that a file cut short or damaged reads
// as none.
#include "door/wall_commit.h"

#include <cstring>
#include <span>

#include "platform/spool.h"

namespace door {
namespace {

// Eight bytes with the line end, which is why the answer's place starts at offset 8; a magic of
// another length would shift the body away from kBodyOffset.
constexpr std::string_view kRequestMagic = "PSREQ1\r\n";
constexpr std::string_view kJournalMagic = "PSBATCH1";
constexpr std::size_t kAnswerOffset = 8;
constexpr std::size_t kAnswerSize = 8;
// The body starts at byte 16, behind the answer. The hash covers the body alone, so an answer can
// be written later without breaking the seal.
constexpr std::size_t kBodyOffset = kAnswerOffset + kAnswerSize;
constexpr std::size_t kHashSize = 8;
constexpr std::size_t kMaxBulletins = 16;
constexpr std::size_t kMaxPath = 4096;

// ---- Little-endian fields, texts with their length in front.

class Out {
 public:
  void U8(std::uint8_t v) { bytes.push_back(static_cast<char>(v)); }
  void U16(std::uint16_t v) { Le(v, 2); }
  void U32(std::uint32_t v) { Le(v, 4); }
  void U64(std::uint64_t v) { Le(v, 8); }
  // The length counts bytes, not characters: "AB" becomes 02 00 00 00 41 42.
  void Text(std::string_view text) {
    U32(static_cast<std::uint32_t>(text.size()));
    bytes += text;
  }
  std::string bytes;

 private:
  // Low byte first whatever the machine's own order: 0x1234 in two bytes is written as 34 12.
  void Le(std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
};

// Reads the fields back in the order Out wrote them. A failure sticks: after one short or refused
// read the later ones give zero or an empty text, so a caller may read a whole record and ask Ok
// or Done once at the end.
class In {
 public:
  explicit In(std::string_view bytes) : rest_(bytes) {}
  std::uint8_t U8() { return static_cast<std::uint8_t>(Le(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Le(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Le(4)); }
  std::uint64_t U64() { return Le(8); }
  // A byte above 1 fails the whole record instead of counting as true.
  bool Flag() {
    const std::uint8_t v = U8();
    if (v > 1) ok_ = false;
    return v == 1;
  }
  std::string Text(std::size_t most) {
    const std::uint32_t size = U32();
    // The length is checked against the caller's limit and the bytes left before anything is
    // allocated, so a damaged length cannot ask for a huge string.
    if (!ok_ || size > most || size > rest_.size()) {
      ok_ = false;
      return {};
    }
    std::string out(rest_.substr(0, size));
    rest_.remove_prefix(size);
    return out;
  }
  // Bytes left over count as a failure too: the record must end exactly where its last field ends.
  bool Done() const { return ok_ && rest_.empty(); }
  bool Ok() const { return ok_; }

 private:
  std::uint64_t Le(std::size_t size) {
    if (!ok_ || rest_.size() < size) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    // The inner cast matters where char is signed: a byte such as 0x80 would otherwise extend its
    // sign and set the bits above it.
    for (std::size_t i = 0; i < size; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(rest_[i])) << (8 * i);
    rest_.remove_prefix(size);
    return v;
  }
  std::string_view rest_;
  bool ok_ = true;
};

// TakeBulletins reads these fields in the same order and with the same widths; a change to one
// needs the same change in the other.
void PutBulletins(Out& out, const std::vector<BulletinOrder>& orders) {
  out.U32(static_cast<std::uint32_t>(orders.size()));
  for (const BulletinOrder& b : orders) {
    out.Text(b.path);
    out.U8(b.ansi ? 1 : 0);
    out.U8(b.fourScreens ? 1 : 0);
    out.U8(b.art ? 1 : 0);
    out.U8(b.web ? 1 : 0);
    out.U8(b.webArchive ? 1 : 0);
    out.Text(b.bbsName);
  }
}

// On false, orders may already hold some entries, so the callers throw away the whole record.
bool TakeBulletins(In& in, std::vector<BulletinOrder>& orders) {
  const std::uint32_t count = in.U32();
  if (!in.Ok() || count > kMaxBulletins) return false;
  for (std::uint32_t i = 0; i < count && in.Ok(); ++i) {
    BulletinOrder b;
    b.path = in.Text(kMaxPath);
    b.ansi = in.Flag();
    b.fourScreens = in.Flag();
    b.art = in.Flag();
    b.web = in.Flag();
    b.webArchive = in.Flag();
    b.bbsName = in.Text(255);
    // Only absolute paths are taken. A path that could not be read comes back empty and is refused
    // here as well.
    if (b.path.empty() || b.path[0] != '/') return false;
    orders.push_back(std::move(b));
  }
  return in.Ok();
}

// A file of magic, (for a request) the answer's place, the body and the body's hash.
std::string Sealed(std::string_view magic, std::string_view gap, const std::string& body) {
  Out hash;
  hash.U64(BytesHash(body));
  return std::string(magic) + std::string(gap) + body + hash.bytes;
}

// The view returned points into the caller's bytes, which must outlive it. The size is tested
// first because the subtraction for the body would wrap on a shorter file; a request needs at
// least 16 + 8 = 24 bytes.
std::optional<std::string_view> Unsealed(std::string_view bytes, std::string_view magic, std::size_t bodyOffset) {
  if (bytes.size() < bodyOffset + kHashSize || !bytes.starts_with(magic)) return std::nullopt;
  const std::string_view body = bytes.substr(bodyOffset, bytes.size() - bodyOffset - kHashSize);
  In hash(bytes.substr(bytes.size() - kHashSize));
  if (hash.U64() != BytesHash(body)) return std::nullopt;
  return body;
}

// Exactly kAnswerSize bytes: kind, a zero, two of target, four of error. Placed with target 3
// gives 01 00 03 00 00 00 00 00.
std::string AnswerBytes(const Answer& answer) {
  Out out;
  out.U8(answer.kind);
  out.U8(0);
  out.U16(static_cast<std::uint16_t>(answer.target));
  out.U32(static_cast<std::uint32_t>(answer.error));
  return out.bytes;
}

Answer AnswerOf(std::string_view bytes) {
  In in(bytes);
  Answer answer;
  const std::uint8_t kind = in.U8();
  in.U8();
  answer.target = static_cast<std::int16_t>(in.U16());
  answer.error = static_cast<int>(in.U32());
  // A kind beyond the known ones reads as no answer, and the target and error read with it are
  // dropped.
  if (!in.Ok() || kind > Answer::kFailed) return {};
  answer.kind = static_cast<Answer::Kind>(kind);
  return answer;
}


}  // namespace

int WriteAnswer(const platform::SpoolPiece& piece, const Answer& answer) {
  const std::string bytes = AnswerBytes(answer);
  // Overwrites these eight bytes in place, so DecodeRequest still accepts a request that has been
  // answered.
  return piece.WriteAt(kAnswerOffset, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Looks at the answer's place alone and checks neither magic nor hash; a file too short to hold
// the place has no answer.
Answer AnswerInRequest(std::string_view bytes) {
  if (bytes.size() < kAnswerOffset + kAnswerSize) return {};
  return AnswerOf(bytes.substr(kAnswerOffset, kAnswerSize));
}

Answer ReadAnswer(const platform::SpoolPiece& piece) {
  // An answer is taken once two reads give the same bytes: a read made while the holder
  // writes it may find part of it only.
  std::uint8_t bytes[kAnswerSize] = {}, again[kAnswerSize] = {};
  // A read that fails looks the same as an answer not yet written.
  if (piece.ReadAt(kAnswerOffset, bytes) != 0) return {};
  if (AnswerOf(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes)).kind == Answer::kNone) return {};
  // Each new read is compared with the one before it. After eight rounds without a match the
  // latest bytes are used.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (piece.ReadAt(kAnswerOffset, again) != 0) return {};
    if (std::memcmp(bytes, again, sizeof bytes) == 0) break;
    std::memcpy(bytes, again, sizeof bytes);
  }
  return AnswerOf(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Both the seals and oldWallHash depend on this result, so another function or constant would make
// files already on disk read as damaged.
std::uint64_t BytesHash(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (const char c : bytes) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 1099511628211ull;
  }
  return h;
}

std::string EncodeRequest(const SaveRequest& r) {
  Out out;
  out.Text(r.message.header.View());
  out.Text(r.message.author.View());
  out.U16(static_cast<std::uint16_t>(r.message.colour));
  for (const auto& line : r.message.lines) out.Text(line.View());
  out.U16(static_cast<std::uint16_t>(r.sysopChoice));
  out.U16(static_cast<std::uint16_t>(r.keptTarget));
  out.U8(r.boardLoaded ? 1 : 0);
  out.U8(r.archive ? 1 : 0);
  out.U32(static_cast<std::uint32_t>(r.node));
  out.U32(static_cast<std::uint32_t>(r.pid));
  out.Text(r.time);
  out.Text(r.keepDir);
  PutBulletins(out, r.bulletins);
  // The zeros in the answer's place read as kNone until WriteAnswer fills it.
  return Sealed(kRequestMagic, std::string(kAnswerSize, '\0'), out.bytes);
}

std::optional<SaveRequest> DecodeRequest(std::string_view bytes) {
  const std::optional<std::string_view> body = Unsealed(bytes, kRequestMagic, kBodyOffset);
  if (!body) return std::nullopt;
  In in(*body);
  SaveRequest r;
  r.message.header = in.Text(255);
  r.message.author = in.Text(255);
  r.message.colour = static_cast<std::int16_t>(in.U16());
  for (auto& line : r.message.lines) line = in.Text(255);
  r.sysopChoice = static_cast<std::int16_t>(in.U16());
  r.keptTarget = static_cast<std::int16_t>(in.U16());
  r.boardLoaded = in.Flag();
  r.archive = in.Flag();
  r.node = static_cast<int>(in.U32());
  r.pid = static_cast<int>(in.U32());
  r.time = in.Text(64);
  r.keepDir = in.Text(kMaxPath);
  // This one test covers the fields above too, since an earlier failure is remembered by the
  // reader.
  if (!TakeBulletins(in, r.bulletins) || !in.Done()) return std::nullopt;
  return r;
}

std::string EncodeJournal(const BatchJournal& j) {
  Out out;
  out.U32(static_cast<std::uint32_t>(j.applied.size()));
  for (const BatchJournal::Applied& a : j.applied) {
    out.Text(a.name);
    out.U16(static_cast<std::uint16_t>(a.target));
  }
  out.U64(j.oldWallHash);
  out.Text(j.newWall);
  out.U64(j.archiveOffset);
  out.Text(j.archiveText);
  PutBulletins(out, j.bulletins);
  return Sealed(kJournalMagic, "", out.bytes);
}

std::optional<BatchJournal> DecodeJournal(std::string_view bytes) {
  const std::optional<std::string_view> body = Unsealed(bytes, kJournalMagic, kJournalMagic.size());
  if (!body) return std::nullopt;
  In in(*body);
  BatchJournal j;
  const std::uint32_t count = in.U32();
  // The count has no limit of its own: once the bytes run out, the next name reads as empty and
  // the journal is refused.
  for (std::uint32_t i = 0; i < count && in.Ok(); ++i) {
    BatchJournal::Applied a;
    a.name = in.Text(255);
    a.target = static_cast<std::int16_t>(in.U16());
    // A name of the spool's own, never a path.
    if (a.name.empty() || a.name.find('/') != std::string::npos || a.name.starts_with('.')) return std::nullopt;
    j.applied.push_back(std::move(a));
  }
  j.oldWallHash = in.U64();
  j.newWall = in.Text(MessageBoard::kSize);
  j.archiveOffset = in.U64();
  // The archive's text has no fixed limit, so the size of the journal itself bounds it.
  j.archiveText = in.Text(bytes.size());
  // The new wall must have the full size of a board, since it stands for the whole wall file and
  // not for a change to it.
  if (j.newWall.size() != MessageBoard::kSize || !TakeBulletins(in, j.bulletins) || !in.Done()) return std::nullopt;
  return j;
}

}  // namespace door
