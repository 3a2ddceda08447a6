#include "digest/ordered_list.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "os/thread.h"

namespace digestbox {
namespace {

// A lock held only for a few steps, which another worker would wait for far longer by sleeping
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

// The shared state of one run, guarded by one lock: taking an entry, handing in its outcome and
// printing are each a few steps under it, small beside opening and reading a file, so one lock
// and a condition variable serve (10,000 files of 100 bytes make about ten futex calls in all).
// An entry itself is done with the lock released.
//
// Words: an entry is *taken* when a worker starts it (next_ moves past it); it is *done in its
// turn* when every earlier line is out, by worker 0. A *barrier* is an entry classified as not
// to be run early; a *gate* is one that turned out to be a barrier when it was run early.
//
// A gate is known only once its worker hands it in, and other workers may have taken entries
// past it in the meantime, perhaps after its open let a writer go. Those entries are *stale*:
// whatever they give is set aside and each is done again in its turn, after the gate. So every
// line of an entry past a gate comes from a run that started after the gate was done, however
// the workers' steps fall. (Holding every worker back until the entry before was known to be no
// gate would make the opens one at a time: a list of 10,000 files of 100 bytes took 1.23 times
// as long that way on a 2-core AMD EPYC machine, 40 alternating rounds, fastest runs and lower
// quartiles alike; redoing costs nothing measurable when there is no gate, and gates are rare.)
//
// Functions named ...Locked are called with the lock held, and keep it; those that are handed
// the lock may release it for a while.
//
// Invariants, checked by CheckInvariantsLocked() in builds with assertions:
//  - printed_ <= next_ <= printed_ + kOrderedWindow, and next_ <= n_: the window's bound. An
//    entry is taken past printed_ + kNearWindow only while the entry at printed_ is held in
//    flight (Reach), so next_ may stand further on only after that.
//  - next_ <= classified_ + 1, and next_ <= classified_ unless the barrier at classified_ is
//    being done in its turn: no entry has been taken that was not classified as may-run-early.
//  - barrier_ is kNone or classified_; while it is set, next_ <= barrier_ + 1: no entry past an
//    undone barrier has started.
//  - while gate_ is set, next_ has not moved since the gate was handed in: no entry is started
//    past an undone gate once it is known; and every entry past it is stale while it runs, or
//    handed in as one to be done in its turn (kWantsItsTurn, kGate or kNoRoom): no line made
//    before the gate was done waits to be printed.
//  - a slot is `held` while its entry is in flight: for each worker, as many as in_flight_.
//  - entries in [printed_, next_) hold a state other than kFree; the slot after them is kFree
//    where the window has room (the rest is not walked: at 4096 slots that would cost each
//    step). An entry's slot (its line and its state) belongs to the worker that took it until it
//    hands in the outcome, and to worker 0 from then on until the line is printed.
class Scheduler {
 public:
  Scheduler(std::size_t n, OrderedWork& work)
      : n_(n),
        work_(work),
        most_in_flight_(std::clamp<std::size_t>(work.MostInFlight(), 1, kMostInFlight)) {}

  // Starts up to `helpers` helpers; false when none starts.
  bool StartHelpers(int helpers) {
    for (int k = 0; k < helpers; ++k) {
      helpers_[k] = Helper{this, k + 1};
      if (!threads_[k].Start(&helpers_[k])) break;
      ++started_;
    }
    return started_ > 0;
  }

  // Worker 0: prints, does every entry in its turn, and takes entries early in between.
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      PrintReady(lock);
      if (printed_ == n_) break;
      if (in_flight_[0] < most_in_flight_ && CanTakeLocked()) {
        Take(lock, 0);
      } else if (in_flight_[0] > 0) {
        AdvanceInFlight(lock, 0);
      } else {
        Wait(lock);
      }
    }
    lock.unlock();
    JoinHelpers();
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::size_t kClassifyAtOnce = 16;
  static constexpr std::size_t kPrintAtOnce = 16;

  enum class State {
    kFree,          // not taken yet (or printed, the slot waiting for the entry a window later)
    kRunning,       // taken; the slot is its worker's until the outcome is handed in
    kLine,          // handed in with its line, waiting to be printed
    kNoLine,        // handed in without a line
    kWantsItsTurn,  // handed in: to be done again in its turn
    kGate,          // handed in: to be done in its turn, nothing started past it meanwhile
    kNoRoom,        // handed in: to be done again in its turn, alone
  };

  struct Slot {
    State state = State::kFree;
    int owner = -1;      // the worker the slot belongs to while kRunning
    bool stale = false;  // while kRunning: taken past a gate before the gate was known
    bool held = false;   // while kRunning: held in flight by its worker (a long file)
    std::string line;
  };

  struct Helper {
    Scheduler* scheduler = nullptr;
    int worker = 0;
    void operator()() noexcept { scheduler->Help(worker); }
  };

  Slot& SlotOf(std::size_t i) { return slots_[i % kOrderedWindow]; }

  // How far entries may be taken: kNearWindow past the next line to print, or, while that
  // line's entry is held in flight (a long file holding the printing back), kOrderedWindow.
  std::size_t Reach() const {
    const Slot& head = slots_[printed_ % kOrderedWindow];
    const bool head_held = printed_ < next_ && head.state == State::kRunning && head.held;
    return printed_ + (head_held ? kOrderedWindow : kNearWindow);
  }

  // A helper: takes entries early until there is nothing left to take or a want of room ends
  // the early runs, and ends once the entries it holds in flight are handed in.
  void Help(int worker) {
    std::unique_lock lock(mu_);
    while ((!alone_ && next_ < n_) || in_flight_[worker] > 0) {
      if (in_flight_[worker] < most_in_flight_ && CanTakeLocked()) {
        Take(lock, worker);
      } else if (in_flight_[worker] > 0) {
        AdvanceInFlight(lock, worker);
      } else {
        Wait(lock);
      }
    }
  }

  // Goes on with the entries `worker` holds in flight, outside the lock, and hands in those
  // that end.
  void AdvanceInFlight(std::unique_lock<ShortLock>& lock, int worker) {
    OrderedWork::Ended ended[kMostInFlight];
    lock.unlock();
    const std::size_t count = work_.Advance(worker, ended);
    lock.lock();
    assert(count <= in_flight_[worker]);
    for (std::size_t k = 0; k < count; ++k) {
      assert(ended[k].outcome != OrderedWork::Outcome::kInFlight);
      --in_flight_[worker];
      HandInLocked(ended[k].i, worker, ended[k].outcome);
    }
  }

  // Worker 0 hands in every entry it holds in flight, before it works alone.
  void DrainOwnInFlight(std::unique_lock<ShortLock>& lock) {
    while (in_flight_[0] > 0) AdvanceInFlight(lock, 0);
  }

  void JoinHelpers() {
    for (int k = 0; k < started_; ++k) threads_[k].Join();
  }

  // Sleeps until the state changes; WakeLocked() after every change. Waking costs a system call,
  // and is skipped while nobody sleeps.
  void Wait(std::unique_lock<ShortLock>& lock) {
    ++sleepers_;
    cv_.wait(lock);
    --sleepers_;
  }
  void WakeLocked() {
    CheckInvariantsLocked();
    TellWindowLocked();
    if (sleepers_ > 0) cv_.notify_all();
  }

  // Tells the work where the list stands: the first entry not taken, and the first barrier or
  // gate known.
  void TellWindowLocked() {
    std::size_t end = n_;
    if (barrier_ != kNone) end = std::min(end, barrier_);
    if (gate_ != kNone) end = std::min(end, gate_);
    work_.Window(next_, std::max(end, next_));
  }

  // Whether an entry may be taken early (before its turn) now, or the next entries classified.
  bool CanTakeLocked() const {
    if (alone_ || next_ == n_ || gate_ != kNone) return false;
    if (next_ >= Reach()) return false;
    return next_ < classified_ || ShouldClassifyLocked();
  }

  // Whether to classify more entries now: when no other worker is at it, no barrier stops the
  // way, and fewer than half a batch is left, so that the stock seldom runs out.
  bool ShouldClassifyLocked() const {
    return !classifying_ && barrier_ == kNone && classified_ < std::min(n_, Reach()) &&
           classified_ - next_ <= kClassifyAtOnce / 2;
  }

  // What CanTakeLocked allowed: classifies the next few entries when they are due
  // (ShouldClassifyLocked), else takes the next one and does it early.
  void Take(std::unique_lock<ShortLock>& lock, int worker) {
    if (ShouldClassifyLocked()) {
      Classify(lock);
    } else {
      TakeEarly(lock, worker);
    }
  }

  // Classifies the entries from classified_ on, up to kClassifyAtOnce of them within the reach,
  // stopping at the first barrier. Entries are classified a few at a time, in order, by one
  // worker at a time and outside the lock, so that the others go on digesting meanwhile; an
  // entry is taken only once it and every entry before it are classified as may-run-early.
  void Classify(std::unique_lock<ShortLock>& lock) {
    classifying_ = true;
    const std::size_t from = classified_;
    const std::size_t to = std::min({n_, from + kClassifyAtOnce, Reach()});
    lock.unlock();
    std::size_t end = from;
    while (end < to && work_.MayRunEarly(end)) ++end;
    lock.lock();
    classified_ = end;
    if (end < to) barrier_ = end;
    classifying_ = false;
    WakeLocked();
  }

  // Takes the entry at next_, classified as may-run-early, and does it early on `worker` with
  // the lock released; then hands in its outcome, or keeps it in flight with the worker.
  void TakeEarly(std::unique_lock<ShortLock>& lock, int worker) {
    const std::size_t i = next_++;
    Slot& slot = SlotOf(i);
    slot.state = State::kRunning;
    slot.owner = worker;
    slot.stale = false;
    CheckInvariantsLocked();
    TellWindowLocked();
    // The slot's line is this worker's until the outcome is handed in; its buffer, left from an
    // earlier line, is reused.
    lock.unlock();
    const OrderedWork::Outcome outcome =
        work_.Run(i, worker, OrderedWork::When::kEarly, &slot.line);
    lock.lock();
    if (outcome == OrderedWork::Outcome::kInFlight) {
      // Its slot stays the worker's until Advance ends it.
      assert(in_flight_[worker] < most_in_flight_);
      ++in_flight_[worker];
      slot.held = true;
      if (i == printed_) WakeLocked();  // the reach has grown
      return;
    }
    HandInLocked(i, worker, outcome);
  }

  void HandInLocked(std::size_t i, [[maybe_unused]] int worker, OrderedWork::Outcome outcome) {
    Slot& slot = SlotOf(i);
    assert(slot.state == State::kRunning && slot.owner == worker);
    slot.owner = 0;
    slot.held = false;
    // What a stale entry gives is set aside; a gate stays one, its descriptor kept for its turn.
    if (slot.stale && outcome != OrderedWork::Outcome::kGate &&
        outcome != OrderedWork::Outcome::kNoRoom)
      outcome = OrderedWork::Outcome::kWantsItsTurn;
    switch (outcome) {
      case OrderedWork::Outcome::kLine:
        slot.state = State::kLine;
        break;
      case OrderedWork::Outcome::kNoLine:
        slot.state = State::kNoLine;
        break;
      case OrderedWork::Outcome::kWantsItsTurn:
        slot.state = State::kWantsItsTurn;
        break;
      case OrderedWork::Outcome::kGate:
        slot.state = State::kGate;
        if (gate_ == kNone || i < gate_) {
          gate_ = i;
          next_at_gate_ = next_;
        }
        MarkStaleAfterLocked(i);
        break;
      case OrderedWork::Outcome::kNoRoom:
        slot.state = State::kNoRoom;
        alone_ = true;
        break;
      case OrderedWork::Outcome::kInFlight:
        assert(false && "an entry in flight is not handed in");
        break;
    }
    WakeLocked();
  }

  // Every entry taken past the gate `gate` (all of them before it was known) is done again in
  // its turn: one still running is marked stale, and what one handed in gave is set aside. None
  // of them is being printed: printing stops at the gate, not yet done.
  void MarkStaleAfterLocked(std::size_t gate) {
    for (std::size_t j = gate + 1; j < next_; ++j) {
      Slot& slot = SlotOf(j);
      if (slot.state == State::kRunning) {
        slot.stale = true;
      } else if (slot.state == State::kLine || slot.state == State::kNoLine) {
        slot.state = State::kWantsItsTurn;
      }
    }
  }

  // Prints every line that is ready, in order, and does in its turn each entry at printed_ that
  // waits for that. The ready lines are printed from their slots with the lock released: they
  // are worker 0's from hand-in until printed, and printing keeps each buffer for the slot's
  // next line.
  void PrintReady(std::unique_lock<ShortLock>& lock) {
    for (;;) {
      std::size_t end = printed_;
      while (end < next_ && end < printed_ + kPrintAtOnce) {
        const State state = SlotOf(end).state;
        if (state != State::kLine && state != State::kNoLine) break;
        ++end;
      }
      if (end > printed_) {
        lock.unlock();
        for (std::size_t i = printed_; i < end; ++i) {
          if (SlotOf(i).state == State::kLine) work_.Print(i, SlotOf(i).line);
        }
        lock.lock();
        for (; printed_ < end; ++printed_) {
          SlotOf(printed_).line.clear();
          SlotOf(printed_).state = State::kFree;
        }
        WakeLocked();  // the window has moved
        continue;
      }
      if (printed_ == n_) return;
      const State state = SlotOf(printed_).state;
      const bool left_for_its_turn =
          state == State::kWantsItsTurn || state == State::kGate || state == State::kNoRoom;
      // An entry not taken yet is done in its turn when it is a barrier, or once the workers
      // are to end (after any classifying under way, which moves classified_).
      const bool untaken_in_turn = state == State::kFree && next_ == printed_ &&
                                   (printed_ == barrier_ || (alone_ && !classifying_));
      if (!left_for_its_turn && !untaken_in_turn) return;
      RunInTurn(lock, untaken_in_turn);
    }
  }

  // Does the entry at printed_ in its turn: every earlier line is out. A barrier is taken now,
  // and nothing past it has started. Once a want of room has shown, the helpers end (each after
  // handing in what it was doing) and are joined first; a want of room met now does the same
  // and the entry is tried once more.
  void RunInTurn(std::unique_lock<ShortLock>& lock, bool take) {
    if (alone_) DrainOwnInFlight(lock);
    const std::size_t i = printed_;
    Slot& slot = SlotOf(i);
    if (take) {
      // A barrier, or any entry once the workers are to end, which needs no classifying.
      ++next_;
      if (i != barrier_) classified_ = std::max(classified_, next_);
    }
    slot.state = State::kRunning;
    slot.owner = 0;
    slot.stale = false;
    in_turn_ = i;
    WakeLocked();
    const bool alone = alone_;
    lock.unlock();
    if (alone) JoinHelpers();
    using When = OrderedWork::When;
    OrderedWork::Outcome outcome =
        work_.Run(i, 0, alone ? When::kInTurnAlone : When::kInTurn, &slot.line);
    lock.lock();
    if (outcome == OrderedWork::Outcome::kNoRoom && !alone) {
      // The helpers may hold what was missing: they end (each after handing in what it was
      // doing), and the entry is done again without them.
      alone_ = true;
      WakeLocked();
      DrainOwnInFlight(lock);
      lock.unlock();
      JoinHelpers();
      outcome = work_.Run(i, 0, When::kInTurnAlone, &slot.line);
      lock.lock();
    }
    assert(outcome == OrderedWork::Outcome::kLine || outcome == OrderedWork::Outcome::kNoLine ||
           outcome == OrderedWork::Outcome::kNoRoom);
    slot.state = outcome == OrderedWork::Outcome::kLine ? State::kLine : State::kNoLine;
    in_turn_ = kNone;
    if (i == barrier_) {
      barrier_ = kNone;
      classified_ = i + 1;
    }
    if (i == gate_) {
      // The next undone gate, if another worker found one further on.
      gate_ = kNone;
      for (std::size_t j = i + 1; j < next_; ++j) {
        if (SlotOf(j).state == State::kGate) {
          gate_ = j;
          break;
        }
      }
    }
    WakeLocked();
  }

  void CheckInvariantsLocked() const {
#ifndef NDEBUG
    assert(printed_ <= next_ && next_ <= n_ && next_ <= printed_ + kOrderedWindow);
    assert(next_ <= classified_ ||
           (next_ == classified_ + 1 && in_turn_ == classified_ && barrier_ == classified_));
    assert(barrier_ == kNone || barrier_ == classified_);
    assert(classified_ <= std::min(n_, printed_ + kOrderedWindow));
    assert(!classifying_ || barrier_ == kNone);
    assert(gate_ == kNone || (next_ == next_at_gate_ && printed_ <= gate_ && gate_ < next_));
    assert(in_turn_ == kNone ||
           (in_turn_ == printed_ && slots_[in_turn_ % kOrderedWindow].owner == 0));
    std::size_t running[kMostWorkers] = {};  // entries each worker is running
    std::size_t held[kMostWorkers] = {};     // of them, those it holds in flight
    // The slots taken, and the first free one after them where the window has room.
    for (std::size_t i = printed_; i <= next_ && i < printed_ + kOrderedWindow && i < n_; ++i) {
      const Slot& slot = slots_[i % kOrderedWindow];
      assert((i < next_) == (slot.state != State::kFree));
      assert(slot.state != State::kNoRoom || alone_);
      assert(gate_ == kNone || i >= gate_ || slot.state != State::kGate);
      assert(gate_ == kNone || i <= gate_ ||
             (slot.state == State::kRunning
                  ? slot.stale
                  : slot.state != State::kLine && slot.state != State::kNoLine));
      assert(!slot.held || slot.state == State::kRunning);
      if (slot.state == State::kRunning) {
        assert(slot.owner >= 0 && slot.owner < kMostWorkers);
        ++running[slot.owner];
        if (slot.held) ++held[slot.owner];
        // A worker holds at most most_in_flight_ entries, worker 0 one more in its turn.
        assert(running[slot.owner] <= most_in_flight_ + (slot.owner == 0 ? 1 : 0));
      }
    }
    // Reach() reads `held`: it marks exactly the entries each worker counts in flight.
    for (int w = 0; w < kMostWorkers; ++w) assert(held[w] == in_flight_[w]);
#endif
  }

  const std::size_t n_;
  OrderedWork& work_;

  ShortLock mu_;  // guards everything below but the threads
  std::condition_variable_any cv_;
  int sleepers_ = 0;
  std::size_t next_ = 0;          // the first entry not taken
  std::size_t printed_ = 0;       // the entries whose line is out (or that gave none)
  std::size_t classified_ = 0;    // entries below this may run early, from next_ on
  std::size_t barrier_ = kNone;   // the entry at classified_, when it is known to be a barrier
  bool classifying_ = false;      // a worker is classifying the entries from classified_ on
  std::size_t gate_ = kNone;      // the first gate handed in and not yet done in its turn
  std::size_t next_at_gate_ = 0;  // next_ when gate_ was set
  std::size_t in_turn_ = kNone;   // the entry worker 0 is doing in its turn
  bool alone_ = false;            // a want of room was met: the helpers end, worker 0 does the rest
  const std::size_t most_in_flight_;  // a worker takes an entry while it holds fewer in flight
  std::size_t in_flight_[kMostWorkers] = {};  // entries each worker holds in flight
  const std::unique_ptr<Slot[]> slots_ = std::make_unique<Slot[]>(kOrderedWindow);

  int started_ = 0;  // helpers started; read and written by worker 0 only
  Helper helpers_[kMostWorkers - 1];
  // The last member, so that it is destroyed first: every helper is joined before anything it
  // uses goes away (Run joins them already; this covers every other way out).
  os::Thread threads_[kMostWorkers - 1];
};

}  // namespace

bool RunOrdered(std::size_t n, int workers, OrderedWork& work) {
  workers = std::min(workers, kMostWorkers);
  // One worker alone is a run only when it keeps several entries in flight.
  const bool alone_in_flight = workers == 1 && work.MostInFlight() > 1;
  if (workers < 2 && !alone_in_flight) return false;
  std::optional<Scheduler> scheduler;
  try {
    scheduler.emplace(n, work);
  } catch (const std::bad_alloc&) {
    return false;  // no room for the window: nothing done
  }
  if (!alone_in_flight && !scheduler->StartHelpers(workers - 1)) return false;
  scheduler->Run();
  return true;
}

}  // namespace digestbox
