#include "platform/bell.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/program.h"

namespace platform {
namespace {

constexpr off_t kBellSize = 4096;
constexpr unsigned kGroups = 32;  // a counter each, 32 slots to a group: a bit of the futex's
constexpr unsigned kArrivals = kGroups;  // the word after the groups' counters

unsigned GroupOf(int process) { return (static_cast<unsigned>(process) / 32) % kGroups; }
std::uint32_t BitOf(int process) { return 1u << (static_cast<unsigned>(process) % 32); }

}  // namespace

Bell::~Bell() {
  if (word_ != nullptr) ::munmap(word_, kBellSize);
}

int Bell::Open(int dirFd, const char* name, unsigned owner, bool make) {
  if (word_ != nullptr) return 0;
  const int fd = ::openat(dirFd, name, O_RDWR | (make ? O_CREAT : 0) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return dos_error::kAccessDenied;
  struct stat st {};
  bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                (st.st_uid == ::geteuid() || st.st_uid == 0 || st.st_uid == owner);
  // Grown with written zeros, never cut: another process may have it mapped already.  A
  // mapped page with no room behind it on the disk would fault at its first touch.
  if (usable && st.st_size < kBellSize) {
    static constexpr char kZeros[kBellSize] = {};
    const std::size_t missing = static_cast<std::size_t>(kBellSize - st.st_size);
    usable = ::pwrite(fd, kZeros, missing, st.st_size) == static_cast<ssize_t>(missing);
  }
  if (usable && ::fallocate(fd, 0, 0, kBellSize) != 0 && errno != EOPNOTSUPP) usable = false;
  void* mapped = usable ? ::mmap(nullptr, kBellSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (mapped == MAP_FAILED) return dos_error::kAccessDenied;
  word_ = static_cast<std::uint32_t*>(mapped);
  device_ = static_cast<std::uint64_t>(st.st_dev);
  inode_ = static_cast<std::uint64_t>(st.st_ino);
  return 0;
}

std::uint32_t Bell::Count() const {
  if (word_ == nullptr) return 0;
  return std::atomic_ref<std::uint32_t>(word_[GroupOf(::getpid())]).load(std::memory_order_acquire);
}

void Bell::Ring(std::span<const int> processes) const {
  if (word_ == nullptr) return;
  std::array<std::uint32_t, kGroups> bits{};
  for (const int process : processes) bits[GroupOf(process)] |= BitOf(process);
  for (unsigned g = 0; g < kGroups; ++g) {
    if (bits[g] == 0) continue;
    std::atomic_ref<std::uint32_t>(word_[g]).fetch_add(1, std::memory_order_acq_rel);
    // Not the private form: the waiters are other processes, mapping the same file.
    ::syscall(SYS_futex, &word_[g], FUTEX_WAKE_BITSET, INT_MAX, nullptr, nullptr, bits[g]);
  }
}

void Bell::Wait(std::uint32_t seen, int timeoutMs) const {
  if (word_ == nullptr) return;
  // The bitset form takes a moment on the monotonic clock, not a length of time.
  timespec until{};
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += timeoutMs / 1000;
  until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // Returns at once when the count has moved since it was seen: no ring is missed between
  // the look and the sleep.
  const int self = ::getpid();
  ::syscall(SYS_futex, &word_[GroupOf(self)], FUTEX_WAIT_BITSET, seen, &until, nullptr, BitOf(self));
}

void Bell::CountArrival() const {
  if (word_ != nullptr) std::atomic_ref<std::uint32_t>(word_[kArrivals]).fetch_add(1, std::memory_order_release);
}

std::uint32_t Bell::Arrivals() const {
  return word_ == nullptr ? 0 : std::atomic_ref<std::uint32_t>(word_[kArrivals]).load(std::memory_order_acquire);
}

}  // namespace platform
