#include "digest/ordered_list.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "os/thread.h"

namespace digestbox {
namespace {

// A lock held only for a few steps, which the other thread would wait for far longer by sleeping
// than by spinning a little: it sleeps only when spinning was not enough, as when the holder was
// preempted.
class ShortLock {
 public:
  void lock() {
    for (int i = 0; i < kSpins; ++i) {
      if (mu_.try_lock()) return;
      os::SpinPause();
    }
    mu_.lock();
  }
  bool try_lock() { return mu_.try_lock(); }
  void unlock() { mu_.unlock(); }

 private:
  static constexpr int kSpins = 4000;
  std::mutex mu_;
};

// The shared state of one run, guarded by one lock: taking an entry, handing in its line and
// printing are each a few steps under it, small beside opening and reading a file. The entry
// itself is done with the lock released.
class Scheduler {
 public:
  Scheduler(std::size_t n, OrderedWork& work) : n_(n), work_(work) {}

  bool Run() {
    if (!helper_.Start(this)) return false;
    std::unique_lock lock(mu_);
    for (;;) {
      PrintReady(lock);
      if (printed_ == n_) break;
      if (CanTake(kMain)) {
        Take(lock, kMain);
      } else {
        Wait(lock);
      }
    }
    lock.unlock();
    helper_.Join();
    return true;
  }

  // The helper thread.
  void operator()() {
    std::unique_lock lock(mu_);
    while (!alone_ && next_ < n_) {
      if (CanTake(kHelper)) {
        Take(lock, kHelper);
      } else {
        Wait(lock);
      }
    }
  }

 private:
  static constexpr int kMain = 0, kHelper = 1;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::size_t kClassifyAtOnce = 16;
  static constexpr std::size_t kPrintAtOnce = 16;
  enum class State { kPending, kLine, kNoLine, kInTurn };

  struct Slot {
    State state = State::kPending;
    std::string line;
  };

  Slot& SlotOf(std::size_t i) { return slots_[i % kOrderedWindow]; }

  // Sleeps until the state changes; Wake() after every change. Waking costs a system call, and is
  // skipped while nobody sleeps.
  void Wait(std::unique_lock<ShortLock>& lock) {
    ++sleepers_;
    cv_.wait(lock);
    --sleepers_;
  }
  void Wake() {
    if (sleepers_ > 0) cv_.notify_all();
  }

  bool CanTake(int worker) const {
    if (next_ == n_ || hold_) return false;
    if (alone_) return worker == kMain && next_ == printed_;
    if (next_ >= printed_ + kOrderedWindow) return false;
    return next_ < classified_ || next_ == barrier_ || ShouldClassify();
  }

  // Whether to classify more entries now: when no other thread is at it, no barrier stops the
  // way, and fewer than half a batch is left, so that the stock seldom runs out.
  bool ShouldClassify() const {
    return !classifying_ && barrier_ == kNone &&
           classified_ < std::min(n_, printed_ + kOrderedWindow) &&
           classified_ - next_ <= kClassifyAtOnce / 2;
  }

  // Takes the next entry, or finds out what the next entries are. Entries are classified (may
  // they run ahead?) a few at a time, in order, by one thread at a time and outside the lock, so
  // that the other thread goes on digesting meanwhile; an entry is taken only once it and every
  // entry before it are classified. A barrier, or anything once alone, is left for the main
  // thread to do in its turn; anything else is done now.
  void Take(std::unique_lock<ShortLock>& lock, int worker) {
    if (alone_ || next_ == barrier_) {
      const std::size_t i = next_++;
      SlotOf(i).state = State::kInTurn;
      if (!alone_) {
        hold_ = true;
        classified_ = next_;
        barrier_ = kNone;
      }
      Wake();
      return;
    }
    if (ShouldClassify()) {
      classifying_ = true;
      const std::size_t from = classified_;
      const std::size_t to = std::min({n_, from + kClassifyAtOnce, printed_ + kOrderedWindow});
      lock.unlock();
      std::size_t end = from;
      while (end < to && work_.MayRunAhead(end)) ++end;
      lock.lock();
      classified_ = end;
      if (end < to) barrier_ = end;
      classifying_ = false;
      Wake();
      return;
    }
    // The slot's line is this thread's until the outcome is handed in; its buffer, left from an
    // earlier line, is reused.
    const std::size_t i = next_++;
    std::string* line = &SlotOf(i).line;
    lock.unlock();
    const OrderedWork::Outcome outcome = work_.Run(i, worker, false, line);
    lock.lock();
    Hand(i, outcome);
  }

  void Hand(std::size_t i, OrderedWork::Outcome outcome) {
    Slot& slot = SlotOf(i);
    switch (outcome) {
      case OrderedWork::Outcome::kLine:
        slot.state = State::kLine;
        break;
      case OrderedWork::Outcome::kNoLine:
        slot.state = State::kNoLine;
        break;
      case OrderedWork::Outcome::kRetry:
        slot.state = State::kInTurn;
        alone_ = true;
        break;
      case OrderedWork::Outcome::kInTurn:
        slot.state = State::kInTurn;
        break;
    }
    Wake();
  }

  // Prints every line that is ready, in order, doing in turn the entries left for that. The
  // ready lines are printed from their slots with the lock released: no other thread touches a
  // slot from when its outcome is handed in until the line is passed, and passing keeps the
  // line's buffer for the next line of the slot.
  void PrintReady(std::unique_lock<ShortLock>& lock) {
    for (;;) {
      std::size_t end = printed_;
      while (end < n_ && end < printed_ + kPrintAtOnce) {
        const State state = SlotOf(end).state;
        if (state == State::kPending) break;
        if (state == State::kInTurn) {
          if (end == printed_) RunInTurn(lock);
          break;
        }
        ++end;
      }
      if (end == printed_) {
        if (printed_ < n_ && SlotOf(printed_).state != State::kPending) continue;  // done in turn
        return;
      }
      lock.unlock();
      for (std::size_t i = printed_; i < end; ++i) {
        if (SlotOf(i).state == State::kLine) work_.Print(SlotOf(i).line);
      }
      lock.lock();
      for (; printed_ < end; ++printed_) {
        SlotOf(printed_).line.clear();
        SlotOf(printed_).state = State::kPending;
      }
      Wake();  // the window has moved
    }
  }

  // Does the entry at printed_, left for its turn: every earlier line is out. A barrier holds
  // the helper back; after a retry it ends once it has handed in what it was doing. Otherwise it
  // may be busy with a later entry, and a want of resources sends it away before the entry is
  // tried once more.
  void RunInTurn(std::unique_lock<ShortLock>& lock) {
    const std::size_t i = printed_;
    std::string* line = &SlotOf(i).line;
    const bool alone = alone_;
    lock.unlock();
    if (alone) helper_.Join();
    OrderedWork::Outcome outcome = work_.Run(i, kMain, true, line);
    lock.lock();
    if (outcome == OrderedWork::Outcome::kRetry && !alone_) {
      alone_ = true;
      Wake();
      lock.unlock();
      helper_.Join();
      outcome = work_.Run(i, kMain, true, line);
      lock.lock();
    }
    if (outcome != OrderedWork::Outcome::kLine) outcome = OrderedWork::Outcome::kNoLine;
    hold_ = false;
    Hand(i, outcome);
  }

  const std::size_t n_;
  OrderedWork& work_;
  ShortLock mu_;
  std::condition_variable_any cv_;
  int sleepers_ = 0;
  std::size_t next_ = 0;         // the first entry not taken
  std::size_t printed_ = 0;      // the entries whose line is out (or that gave none)
  bool hold_ = false;            // a barrier is taken and not done: nothing more is taken
  bool alone_ = false;           // a retry happened: the main thread does the rest in turn
  std::size_t classified_ = 0;   // entries below this may run ahead, from next_ on
  std::size_t barrier_ = kNone;  // the entry at classified_ when it is known to be a barrier
  bool classifying_ = false;     // a thread is classifying the entries from classified_ on
  Slot slots_[kOrderedWindow];
  os::Thread helper_;
};

}  // namespace

bool RunOrdered(std::size_t n, OrderedWork& work) {
  Scheduler scheduler(n, work);
  return scheduler.Run();
}

}  // namespace digestbox
