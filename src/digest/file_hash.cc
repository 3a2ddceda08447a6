#include "digest/file_hash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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
// file out of the page cache overlaps hashing it.
//
// Both counters only grow; their difference is the number of pieces waiting. Each side keeps
// the other's counter as last seen and looks again only when that says it must stop, so the
// shared lines do not travel between processors with every piece. A side that finds it must
// stop raises its flag, looks again and sleeps; the other side looks at that flag after each
// piece and wakes it. The reader sleeps on a full ring until only kResumeAt pieces are left, so
// that it is woken once per few pieces rather than once per piece. Each flag and counter is
// stored before the other side's is loaded, all sequentially consistent: of a sleeper's check
// and its partner's progress, at least one always sees the other.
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
    std::uint32_t filled = 0;  // as last seen
    for (std::uint32_t i = 0;; ++i) {
      if (i == filled) filled = filled_.load();
      if (i == filled) {
        hasher_waiting_.store(true);
        for (filled = filled_.load(); filled == i; filled = filled_.load()) filled_.wait(filled);
        hasher_waiting_.store(false);
      }
      const Slot& slot = slots_[i % kSlots];
      size = slot.size;
      if (size > 0) hasher->Write(slot.data, static_cast<std::size_t>(size));
      drained_.store(i + 1);
      if (reader_waiting_.load() && filled_.load() - (i + 1) <= kResumeAt) drained_.notify_one();
      if (size <= 0) break;
    }
    thread_.join();
    return size == 0;
  }

 private:
  static constexpr std::uint32_t kSlots = 8;
  static constexpr std::uint32_t kResumeAt = 2;

  struct Slot {
    alignas(64) char data[kReadSize];
    ssize_t size;
  };

  // The reading thread: one piece per slot, the last slot holding the end (0) or a failure (-1).
  void Fill(PieceReader* reader) {
    std::uint32_t drained = 0;  // as last seen
    for (std::uint32_t i = 0;; ++i) {
      if (i - drained == kSlots) drained = drained_.load();
      if (i - drained == kSlots) {
        reader_waiting_.store(true);
        for (drained = drained_.load(); i - drained > kResumeAt; drained = drained_.load()) {
          drained_.wait(drained);
        }
        reader_waiting_.store(false);
      }
      Slot& slot = slots_[i % kSlots];
      slot.size = reader->Next(slot.data);
      filled_.store(i + 1);
      if (hasher_waiting_.load()) filled_.notify_one();
      if (slot.size <= 0) return;
    }
  }

  Slot slots_[kSlots];
  alignas(64) std::atomic<std::uint32_t> filled_{0};
  alignas(64) std::atomic<std::uint32_t> drained_{0};
  alignas(64) std::atomic<bool> reader_waiting_{false};
  alignas(64) std::atomic<bool> hasher_waiting_{false};
  std::thread thread_;
};

// Hashes every piece in turn on this thread. False when a read fails.
bool HashInTurn(PieceReader* reader, Hasher* hasher) {
  alignas(64) char buf[kReadSize];
  ssize_t n;
  while ((n = reader->Next(buf)) > 0) hasher->Write(buf, static_cast<std::size_t>(n));
  return n == 0;
}

// The digest line of the file `name`, or nothing when it gives none (see FileHash).
std::optional<std::string> DigestLine(Hasher* hasher, const std::string& name) {
  os::Fd file = os::OpenForReading(name);
  if (!file.valid()) return std::nullopt;
  struct stat st;
  if (os::StatFd(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  PieceReader reader(file.get(), st);
  bool complete;
  if (S_ISREG(st.st_mode) && st.st_size > kLargeFile) {
    os::AdviseSequential(file.get());
    ReadAhead ahead;
    complete = ahead.Start(&reader) ? ahead.Drain(hasher) : HashInTurn(&reader, hasher);
  } else {
    complete = HashInTurn(&reader, hasher);
  }
  if (!complete) {
    hasher->Finish();  // the bytes before a failed read are not this file's digest
    return std::nullopt;
  }
  std::string line = HexText(hasher->Finish());
  line.append("  ").append(name).push_back('\n');
  return line;
}

// Digests a list with two threads, each taking the next file not yet taken, while this one
// prints the lines in list order. A file's line waits in a window of kWindow slots until every
// line before it is printed; a thread that would run past the window waits for it to move.
class ListDigest {
 public:
  ListDigest(std::string_view applet, const std::vector<std::string>& names) : applet_(applet), names_(names) {}
  ListDigest(const ListDigest&) = delete;
  ListDigest& operator=(const ListDigest&) = delete;

  // False, with nothing done, when no second thread (or no hasher) can be had.
  bool Run(Hasher* hasher) {
    std::optional<Hasher> own = NewHasher(applet_);
    if (!own) return false;
    try {
      helper_ = std::thread([this, &own] { Work(&*own); });
    } catch (const std::system_error&) {
      return false;
    }
    const std::size_t n = names_.size();
    std::size_t printed = 0;
    for (;;) {
      for (; printed < n; ++printed) {
        Slot& slot = slots_[printed % kWindow];
        const std::uint32_t state = slot.state.load(std::memory_order_acquire);
        if (state == kPending) break;
        if (state == kLine) os::Print(slot.line);
        slot.state.store(kPending, std::memory_order_relaxed);
        printed_.store(printed + 1);
        printed_.notify_one();
      }
      if (printed == n) break;
      if (!TakeAndDigest(hasher, printed)) {
        // Nothing to take: the line to print next is the helper's.
        slots_[printed % kWindow].state.wait(kPending, std::memory_order_acquire);
      }
    }
    helper_.join();
    return true;
  }

 private:
  static constexpr std::size_t kWindow = 64;
  static constexpr std::uint32_t kPending = 0, kLine = 1, kNoLine = 2;

  struct Slot {
    std::atomic<std::uint32_t> state{kPending};
    std::string line;
  };

  // Takes the next file if it lies inside the window that starts at `printed`, digests it into
  // its slot and returns true; false when there is nothing to take.
  bool TakeAndDigest(Hasher* hasher, std::size_t printed) {
    std::size_t i = next_.load();
    do {
      if (i >= names_.size() || i >= printed + kWindow) return false;
    } while (!next_.compare_exchange_weak(i, i + 1));
    Slot& slot = slots_[i % kWindow];
    std::optional<std::string> line = DigestLine(hasher, names_[i]);
    if (line) slot.line = std::move(*line);
    slot.state.store(line ? kLine : kNoLine, std::memory_order_release);
    slot.state.notify_one();
    return true;
  }

  // The helper thread: digests files until none is left, waiting whenever the window is full.
  void Work(Hasher* hasher) {
    for (;;) {
      const std::size_t printed = printed_.load();
      if (TakeAndDigest(hasher, printed)) continue;
      if (next_.load() >= names_.size()) return;
      printed_.wait(printed);
    }
  }

  std::string_view applet_;
  const std::vector<std::string>& names_;
  Slot slots_[kWindow];
  alignas(64) std::atomic<std::size_t> next_{0};     // the first file not yet taken
  alignas(64) std::atomic<std::size_t> printed_{0};  // the lines printed (or passed over)
  std::thread helper_;
};

// Below this many files a second thread costs more than it saves.
constexpr std::size_t kListInParallel = 16;

}  // namespace

void FileHash(std::string_view applet, const std::string& name) {
  Hasher* hasher = HasherFor(applet);
  if (hasher == nullptr) return;
  if (std::optional<std::string> line = DigestLine(hasher, name)) os::Print(*line);
}

void FileHashes(std::string_view applet, const std::vector<std::string>& names) {
  Hasher* hasher = HasherFor(applet);
  if (hasher == nullptr) return;
  if (names.size() >= kListInParallel) {
    ListDigest list(applet, names);
    if (list.Run(hasher)) return;
  }
  for (const std::string& name : names) FileHash(applet, name);
}

}  // namespace digestbox
