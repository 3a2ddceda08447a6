#include "digest/ordered_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace digestbox {
namespace {

// A list whose entries behave as told, recording what the scheduler does with them and checking,
// as each entry starts, what a one-at-a-time run promises.
class FakeList : public OrderedWork {
 public:
  enum class Kind {
    kLine,
    kNoLine,
    kBarrier,       // classified as not to run early
    kGate,          // runs early, then turns out to need its turn, holding the rest back
    kWantsItsTurn,  // runs early, then turns out to need its turn
    kNoRoomOnce,    // refused for want of room the first time, unless done in turn alone
    kNoRoomAlways,  // refused every time
    kWantsItsTurnNoRoomBeside,  // wants its turn, and then is refused while anything runs beside
  };

  explicit FakeList(std::vector<Kind> kinds)
      : kinds_(std::move(kinds)), refused_(kinds_.size(), false) {}

  bool MayRunEarly(std::size_t i) noexcept override {
    std::lock_guard lock(mu_);
    EXPECT_GE(i, asked_) << "asked out of order";
    asked_ = i + 1;
    return kinds_[i] != Kind::kBarrier;
  }

  Outcome Run(std::size_t i, int worker, When when, std::string* line) noexcept override {
    const bool in_turn = when != When::kEarly;
    bool alone = false, refused = false, stale = false;
    {
      std::lock_guard lock(mu_);
      if (in_turn) {
        in_turn_.push_back(i);
        EXPECT_EQ(lines_printed_, LinesBefore(i))
            << "entry " << i << " done in turn before the lines above it are out";
        EXPECT_EQ(worker, 0);
        if (when == When::kInTurnAlone) {
          EXPECT_TRUE(running_.empty()) << "entry " << i << " done alone beside others";
        }
        if (kinds_[i] == Kind::kBarrier) {
          for (std::size_t j : running_) EXPECT_LT(j, i) << "entry " << j << " runs beside " << i;
        }
      } else {
        EXPECT_NE(kinds_[i], Kind::kBarrier) << "barrier " << i << " done early";
      }
      // No entry starts past a barrier that is not done. (That none starts past a gate once it
      // is handed in is the scheduler's own assertion: only it knows when that is.)
      for (std::size_t b : undone_) {
        EXPECT_LE(i, b) << "entry " << i << " started past undone barrier " << b;
      }
      // One may start past a gate not yet known, but its line must not be printed: it is marked
      // so, and the comparison with a one-at-a-time run catches it.
      for (std::size_t g : undone_gates_) stale = stale || g < i;
      alone = running_.empty();
      refused = refused_[i];
      running_.insert(i);
    }
    std::this_thread::yield();
    Outcome outcome = Outcome::kLine;
    switch (kinds_[i]) {
      case Kind::kNoLine:
        outcome = Outcome::kNoLine;
        break;
      case Kind::kGate:
        if (!in_turn) outcome = Outcome::kGate;
        break;
      case Kind::kWantsItsTurn:
        if (!in_turn) outcome = Outcome::kWantsItsTurn;
        break;
      case Kind::kWantsItsTurnNoRoomBeside:
        if (!in_turn) {
          outcome = Outcome::kWantsItsTurn;
        } else if (!alone) {
          outcome = Outcome::kNoRoom;
        }
        break;
      case Kind::kNoRoomOnce:
        if (!refused && !(in_turn && alone)) outcome = Outcome::kNoRoom;
        break;
      case Kind::kNoRoomAlways:
        outcome = Outcome::kNoRoom;
        break;
      default:
        break;
    }
    std::lock_guard lock(mu_);
    running_.erase(i);
    if (kinds_[i] == Kind::kBarrier) undone_.erase(i);  // done, in its turn
    if (kinds_[i] == Kind::kGate && in_turn) undone_gates_.erase(i);
    if (outcome == Outcome::kNoRoom) refused_[i] = true;
    if (outcome == Outcome::kLine) *line = std::to_string(i) + (stale ? " (stale)\n" : "\n");
    return outcome;
  }

  void Print(std::size_t i, const std::string& line) noexcept override {
    EXPECT_EQ(line.substr(0, line.find_first_of(" \n")), std::to_string(i));
    std::lock_guard lock(mu_);
    out_ += line;
    ++lines_printed_;
  }

  // Barriers are undone from the start.
  void MarkBarriers() {
    for (std::size_t i = 0; i < kinds_.size(); ++i) {
      if (kinds_[i] == Kind::kBarrier) undone_.insert(i);
      if (kinds_[i] == Kind::kGate) undone_gates_.insert(i);
    }
  }

  std::string out() const { return out_; }
  const std::vector<std::size_t>& in_turn() const { return in_turn_; }

  // The lines a one-at-a-time run gives.
  std::string Expected() const {
    std::string s;
    for (std::size_t i = 0; i < kinds_.size(); ++i) {
      if (GivesLine(i)) s += std::to_string(i) + "\n";
    }
    return s;
  }

 private:
  bool GivesLine(std::size_t i) const {
    return kinds_[i] != Kind::kNoLine && kinds_[i] != Kind::kNoRoomAlways;
  }
  std::size_t LinesBefore(std::size_t i) const {
    std::size_t count = 0;
    for (std::size_t j = 0; j < i; ++j) count += GivesLine(j) ? 1 : 0;
    return count;
  }

  std::vector<Kind> kinds_;
  std::vector<bool> refused_;
  std::mutex mu_;
  std::size_t asked_ = 0;
  std::size_t lines_printed_ = 0;
  std::set<std::size_t> running_;
  std::set<std::size_t> undone_;        // barriers not yet done
  std::set<std::size_t> undone_gates_;  // gates not yet done in their turn
  std::vector<std::size_t> in_turn_;
  std::string out_;
};

using Kind = FakeList::Kind;

// Each case runs with these many workers, forced through RunOrdered.
constexpr int kWorkerCounts[] = {2, 3, 8};

// Runs `kinds` with `workers` workers and checks the output against a one-at-a-time run.
// Returns the entries done in their turn, in the order they were done.
std::vector<std::size_t> RunChecked(const std::vector<Kind>& kinds, int workers) {
  FakeList list(kinds);
  list.MarkBarriers();
  EXPECT_TRUE(RunOrdered(kinds.size(), workers, list));
  EXPECT_EQ(list.out(), list.Expected());
  return list.in_turn();
}

std::set<std::size_t> AsSet(const std::vector<std::size_t>& v) { return {v.begin(), v.end()}; }

// Entry 0 is slow: held in flight (a long file in lanes) or done in one go. The other entries
// go on meanwhile, as far as the window lets them; how far they got is recorded when entry 0
// ends, which is once they reach `expected` (or after five seconds) and a little more.
class SlowHead : public OrderedWork {
 public:
  SlowHead(bool held, std::size_t expected) : held_(held), expected_(expected) {}

  bool MayRunEarly(std::size_t) noexcept override { return true; }
  std::size_t MostInFlight() const noexcept override { return 1; }

  Outcome Run(std::size_t i, int, When when, std::string* line) noexcept override {
    *line = std::to_string(i) + "\n";
    if (i != 0) {
      std::size_t was = furthest_.load();
      while (i > was && !furthest_.compare_exchange_weak(was, i)) {
      }
      return Outcome::kLine;
    }
    if (held_ && when == When::kEarly) return Outcome::kInFlight;
    WaitForTheOthers();
    return Outcome::kLine;
  }

  std::size_t Advance(int, Ended* ended) noexcept override {
    WaitForTheOthers();
    ended[0] = {0, Outcome::kLine};
    return 1;
  }

  void Print(std::size_t, const std::string&) noexcept override { ++printed_; }

  std::size_t reached() const { return reached_; }
  std::size_t printed() const { return printed_; }

 private:
  void WaitForTheOthers() {
    for (int k = 0; k < 500 && furthest_.load() < expected_; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reached_ = furthest_.load();
  }

  const bool held_;
  const std::size_t expected_;
  std::atomic<std::size_t> furthest_{0};
  std::size_t reached_ = 0;
  std::size_t printed_ = 0;
};

TEST(OrderedList, OthersRunFarEarlyOnlyWhileALongFileHoldsThePrintingBack) {
  // A long file held in flight lets the others run early across the whole window; an entry that is
  // merely slow, only the near part of it, which keeps the lines made early few.
  const struct {
    bool held;
    std::size_t reach;
  } kCases[] = {{true, kOrderedWindow}, {false, kNearWindow}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.held ? "held in flight" : "done in one go");
    SlowHead list(c.held, c.reach - 1);
    const std::size_t n = kOrderedWindow + 100;
    ASSERT_TRUE(RunOrdered(n, 3, list));
    EXPECT_EQ(list.reached(), c.reach - 1);
    EXPECT_EQ(list.printed(), n);
  }
}

TEST(OrderedList, OneWorkerIsNoRun) {
  FakeList list({Kind::kLine, Kind::kLine});
  EXPECT_FALSE(RunOrdered(2, 1, list));
  EXPECT_EQ(list.out(), "");
}

TEST(OrderedList, LinesComeOutInListOrderWhateverTheTiming) {
  std::mt19937 rng(7);
  for (int workers : kWorkerCounts) {
    for (std::size_t n : {1u, 2u, 63u, 64u, 65u, 200u, 1000u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(n) + " entries");
      std::vector<Kind> kinds(n, Kind::kLine);
      for (Kind& k : kinds) {
        if (rng() % 5 == 0) k = Kind::kNoLine;
      }
      EXPECT_TRUE(RunChecked(kinds, workers).empty());
    }
  }
}

TEST(OrderedList, EntriesLeftForTheirTurn) {
  // Each row puts an entry of a kind into a list of 100 at each place given, and a second one
  // `second` places later (wrapping) unless that is 0, and expects exactly the entries in
  // `done_in_turn` to be done in their turn: a barrier, with nothing beside or after it; an entry
  // that wants its turn, while the rest goes on; a gate, holding back everything not yet started
  // and redoing in turn whatever had started past it. Each entry at most once, in list order.
  struct Case {
    const char* what;
    Kind kind;
    std::vector<std::size_t> places;
    std::size_t second;  // 0: one entry only
    bool only_these;     // false: other entries may be done in turn too (redone past a gate)
  };
  const Case cases[] = {
      {"barrier", Kind::kBarrier, {0, 1, 17, 63, 64, 99}, 40, true},
      {"wants its turn", Kind::kWantsItsTurn, {0, 20, 99}, 0, true},
      {"gate", Kind::kGate, {0, 30, 99}, 3, false},
  };
  for (const Case& c : cases) {
    for (int workers : kWorkerCounts) {
      for (std::size_t at : c.places) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(workers) + " workers, at " +
                     std::to_string(at));
        std::vector<Kind> kinds(100, Kind::kLine);
        for (std::size_t i = 2; i < kinds.size(); i += 7) kinds[i] = Kind::kNoLine;
        std::vector<std::size_t> expected = {at};
        kinds[at] = c.kind;
        if (c.second != 0) {
          const std::size_t other = (at + c.second) % kinds.size();
          kinds[other] = c.kind;
          expected.push_back(other);
          std::sort(expected.begin(), expected.end());
        }
        const std::vector<std::size_t> in_turn = RunChecked(kinds, workers);
        EXPECT_TRUE(std::is_sorted(in_turn.begin(), in_turn.end()));
        EXPECT_EQ(std::adjacent_find(in_turn.begin(), in_turn.end()), in_turn.end());
        if (c.only_these) {
          EXPECT_EQ(in_turn, expected);
        } else {
          for (std::size_t e : expected) EXPECT_TRUE(AsSet(in_turn).count(e)) << e;
        }
      }
    }
  }
}

TEST(OrderedList, EntriesStartedPastAGateBeforeItWasKnownAreRedone) {
  // Every entry is a gate or right after one, so workers often start an entry while the gate
  // before it is still running early: no line from such a start may be printed.
  for (int workers : kWorkerCounts) {
    for (int round = 0; round < 30; ++round) {
      std::vector<Kind> kinds(120, Kind::kLine);
      for (std::size_t i = round % 3; i < kinds.size(); i += 3) kinds[i] = Kind::kGate;
      SCOPED_TRACE(std::to_string(workers) + " workers, round " + std::to_string(round));
      RunChecked(kinds, workers);
    }
  }
}

TEST(OrderedList, EntryThatWantsItsTurnDoesNotReleaseABarrierAfterIt) {
  // The entry done again in its turn sits right before a barrier, or a few entries before it:
  // nothing past the barrier may start until the barrier is done.
  for (int workers : kWorkerCounts) {
    for (std::size_t gap : {1u, 2u, 5u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, gap " + std::to_string(gap));
      for (int round = 0; round < 20; ++round) {
        std::vector<Kind> kinds(40, Kind::kLine);
        kinds[20] = Kind::kBarrier;
        kinds[20 - gap] = Kind::kWantsItsTurn;
        EXPECT_EQ(AsSet(RunChecked(kinds, workers)), (std::set<std::size_t>{20 - gap, 20}));
      }
    }
  }
}

TEST(OrderedList, WantOfRoomMakesTheRestOneAtATime) {
  for (int workers : kWorkerCounts) {
    // Far enough from the end that the window keeps the last entries untaken when it fails.
    for (std::size_t at : {0u, 5u, 16u, 70u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, refused at " + std::to_string(at));
      std::vector<Kind> kinds(at + kOrderedWindow + 10, Kind::kLine);
      kinds[at] = Kind::kNoRoomOnce;
      kinds[at + 30] = Kind::kBarrier;  // classified or not, done in turn
      const std::vector<std::size_t> in_turn = RunChecked(kinds, workers);
      // The refused entry, and every later one not yet started when it failed, in turn.
      ASSERT_FALSE(in_turn.empty());
      EXPECT_EQ(in_turn.front(), at);
      EXPECT_EQ(in_turn.back(), kinds.size() - 1);
    }
  }
}

TEST(OrderedList, WantOfRoomInTurnIsTriedAgainAlone) {
  // The entry is refused in its turn while later entries run: it is done again once they have
  // ended, however the early refusals after it fall.
  for (int workers : kWorkerCounts) {
    for (int round = 0; round < 20; ++round) {
      std::vector<Kind> kinds(60, Kind::kLine);
      kinds[10] = Kind::kWantsItsTurnNoRoomBeside;
      kinds[11 + round % 3] = Kind::kNoRoomOnce;
      RunChecked(kinds, workers);
    }
  }
}

TEST(OrderedList, WantOfRoomAgainInTurnGivesNoLine) {
  for (int workers : kWorkerCounts) {
    std::vector<Kind> kinds(30, Kind::kLine);
    kinds[3] = Kind::kNoRoomAlways;
    kinds[12] = Kind::kGate;
    RunChecked(kinds, workers);
  }
}

TEST(OrderedList, MixedListsAtEveryWorkerCount) {
  // Random mixes of every kind, many times over, at each worker count.
  std::mt19937 rng(11);
  const Kind mix[] = {Kind::kLine,    Kind::kLine, Kind::kLine,         Kind::kNoLine,
                      Kind::kBarrier, Kind::kGate, Kind::kWantsItsTurn, Kind::kNoRoomOnce};
  for (int workers : kWorkerCounts) {
    for (int round = 0; round < 40; ++round) {
      std::vector<Kind> kinds(20 + rng() % 150);
      for (Kind& k : kinds) k = rng() % 6 == 0 ? mix[rng() % std::size(mix)] : Kind::kLine;
      SCOPED_TRACE(std::to_string(workers) + " workers, round " + std::to_string(round));
      RunChecked(kinds, workers);
    }
  }
}

}  // namespace
}  // namespace digestbox
