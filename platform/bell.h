// A bell for the processes of one machine that share a directory: counters in a small file
// there, which each maps.  A process waits on the counter of its group, for the ring of its
// own slot (both from its process id; two that share a slot only wake each other needlessly),
// and a ringer wakes exactly the processes it names, a group in one call (a futex with a bit
// per slot).  A ring costs nobody else anything: no registration, no queued event, no signal.
//
// The file only ever grows (to one page), and its page is written out before it is mapped, so
// that no touch of it ever needs room on a full disk.  A file cut short under its mappings
// would fault every process that touches it, so only a regular file of the process's own
// user, root or the directory's owner serves, as for every file there.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

class Bell {
 public:
  Bell() = default;
  Bell(const Bell&) = delete;
  Bell& operator=(const Bell&) = delete;
  ~Bell();

  // Opens the bell file of that name in the directory open as dirFd, made when missing if
  // make is set; 0, or a DOS error number (the bell is not open then).
  int Open(int dirFd, const char* name, unsigned owner, bool make);
  bool IsOpen() const { return word_ != nullptr; }
  // Whether the open bell is that file.
  bool Is(std::uint64_t device, std::uint64_t inode) const { return device_ == device && inode_ == inode; }

  // The number of rings so far in this process's group (as it wraps: only a change counts).
  std::uint32_t Count() const;
  // Wakes those processes (each once, whatever it waits for).
  void Ring(std::span<const int> processes) const;
  // Sleeps until the count of this process's group is no longer seen (then at once), this
  // process is rung, a signal comes or timeoutMs pass.
  void Wait(std::uint32_t seen, int timeoutMs) const;

  // A counter beside the rings that writers step on (with no call to the system) when they
  // have left something for a reader, so that a reader can tell whether more are still
  // coming without looking at the directory, which every writer's change waits for.
  void CountArrival() const;
  std::uint32_t Arrivals() const;

 private:
  std::uint32_t* word_ = nullptr;
  std::uint64_t device_ = 0, inode_ = 0;
};

}  // namespace platform
