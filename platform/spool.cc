#include "platform/spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include "platform/dos_file.h"
#include "platform/notice_log.h"
#include "platform/program.h"
#include "platform/replace_file.h"

namespace platform {
namespace {

std::string RandomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[8] = {};
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    static unsigned counter = 0;
    const unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter * 40503u;
    for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 4));
  }
  std::string out;
  for (unsigned char r : random) out += kLetters[r % (sizeof kLetters - 1)];
  return out;
}

// Pieces live in sixteen directories of the spool, each name in the one its stem (the name
// up to its first dot, without a leading one) gives: a thousand writers at once would all wait
// on one directory's lock to link their pieces there.  Pieces at the spool's top (written by
// a door before there were shards) are found all the same.
constexpr int kShards = Spool::kShards;

int ShardOf(std::string_view name) {
  if (name.starts_with('.')) name.remove_prefix(1);
  name = name.substr(0, name.find('.'));
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return static_cast<int>(h % kShards);
}

std::string ShardName(int shard) { return std::string(1, "0123456789abcdef"[shard]); }

bool IsShardName(std::string_view name) {
  return name.size() == 1 && std::string_view("0123456789abcdef").find(name[0]) != std::string_view::npos;
}

}  // namespace

SpoolPiece::SpoolPiece(SpoolPiece&& other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) {
  other.fd_ = -1;
}

SpoolPiece& SpoolPiece::operator=(SpoolPiece&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    other.fd_ = -1;
  }
  return *this;
}

SpoolPiece::~SpoolPiece() {
  if (fd_ >= 0) ::close(fd_);
}

int SpoolPiece::ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return dos_error::kDiskRead;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int SpoolPiece::ReadAll(std::string& bytes) const {
  bytes.clear();
  char block[16384];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd_, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return dos_error::kDiskRead;
    if (n == 0) return 0;
    bytes.append(block, static_cast<std::size_t>(n));
    at += n;
    // A short read is the end: nobody writes a piece once it is handed over but its answer.
    if (static_cast<std::size_t>(n) < sizeof block) return 0;
  }
}

int SpoolPiece::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return WriteErrorOf(errno);
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
  for (const int shard : shards_) {
    if (shard >= 0) ::close(shard);
  }
}

int Spool::ShardDirectory(int shard, bool make) const {
  if (fd_ < 0) return -1;
  if (shards_[static_cast<std::size_t>(shard)] >= 0) return shards_[static_cast<std::size_t>(shard)];
  const std::string name = ShardName(shard);
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && make && (::mkdirat(fd_, name.c_str(), 0777) == 0 || errno == EEXIST)) {
    fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return -1;
  // Only a directory of the door's user, root or the spool's owner holds pieces.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0 && st.st_uid != owner_)) {
    ::close(fd);
    return -1;
  }
  shards_[static_cast<std::size_t>(shard)] = fd;
  return fd;
}

int Spool::DirectoryOf(const std::string& name, bool make) const {
  const int shard = ShardDirectory(ShardOf(name), make);
  return shard >= 0 ? shard : fd_;
}

int Spool::Open(const std::string& hostDir, bool create) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Made only when missing: a mkdir takes the lock of the directory above, which every door's
  // look-ups there wait for.
  int fd = ::open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdir(hostDir.c_str(), 0777) != 0 && errno != EEXIST) return DosError(errno, hostDir);
    fd = ::open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      Notice("Spool " + hostDir + " refused: it is not a directory of its own");
      return dos_error::kAccessDenied;
    }
    return DosError(errno, hostDir);
  }
  // Another user's directory at the name would let that user hand over messages (and the
  // bulletins they name) to every door: only the door's user's or root's serves.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0)) {
    ::close(fd);
    Notice("Spool " + hostDir + " refused: another user made it");
    return dos_error::kAccessDenied;
  }
  for (int& shard : shards_) {
    if (shard >= 0) ::close(shard);
    shard = -1;
  }
  fd_ = fd;
  path_ = hostDir;
  owner_ = static_cast<unsigned>(st.st_uid);
  device_ = static_cast<std::uint64_t>(st.st_dev);
  inode_ = static_cast<std::uint64_t>(st.st_ino);
  return 0;
}

int Spool::Reserve(SpoolPiece& piece) const {
  piece = SpoolPiece();
  const int fd = ::openat(fd_, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
  if (fd < 0) return WriteErrorOf(errno);
  piece.fd_ = fd;
  return 0;
}

int Spool::Put(const std::string& name, std::string_view bytes, SpoolPiece& piece) const {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const int dir = DirectoryOf(name, true);
  // An unnamed piece is written and then linked at its name: one change of the directory, not
  // two, and a reserved one's inode was made before, outside the directory's lock that every
  // saving door takes at once.  The link is made only where no piece of that name is: the
  // name is the writer's own.
  if (!piece.IsOpen() || !piece.name_.empty()) Reserve(piece);
  if (piece.IsOpen()) {
    if (const int err = piece.WriteAt(0, std::span(data, bytes.size()))) {
      piece = SpoolPiece();
      return err;
    }
    const int linkError = LinkOpenFile(piece.fd_, dir, name);
    if (linkError == 0) {
      piece.name_ = name;
      return 0;
    }
    piece = SpoolPiece();
    // A piece of that name is there: the name is not this writer's.  Any other failure of the
    // link (a reservation of another file system, no /proc to link it through) leaves the way
    // below.
    if (linkError == EEXIST) return WriteErrorOf(linkError);
  }
  // Without unnamed files: under a temporary name that starts with a dot (readers pass over
  // it), then renamed.
  const std::string temporary = "." + name + "." + RandomSuffix() + ".tmp";
  const int fd = ::openat(dir, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return WriteErrorOf(errno);
  piece.fd_ = fd;
  int err = piece.WriteAt(0, std::span(data, bytes.size()));
  if (err == 0 && ::renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
    err = WriteErrorOf(errno);
  }
  if (err != 0) {
    ::unlinkat(dir, temporary.c_str(), 0);
    piece = SpoolPiece();
    return err;
  }
  piece.name_ = name;
  return 0;
}

std::vector<std::string> Spool::Names(std::string_view suffix, bool hidden) const {
  std::vector<std::string> names;
  auto list = [&](int dirFd) {
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == ".." || (dirFd == fd_ && IsShardName(name))) continue;
      if (name.starts_with('.') == hidden && name.ends_with(suffix)) names.emplace_back(name);
    }
    ::closedir(dir);
  };
  if (fd_ < 0) return names;
  list(fd_);
  for (int shard = 0; shard < kShards; ++shard) {
    if (const int dir = ShardDirectory(shard, false); dir >= 0) list(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int Spool::OpenPiece(const std::string& name, SpoolPiece& piece) const {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const int dir = DirectoryOf(name, false);
  int fd = ::openat(dir, name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT && dir != fd_) fd = ::openat(fd_, name.c_str(), kFlags);
  if (fd < 0) return DosError(errno, path_ + "/" + name);
  struct stat st {};
  // A piece is the door's user's, root's or the spool's owner's; another user's is refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_uid != ::geteuid() && st.st_uid != 0 && st.st_uid != owner_)) {
    ::close(fd);
    return dos_error::kAccessDenied;
  }
  piece = SpoolPiece();
  piece.fd_ = fd;
  piece.name_ = name;
  return 0;
}

int Spool::Remove(const std::string& name) const {
  const int dir = DirectoryOf(name, false);
  if (::unlinkat(dir, name.c_str(), 0) == 0) return 0;
  if (errno == ENOENT && dir != fd_ && ::unlinkat(fd_, name.c_str(), 0) == 0) return 0;
  return DosError(errno, path_ + "/" + name);
}

// A new name keeps its piece's directory: it has the stem of the old.
int Spool::Rename(const std::string& from, const std::string& to) const {
  const int dir = DirectoryOf(from, false);
  if (::renameat(dir, from.c_str(), dir, to.c_str()) == 0) return 0;
  if (errno == ENOENT && dir != fd_ && ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0) return 0;
  return DosError(errno, path_ + "/" + to);
}

const Bell* Spool::OpenBell(bool make) const {
  if (fd_ < 0) return nullptr;
  static std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::unique_ptr<Bell>>> bells;
  std::vector<std::unique_ptr<Bell>>& mapped = bells[{device_, inode_}];
  // The bell at the name now: one removed or made again is another file.
  struct stat st {};
  if (::fstatat(fd_, ".bell", &st, AT_SYMLINK_NOFOLLOW) == 0 && !mapped.empty() &&
      mapped.back()->Is(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino))) {
    return mapped.back().get();
  }
  auto bell = std::make_unique<Bell>();
  if (bell->Open(fd_, ".bell", owner_, make) != 0) return nullptr;
  mapped.push_back(std::move(bell));
  return mapped.back().get();
}

void Spool::RingBell(std::span<const int> processes) const {
  if (const Bell* bell = OpenBell()) bell->Ring(processes);
}

bool ProcessRuns(int pid) { return pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH; }

int CurrentProcess() { return static_cast<int>(::getpid()); }

}  // namespace platform

namespace platform {

int ReadResolvedFile(const std::string& hostPath, std::string& bytes) {
  bytes.clear();
  // The path is final: a link still there is another user's, not read through.
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? dos_error::kAccessDenied : DosError(errno, hostPath);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return dos_error::kAccessDenied;
  }
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char block[16384];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return dos_error::kDiskRead;
    }
    if (n == 0) break;
    bytes.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return 0;
}

int RemoveResolvedFile(const std::string& hostPath) {
  return ::unlink(hostPath.c_str()) == 0 || errno == ENOENT ? 0 : DosError(errno, hostPath);
}

}  // namespace platform
