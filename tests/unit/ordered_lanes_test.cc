// The scheduler with work that keeps entries in flight, several per worker (lanes): random
// mixes of entries held for a few rounds, lines, empty lines, barriers, gates, entries that want
// their turn, a want of room, and entries in flight that end wanting their turn, for 1 to 8
// workers and 2 to 16 lanes. The output must be that of a one-at-a-time run, and the fake checks
// the scheduler's promises as it goes: no entry past an undone barrier, nothing beside a barrier
// or an entry done alone, no line kept from a run that started past an undone gate, no worker
// given more entries than it has lanes, Advance only on the worker's own thread and never with
// nothing in flight, nothing left in flight at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "digest/ordered_list.h"

namespace digestbox {
namespace {

class LaneFake : public OrderedWork {
 public:
  enum class Kind {
    kLine,
    kNoLine,
    kBarrier,
    kGate,
    kWantsItsTurn,
    kNoRoomOnce,
    kLane,
    kLaneFails
  };

  LaneFake(std::vector<Kind> kinds, std::size_t lanes, unsigned seed)
      : kinds_(std::move(kinds)), refused_(kinds_.size(), false), lanes_(lanes), rng_(seed) {
    for (std::size_t i = 0; i < kinds_.size(); ++i) {
      if (kinds_[i] == Kind::kBarrier) undone_.insert(i);
      if (kinds_[i] == Kind::kGate) undone_gates_.insert(i);
    }
  }

  std::size_t MostInFlight() const noexcept override { return lanes_; }

  bool MayRunEarly(std::size_t i) noexcept override {
    std::lock_guard lock(mu_);
    EXPECT_GE(i, asked_);
    asked_ = i + 1;
    return kinds_[i] != Kind::kBarrier;
  }

  Outcome Run(std::size_t i, int worker, When when, std::string* line) noexcept override {
    const bool in_turn = when != When::kEarly;
    bool refused = false, stale = false;
    {
      std::lock_guard lock(mu_);
      CheckThread(worker);
      if (in_turn) {
        EXPECT_EQ(worker, 0);
        EXPECT_EQ(lines_printed_, LinesBefore(i)) << i;
        if (when == When::kInTurnAlone) {
          EXPECT_TRUE(running_.empty()) << "entry " << i << " alone beside " << *running_.begin();
        }
        if (kinds_[i] == Kind::kBarrier) {
          for (std::size_t j : running_) EXPECT_LT(j, i) << j << " beside barrier " << i;
        }
      } else {
        EXPECT_NE(kinds_[i], Kind::kBarrier);
      }
      for (std::size_t b : undone_) EXPECT_LE(i, b) << i << " past undone barrier " << b;
      for (std::size_t g : undone_gates_) stale = stale || g < i;
      EXPECT_EQ(running_.count(i), 0u) << "entry " << i << " started twice at once";
      refused = refused_[i];
      running_.insert(i);
      if (!in_turn && (kinds_[i] == Kind::kLane || kinds_[i] == Kind::kLaneFails)) {
        auto& mine = flight_[worker];
        EXPECT_LT(mine.size(), lanes_) << "worker " << worker << " given more than its lanes";
        mine.push_back({i, 1 + static_cast<int>(rng_() % 6), line, stale});
        return Outcome::kInFlight;
      }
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
      case Kind::kNoRoomOnce:
        if (!refused && when != When::kInTurnAlone) outcome = Outcome::kNoRoom;
        break;
      default:
        break;
    }
    std::lock_guard lock(mu_);
    running_.erase(i);
    if (kinds_[i] == Kind::kBarrier) undone_.erase(i);
    if (kinds_[i] == Kind::kGate && in_turn) undone_gates_.erase(i);
    if (outcome == Outcome::kNoRoom) refused_[i] = true;
    if (outcome == Outcome::kLine) *line = std::to_string(i) + (stale ? " (stale)\n" : "\n");
    return outcome;
  }

  std::size_t Advance(int worker, Ended* ended) noexcept override {
    std::size_t count = 0;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        CheckThread(worker);
        auto& mine = flight_[worker];
        EXPECT_FALSE(mine.empty()) << "Advance with nothing in flight";
        if (mine.empty()) return 0;
        for (auto it = mine.begin(); it != mine.end();) {
          if (--it->rounds > 0) {
            ++it;
            continue;
          }
          Outcome o = Outcome::kLine;
          if (kinds_[it->i] == Kind::kLaneFails) {
            o = Outcome::kWantsItsTurn;
          } else {
            *it->line = std::to_string(it->i) + (it->stale ? " (stale)\n" : "\n");
          }
          running_.erase(it->i);
          ended[count++] = {it->i, o};
          it = mine.erase(it);
        }
      }
      // A stretch may end with nothing ended: the scheduler comes back.
      thread_local unsigned stretch = 0;
      if (count > 0 || ++stretch % 2 == 0) return count;
      std::this_thread::yield();
    }
  }

  void Print(std::size_t i, const std::string& line) noexcept override {
    EXPECT_EQ(line.substr(0, line.find_first_of(" \n")), std::to_string(i));
    std::lock_guard lock(mu_);
    out_ += line;
    ++lines_printed_;
  }

  std::string out() const { return out_; }
  std::string Expected() const {
    std::string s;
    for (std::size_t i = 0; i < kinds_.size(); ++i)
      if (kinds_[i] != Kind::kNoLine) s += std::to_string(i) + "\n";
    return s;
  }
  bool LeftInFlight() const {
    for (const auto& [w, v] : flight_)
      if (!v.empty()) return true;
    return false;
  }

 private:
  struct Flight {
    std::size_t i;
    int rounds;
    std::string* line;
    bool stale;
  };
  void CheckThread(int worker) {
    auto [it, fresh] = threads_.emplace(worker, std::this_thread::get_id());
    if (!fresh) {
      EXPECT_EQ(it->second, std::this_thread::get_id()) << "worker " << worker;
    }
  }
  std::size_t LinesBefore(std::size_t i) const {
    std::size_t c = 0;
    for (std::size_t j = 0; j < i; ++j) c += kinds_[j] != Kind::kNoLine;
    return c;
  }

  std::vector<Kind> kinds_;
  std::vector<bool> refused_;
  std::size_t lanes_;
  std::mt19937 rng_;
  std::mutex mu_;
  std::size_t asked_ = 0, lines_printed_ = 0;
  std::set<std::size_t> running_, undone_, undone_gates_;
  std::map<int, std::vector<Flight>> flight_;
  std::map<int, std::thread::id> threads_;
  std::string out_;
};

using Kind = LaneFake::Kind;

TEST(OrderedList, EntriesInFlightSideBySideGiveTheOutputOfOneAtATime) {
  std::mt19937 rng(2024);
  const Kind mix[] = {Kind::kLine,         Kind::kNoLine,     Kind::kBarrier,  Kind::kGate,
                      Kind::kWantsItsTurn, Kind::kNoRoomOnce, Kind::kLaneFails};
  for (int workers : {1, 2, 3, 8}) {
    for (std::size_t lanes : {2u, 4u, 16u}) {
      for (int round = 0; round < 20; ++round) {
        std::vector<Kind> kinds(1 + rng() % 200);
        for (Kind& k : kinds) {
          const unsigned r = rng() % 10;
          k = r < 5 ? Kind::kLane : r < 8 ? Kind::kLine : mix[rng() % std::size(mix)];
        }
        SCOPED_TRACE(testing::Message()
                     << workers << " workers, " << lanes << " lanes, round " << round);
        LaneFake fake(kinds, lanes, static_cast<unsigned>(rng()));
        ASSERT_TRUE(RunOrdered(kinds.size(), workers, fake));
        EXPECT_EQ(fake.out(), fake.Expected());
        EXPECT_FALSE(fake.LeftInFlight());
      }
    }
  }
}

TEST(OrderedList, LongListsWrapTheWindowWithFilesInFlight) {
  // Lists longer than twice the window, files in flight among them: the window's slots are
  // reused round the ring, past the near bound while a file in flight heads the printing;
  // gates, barriers and wants of room stay rare so that the workers run early.
  std::mt19937 rng(2027);
  const Kind mix[] = {Kind::kNoLine,       Kind::kBarrier,    Kind::kGate,
                      Kind::kWantsItsTurn, Kind::kNoRoomOnce, Kind::kLaneFails};
  for (int workers : {2, 8}) {
    for (int round = 0; round < 3; ++round) {
      std::vector<Kind> kinds(2 * kOrderedWindow + 808);
      for (Kind& k : kinds) {
        const unsigned r = rng() % 1000;
        k = r < 100 ? Kind::kLane : r < 997 ? Kind::kLine : mix[rng() % std::size(mix)];
      }
      SCOPED_TRACE(testing::Message() << workers << " workers, round " << round);
      LaneFake fake(kinds, 4, static_cast<unsigned>(rng()));
      ASSERT_TRUE(RunOrdered(kinds.size(), workers, fake));
      EXPECT_EQ(fake.out(), fake.Expected());
      EXPECT_FALSE(fake.LeftInFlight());
    }
  }
}

}  // namespace
}  // namespace digestbox
