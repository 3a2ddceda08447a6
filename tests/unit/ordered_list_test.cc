#include "digest/ordered_list.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace digestbox {
namespace {

// A list whose entries behave as told, recording what the scheduler does with them.
class FakeList : public OrderedWork {
 public:
  enum class Kind { kLine, kNoLine, kBarrier, kRetryOnce, kRetryAlways, kLateInTurn };

  explicit FakeList(std::vector<Kind> kinds)
      : kinds_(std::move(kinds)), retried_(kinds_.size(), false) {}

  bool MayRunAhead(std::size_t i) override {
    std::lock_guard lock(mu_);
    EXPECT_EQ(i, asked_) << "asked out of order";
    asked_ = i + 1;
    return kinds_[i] != Kind::kBarrier;
  }

  Outcome Run(std::size_t i, int worker, bool in_turn, std::string* line) override {
    {
      std::lock_guard lock(mu_);
      running_.insert(i);
      if (in_turn) {
        in_turn_.push_back(i);
        EXPECT_EQ(lines_printed_, LinesBefore(i))
            << "entry " << i << " done in turn before the lines above it are out";
        if (kinds_[i] != Kind::kLateInTurn) {
          EXPECT_EQ(running_.size(), 1u) << "something runs beside the in-turn entry " << i;
        }
        EXPECT_EQ(worker, 0);
      } else {
        EXPECT_NE(kinds_[i], Kind::kBarrier) << "barrier " << i << " done ahead of its turn";
      }
      for (std::size_t b : barriers_open_)
        EXPECT_LT(b, i + 1) << "entry " << i << " started past open barrier " << b;
      if (kinds_[i] == Kind::kBarrier) barriers_open_.insert(i);
    }
    std::this_thread::yield();
    Outcome outcome = Outcome::kLine;
    switch (kinds_[i]) {
      case Kind::kNoLine:
        outcome = Outcome::kNoLine;
        break;
      case Kind::kRetryOnce:
        if (!retried_[i]) outcome = Outcome::kRetry;
        break;
      case Kind::kRetryAlways:
        outcome = Outcome::kRetry;
        break;
      case Kind::kLateInTurn:
        if (!in_turn) outcome = Outcome::kInTurn;
        break;
      default:
        break;
    }
    std::lock_guard lock(mu_);
    running_.erase(i);
    barriers_open_.erase(i);
    if (outcome == Outcome::kRetry) retried_[i] = true;
    if (outcome == Outcome::kLine) *line = std::to_string(i) + "\n";
    return outcome;
  }

  void Print(const std::string& line) override {
    std::lock_guard lock(mu_);
    out_ += line;
    ++lines_printed_;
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
    return kinds_[i] != Kind::kNoLine && kinds_[i] != Kind::kRetryAlways;
  }
  std::size_t LinesBefore(std::size_t i) const {
    std::size_t count = 0;
    for (std::size_t j = 0; j < i; ++j) count += GivesLine(j) ? 1 : 0;
    return count;
  }

  std::vector<Kind> kinds_;
  std::vector<bool> retried_;
  std::mutex mu_;
  std::size_t asked_ = 0;
  std::size_t lines_printed_ = 0;
  std::set<std::size_t> running_;
  std::set<std::size_t> barriers_open_;
  std::vector<std::size_t> in_turn_;
  std::string out_;
};

using Kind = FakeList::Kind;

TEST(OrderedList, LinesComeOutInListOrderWhateverTheTiming) {
  std::mt19937 rng(7);
  for (std::size_t n : {1u, 2u, 63u, 64u, 65u, 200u, 1000u}) {
    std::vector<Kind> kinds(n, Kind::kLine);
    for (Kind& k : kinds) {
      if (rng() % 5 == 0) k = Kind::kNoLine;
    }
    FakeList list(kinds);
    ASSERT_TRUE(RunOrdered(n, list));
    EXPECT_EQ(list.out(), list.Expected()) << n;
    EXPECT_TRUE(list.in_turn().empty());
  }
}

TEST(OrderedList, BarrierIsDoneInTurnWithNothingBesideOrAfterIt) {
  // The fake checks, as each entry starts, that a barrier starts only when every line above it
  // is out and nothing else runs, and that nothing after it starts before it ends.
  for (std::size_t at : {0u, 1u, 17u, 63u, 64u, 99u}) {
    std::vector<Kind> kinds(100, Kind::kLine);
    for (std::size_t i = 2; i < kinds.size(); i += 7) kinds[i] = Kind::kNoLine;
    kinds[at] = Kind::kBarrier;
    kinds[(at + 40) % 100] = Kind::kBarrier;
    FakeList list(kinds);
    ASSERT_TRUE(RunOrdered(kinds.size(), list));
    EXPECT_EQ(list.out(), list.Expected()) << at;
    std::set<std::size_t> in_turn(list.in_turn().begin(), list.in_turn().end());
    EXPECT_EQ(in_turn, (std::set<std::size_t>{at, (at + 40) % 100}));
  }
}

TEST(OrderedList, RetryMakesTheRestOneAtATime) {
  // Far enough from the end that the window keeps the last entries untaken when it fails.
  for (std::size_t at : {0u, 5u, 16u, 70u}) {
    std::vector<Kind> kinds(at + kOrderedWindow + 10, Kind::kLine);
    kinds[at] = Kind::kRetryOnce;
    FakeList list(kinds);
    ASSERT_TRUE(RunOrdered(kinds.size(), list));
    EXPECT_EQ(list.out(), list.Expected()) << at;
    // The retried entry, and every later one not yet started when it failed, in turn.
    ASSERT_FALSE(list.in_turn().empty());
    EXPECT_EQ(list.in_turn().front(), at);
    EXPECT_EQ(list.in_turn().back(), kinds.size() - 1);
  }
}

TEST(OrderedList, RetryRefusedAgainInTurnGivesNoLine) {
  std::vector<Kind> kinds(30, Kind::kLine);
  kinds[3] = Kind::kRetryAlways;
  FakeList list(kinds);
  ASSERT_TRUE(RunOrdered(kinds.size(), list));
  EXPECT_EQ(list.out(), list.Expected());
}

}  // namespace
}  // namespace digestbox

namespace digestbox {
namespace {

TEST(OrderedList, EntryFoundLateToNeedItsTurnIsDoneThenWhileTheRestGoesOn) {
  for (std::size_t at : {0u, 20u, 99u}) {
    std::vector<FakeList::Kind> kinds(100, FakeList::Kind::kLine);
    kinds[at] = FakeList::Kind::kLateInTurn;
    FakeList list(kinds);
    ASSERT_TRUE(RunOrdered(kinds.size(), list));
    EXPECT_EQ(list.out(), list.Expected()) << at;
    EXPECT_EQ(list.in_turn(), std::vector<std::size_t>{at}) << "only that entry waits for its turn";
  }
}

}  // namespace
}  // namespace digestbox
