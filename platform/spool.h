// A spool: a directory beside a shared file where writers leave pieces of work for whoever
// holds the file's lock, each piece a file of its own (in one of sixteen directories within,
// which the piece's name picks: see spool.cc).
//
// A piece is written under a temporary name that only its writer holds and then renamed to
// its name, so that a reader never meets half a piece, and its writer keeps it open: the
// reader answers in the file itself (WriteAt), and the writer reads the answer there even
// after the name is gone.  The directory is opened once and every name is looked up in it,
// never through a path: a symbolic link, anything but a directory or another user's directory
// at its place is refused, and so is a link, a non-regular file or another user's file at a
// piece's name.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bell.h"

namespace platform {

class SpoolPiece {
 public:
  SpoolPiece() = default;
  SpoolPiece(const SpoolPiece&) = delete;
  SpoolPiece& operator=(const SpoolPiece&) = delete;
  SpoolPiece(SpoolPiece&& other) noexcept;
  SpoolPiece& operator=(SpoolPiece&& other) noexcept;
  ~SpoolPiece();

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  const std::string& Name() const { return name_; }
  // 0 or a DOS error number; ReadAt gives fewer bytes only at the end of the piece.
  int ReadAll(std::string& bytes) const;
  int ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const;
  int WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) const;

 private:
  friend class Spool;
  int fd_ = -1;
  std::string name_;
};

class Spool {
 public:
  Spool() = default;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool();

  // Opens the spool directory at a host path, made when missing if create is set; 0 or a DOS
  // error number.
  int Open(const std::string& hostDir, bool create = true);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  // An unnamed piece made ahead of its bytes, where the file system makes unnamed files; 0 or
  // a DOS error number.  Put then only writes and names it, in this spool or another of the
  // same file system.
  int Reserve(SpoolPiece& piece) const;
  // A new piece of that name (which must not exist yet), kept open for its writer: the piece
  // given when it is a reserved one, else a new one.
  int Put(const std::string& name, std::string_view bytes, SpoolPiece& piece) const;
  // The names that end in suffix, in the order of their bytes; hidden: the temporary names of
  // pieces being written instead.
  std::vector<std::string> Names(std::string_view suffix, bool hidden = false) const;
  int OpenPiece(const std::string& name, SpoolPiece& piece) const;
  int Remove(const std::string& name) const;
  int Rename(const std::string& from, const std::string& to) const;

  // The spool's bell (".bell"): a holder rings the process of each piece it answers, and
  // after it lets the lock that the pieces' readers take go, the process of each piece still
  // waiting.  A writer sleeps on it while it waits for its answer or for the lock, and makes
  // it (make) when it is missing; a ring makes none, as nobody waits on a bell not made.
  // nullptr where no bell can be kept here; RingBell does nothing then.  A bell is mapped once
  // for the run, and never taken down (that would make the system flush the processor caches
  // of every core the door ran on): one made again at the name is mapped beside it.
  const Bell* OpenBell(bool make = false) const;
  void RingBell(std::span<const int> processes) const;

  static constexpr int kShards = 16;  // directories within the spool

 private:
  static constexpr std::array<int, kShards> ClosedShards() {
    std::array<int, kShards> none{};
    none.fill(-1);
    return none;
  }
  int ShardDirectory(int shard, bool make) const;
  int DirectoryOf(const std::string& name, bool make) const;  // of a piece's name: its shard's
  int fd_ = -1;
  mutable std::array<int, kShards> shards_ = ClosedShards();
  std::string path_;
  unsigned owner_ = 0;
  std::uint64_t device_ = 0, inode_ = 0;  // of the directory, for its bell
};

// Whether a process of that id still runs (one that cannot be asked counts as running).
bool ProcessRuns(int pid);
int CurrentProcess();

}  // namespace platform

namespace platform {

// Whole-file helpers for host paths already resolved (FinalHostPath), 0 or a DOS error
// number.  The read never waits on a FIFO and refuses anything but a regular file.
int ReadResolvedFile(const std::string& hostPath, std::string& bytes);
int RemoveResolvedFile(const std::string& hostPath);

}  // namespace platform
