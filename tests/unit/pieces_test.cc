#include "digest/pieces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hash/hasher.h"

namespace digestbox {
namespace {

// `count` pieces of varied sizes (a short one now and then, as pipes and file ends give), or a
// failed read in place of piece `fail_at`.
class FakePieces : public PieceSource {
 public:
  FakePieces(int count, int fail_at) : count_(count), fail_at_(fail_at) {}

  ssize_t Next(char* buf) noexcept override {
    EXPECT_FALSE(ended_) << "read again after the end or a failure";
    if (index_ == fail_at_ || index_ == count_) {
      ended_ = true;
      return index_ == fail_at_ ? -1 : 0;
    }
    const std::size_t size = index_ % 5 == 3 ? 100 + index_ : kPieceSize;
    for (std::size_t i = 0; i < size; ++i) buf[i] = static_cast<char>(index_ * 31 + i);
    all_.append(buf, size);
    ++index_;
    return static_cast<ssize_t>(size);
  }

  const std::string& all() const { return all_; }

 private:
  int count_, fail_at_;
  int index_ = 0;
  bool ended_ = false;
  std::string all_;
};

// Each way of reading, and the trial of both ways with a short stretch each (3 pieces): before
// the trial is over (count < 6), across its two stretches, and after the choice, which is made
// once and then serves every later call.
struct Road {
  const char* name;
  ReadWay way;
  bool forget;  // start a new trial
};
const Road kRoads[] = {
    {"hashing thread", ReadWay::kHashingThread, false},
    {"reading thread", ReadWay::kReadingThread, false},
    {"trial", ReadWay::kFasterOfBoth, true},
    {"chosen", ReadWay::kFasterOfBoth, false},
};
constexpr std::size_t kShortTrial = 3;

TEST(HashPieces, EveryPieceHashedOnceInOrder) {
  // Around and across the ring's eight slots and the trial's stretches.
  for (const Road& road : kRoads) {
    for (int count : {0, 1, 2, 3, 4, 6, 7, 8, 9, 16, 17, 300}) {
      if (road.forget) ForgetChosenWay();
      FakePieces pieces(count, -1);
      Hasher hasher = *NewHasher("sha1sum");
      ASSERT_TRUE(HashPieces(pieces, hasher, road.way, kShortTrial)) << count << " " << road.name;
      Hasher whole = *NewHasher("sha1sum");
      whole.Write(pieces.all());
      EXPECT_EQ(hasher.Finish(), whole.Finish()) << count << " " << road.name;
    }
  }
}

TEST(HashPieces, FailedReadAtAnyPieceIsReported) {
  // In either stretch of the trial, at their edges, and after it.
  for (const Road& road : kRoads) {
    for (int fail_at : {0, 1, 2, 3, 5, 6, 7, 8, 9, 64, 299}) {
      if (road.forget) ForgetChosenWay();
      FakePieces pieces(300, fail_at);
      Hasher hasher = *NewHasher("sha1sum");
      EXPECT_FALSE(HashPieces(pieces, hasher, road.way, kShortTrial))
          << fail_at << " " << road.name;
    }
  }
}

}  // namespace
}  // namespace digestbox
