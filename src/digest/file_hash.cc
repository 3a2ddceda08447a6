#include "digest/file_hash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

#include "digest/registry.h"
#include "os/fs.h"
#include "os/io.h"

namespace digestbox {

namespace {

constexpr std::size_t kReadSize = 8192;

// Files above this size get the sequential-read hint and are read by a second thread while this
// one hashes; below it, starting a thread costs more than overlapping the reads saves.
constexpr off_t kLargeFile = off_t{1} << 20;

// One hasher serves every file of a run: it is left in its initial state after each digest,
// which is the same as a fresh one and saves setting up the library's state per file.
Hasher* HasherFor(std::string_view applet) {
  static std::string_view cached_applet;
  static std::optional<Hasher> cached;
  if (!cached || cached_applet != applet) {
    cached = NewHasher(applet);
    cached_applet = applet;
  }
  return cached ? &*cached : nullptr;
}

// The pieces of one open file, read in order, kReadSize bytes asked for each.
class PieceReader {
 public:
  PieceReader(int fd, const struct stat& st) : fd_(fd), regular_(S_ISREG(st.st_mode)), size_(st.st_size) {}

  // Reads the next piece into `buf`: its size, 0 at the end of the file, -1 when the read fails.
  ssize_t Next(char* buf) {
    if (at_end_) return 0;
    ssize_t n = os::ReadSome(fd_, buf, kReadSize);
    if (n <= 0) return n;
    total_ += n;
    // A regular file that gave fewer bytes than asked, and as many as it held when opened, is
    // at its end: the read that would report it is saved (it matters for many small files).
    at_end_ = regular_ && static_cast<std::size_t>(n) < kReadSize && total_ == size_;
    return n;
  }

 private:
  int fd_;
  bool regular_;
  off_t size_;
  off_t total_ = 0;
  bool at_end_ = false;
};

// A ring of pieces, filled by a reading thread and hashed by the calling one, so that copying a
// file out of the page cache overlaps hashing it. Both counters only grow; their difference is
// the number of pieces waiting. The hasher sleeps only on an empty ring; the reader sleeps on a
// full one until half of it is free, so that it is woken once per half ring rather than once
// per piece. Each side stores its counter and then loads the other's, all sequentially
// consistent, so a side about to sleep is always seen by the other, which then wakes it.
class ReadAhead {
 public:
  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts reading on a new thread. False, with nothing started, when no thread can be had.
  bool Start(PieceReader* reader) {
    try {
      thread_ = std::thread([this, reader] { Fill(reader); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // Hashes every piece as it arrives and waits for the reading thread to end. False when a read
  // failed; the hasher then holds a partial digest.
  bool Drain(Hasher* hasher) {
    ssize_t size = 0;
    for (std::uint32_t i = 0;; ++i) {
      for (std::uint32_t f = filled_.load(); f == i; f = filled_.load()) filled_.wait(f);
      const Slot& slot = slots_[i % kSlots];
      size = slot.size;
      if (size > 0) hasher->Write(slot.data, static_cast<std::size_t>(size));
      drained_.store(i + 1);
      // The reader sleeps on a full ring until half of it is free; wake it just then.
      if (filled_.load() - (i + 1) == kSlots / 2) drained_.notify_one();
      if (size <= 0) break;
    }
    thread_.join();
    return size == 0;
  }

 private:
  static constexpr std::uint32_t kSlots = 8;

  struct Slot {
    alignas(64) char data[kReadSize];
    ssize_t size;
  };

  // The reading thread: one piece per slot, the last slot holding the end (0) or a failure (-1).
  void Fill(PieceReader* reader) {
    for (std::uint32_t i = 0;; ++i) {
      if (i - drained_.load() == kSlots) {
        for (std::uint32_t d = drained_.load(); i - d > kSlots / 2; d = drained_.load()) drained_.wait(d);
      }
      Slot& slot = slots_[i % kSlots];
      slot.size = reader->Next(slot.data);
      filled_.store(i + 1);
      // The hasher sleeps only on an empty ring; wake it when the first piece arrives.
      if (i + 1 - drained_.load() == 1) filled_.notify_one();
      if (slot.size <= 0) return;
    }
  }

  Slot slots_[kSlots];
  alignas(64) std::atomic<std::uint32_t> filled_{0};
  alignas(64) std::atomic<std::uint32_t> drained_{0};
  std::thread thread_;
};

}  // namespace

void FileHash(std::string_view applet, const std::string& name) {
  os::Fd file = os::OpenForReading(name);
  if (!file.valid()) return;
  struct stat st;
  if (os::StatFd(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  Hasher* hasher = HasherFor(applet);
  if (hasher == nullptr) return;
  PieceReader reader(file.get(), st);
  bool complete = false;
  bool large = S_ISREG(st.st_mode) && st.st_size > kLargeFile;
  if (large) {
    os::AdviseSequential(file.get());
    ReadAhead ahead;
    if (ahead.Start(&reader)) {
      complete = ahead.Drain(hasher);
    } else {
      large = false;
    }
  }
  if (!large) {
    alignas(64) char buf[kReadSize];
    ssize_t n;
    while ((n = reader.Next(buf)) > 0) hasher->Write(buf, static_cast<std::size_t>(n));
    complete = n == 0;
  }
  if (!complete) {
    hasher->Finish();  // the bytes before a failed read are not this file's digest
    return;
  }
  std::string line = HexText(hasher->Finish());
  line.append("  ").append(name).push_back('\n');
  os::Print(line);
}

}  // namespace digestbox
