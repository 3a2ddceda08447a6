#include "digest/pieces.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>

#include "digest/progress.h"
#include "os/io.h"
#include "os/thread.h"

namespace digestbox {

ssize_t FilePieces::Next(char* buf) noexcept {
  if (at_end_) return 0;
  ssize_t n = os::ReadSome(fd_, buf, piece_);
  if (n < 0) error_ = errno;
  if (n <= 0) return n;
  NoteBytesRead(static_cast<std::uint64_t>(n));
  total_ += n;
  // A regular file that gave fewer bytes than asked, and as many as it held when opened, is at
  // its end: the read that would report it is saved (it matters for many small files).
  at_end_ = regular_ && static_cast<std::size_t>(n) < piece_ && total_ == size_;
  return n;
}

namespace {

// A ring of pieces, filled by a reading thread and hashed by the calling (hashing) one. It is
// too large for a small stack, and lives on the heap.
//
// Both counters only grow; their difference is the number of pieces waiting. Each side keeps
// the other's counter as last seen and looks again only when that says it must stop, so the
// shared lines do not travel between processors with every piece. A side that finds it must
// stop raises its flag, looks again and sleeps; the other side looks at that flag after each
// piece and wakes it. The reader sleeps on a full ring until only kResumeAt pieces are left, so
// that it is woken once per few pieces rather than once per piece. Each flag and counter is
// stored before the other side's is loaded, all sequentially consistent: of a sleeper's check
// and its partner's progress, at least one always sees the other.
class ReadingThread {
 public:
  explicit ReadingThread(PieceSource* source) : source_(source) {}
  ReadingThread(const ReadingThread&) = delete;
  ReadingThread& operator=(const ReadingThread&) = delete;

  // Starts reading on a new thread. False, with nothing started, when no thread can be had.
  bool Start() { return thread_.Start(this); }

  // Hashes every piece as it arrives and waits for the reading thread to end. False when a read
  // failed.
  template <typename Sink>
  bool Drain(Sink& sink) noexcept {
    ssize_t size = 0;
    std::uint32_t filled = 0;  // as last seen
    for (std::uint32_t i = 0;; ++i) {
      if (i == filled) filled = filled_.load();
      for (int spin = 0; i == filled && spin < kSpins; ++spin) {
        os::SpinPause();
        filled = filled_.load();
      }
      if (i == filled) {
        hasher_waiting_.store(true);
        for (filled = filled_.load(); filled == i; filled = filled_.load()) filled_.wait(filled);
        hasher_waiting_.store(false);
      }
      const Slot& slot = slots_[i % kSlots];
      size = slot.size;
      if (size > 0) sink.Write(slot.data, static_cast<std::size_t>(size));
      drained_.store(i + 1);
      if (reader_waiting_.load() && filled_.load() - (i + 1) <= kResumeAt) drained_.notify_one();
      if (size <= 0) break;
    }
    thread_.Join();
    return size == 0;
  }

  // The reading thread: one piece per slot, the last slot holding the end (0) or a failure (-1).
  void operator()() noexcept {
    std::uint32_t drained = 0;  // as last seen
    for (std::uint32_t i = 0;; ++i) {
      if (i - drained == kSlots) drained = drained_.load();
      for (int spin = 0; i - drained == kSlots && spin < kSpins; ++spin) {
        os::SpinPause();
        drained = drained_.load();
      }
      if (i - drained == kSlots) {
        reader_waiting_.store(true);
        for (drained = drained_.load(); i - drained > kResumeAt; drained = drained_.load()) {
          drained_.wait(drained);
        }
        reader_waiting_.store(false);
      }
      Slot& slot = slots_[i % kSlots];
      slot.size = source_->Next(slot.data);
      filled_.store(i + 1);
      if (hasher_waiting_.load()) filled_.notify_one();
      if (slot.size <= 0) return;
    }
  }

 private:
  static constexpr std::uint32_t kSlots = 8;
  static constexpr std::uint32_t kResumeAt = 2;
  // How long a side looks again before it sleeps: a piece is hashed in a few microseconds, and
  // on some machines (virtual ones above all) waking a sleeper on another processor costs more
  // than that, so a short wait is spent spinning. About 10-50 microseconds, by processor.
  static constexpr int kSpins = 1000;

  struct Slot {
    alignas(64) char data[kPieceSize];
    ssize_t size;
  };

  PieceSource* source_;
  Slot slots_[kSlots];
  alignas(64) std::atomic<std::uint32_t> filled_{0};
  alignas(64) std::atomic<std::uint32_t> drained_{0};
  alignas(64) std::atomic<bool> reader_waiting_{false};
  alignas(64) std::atomic<bool> hasher_waiting_{false};
  // The last member, so that it is destroyed first: the thread is joined before the ring goes.
  os::Thread thread_;
};

template <typename Sink>
bool HashOnThisThread(PieceSource& source, Sink& sink) {
  alignas(64) char buf[kPieceSize];
  ssize_t n;
  while ((n = source.Next(buf)) > 0) sink.Write(buf, static_cast<std::size_t>(n));
  return n == 0;
}

// With a reading thread; on this thread alone when no thread or no memory for the ring can be
// had.
template <typename Sink>
bool HashWithReadingThread(PieceSource& source, Sink& sink) {
  std::unique_ptr<ReadingThread> ring(new (std::nothrow) ReadingThread(&source));
  if (ring && ring->Start()) return ring->Drain(sink);
  return HashOnThisThread(source, sink);
}

// By the way given: a reading thread, or this one.
template <typename Sink>
bool HashOneWay(PieceSource& source, Sink& sink, ReadWay way) {
  return way == ReadWay::kReadingThread ? HashWithReadingThread(source, sink)
                                        : HashOnThisThread(source, sink);
}

// The first `limit` pieces of a source, then an end that is only a pause.
class Stretch : public PieceSource {
 public:
  Stretch(PieceSource& source, std::size_t limit) : source_(source), limit_(limit) {}
  ssize_t Next(char* buf) noexcept override {
    if (taken_ == limit_) {
      paused_ = true;
      return 0;
    }
    ++taken_;
    return source_.Next(buf);
  }
  bool paused() const { return paused_; }

 private:
  PieceSource& source_;
  std::size_t limit_;
  std::size_t taken_ = 0;
  bool paused_ = false;
};

// Hashes one stretch of `source` the given way and times it. Sets `*done` when the source ended
// or failed within it; false when it failed.
template <typename Sink>
bool TimedStretch(PieceSource& source, Sink& sink, std::size_t pieces, ReadWay way,
                  std::chrono::steady_clock::duration* took, bool* done) {
  Stretch stretch(source, pieces);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = HashOneWay(stretch, sink, way);
  *took = std::chrono::steady_clock::now() - start;
  *done = !ok || !stretch.paused();
  return ok;
}

// ReadWay::kFasterOfBoth's choice for the run; kFasterOfBoth itself while untried.
std::atomic<ReadWay> chosen_way{ReadWay::kFasterOfBoth};

template <typename Sink>
bool HashPiecesInto(PieceSource& source, Sink& sink, ReadWay way, std::size_t trial_pieces) {
  if (way != ReadWay::kFasterOfBoth) return HashOneWay(source, sink, way);
  ReadWay chosen = chosen_way.load(std::memory_order_relaxed);
  if (chosen == ReadWay::kFasterOfBoth) {
    // Whether a reading thread pays depends on the machine: it hides the copying out of the
    // page cache, but hands every piece from one processor to another, and waking a sleeping
    // thread costs more on some machines than on others. The first large file tries a stretch
    // each way, and the faster one serves the rest of it and every later file.
    std::chrono::steady_clock::duration here, beside;
    bool done = false;
    if (!TimedStretch(source, sink, trial_pieces, ReadWay::kHashingThread, &here, &done))
      return false;
    if (done) return true;
    if (!TimedStretch(source, sink, trial_pieces, ReadWay::kReadingThread, &beside, &done))
      return false;
    if (done) return true;
    chosen = beside < here ? ReadWay::kReadingThread : ReadWay::kHashingThread;
    chosen_way.store(chosen, std::memory_order_relaxed);
  }
  return HashOneWay(source, sink, chosen);
}

}  // namespace

bool HashPieces(PieceSource& source, Hasher& hasher, ReadWay way, std::size_t trial_pieces) {
  return HashPiecesInto(source, hasher, way, trial_pieces);
}

bool HashPieces(PieceSource& source, PieceSink& sink, ReadWay way, std::size_t trial_pieces) {
  return HashPiecesInto(source, sink, way, trial_pieces);
}

void ForgetChosenWay() { chosen_way.store(ReadWay::kFasterOfBoth, std::memory_order_relaxed); }

}  // namespace digestbox
