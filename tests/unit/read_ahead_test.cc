#include "digest/read_ahead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "digest/registry.h"

namespace digestbox {
namespace {

// `count` pieces of varied sizes (a short one now and then, as pipes and file ends give), or a
// failed read in place of piece `fail_at`.
class FakePieces : public PieceSource {
 public:
  FakePieces(int count, int fail_at) : count_(count), fail_at_(fail_at) {}

  ssize_t Next(char* buf) override {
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

TEST(ReadAhead, EveryPieceHashedOnceInOrder) {
  // Around and across the ring's eight slots, on both roads.
  for (bool ahead : {false, true}) {
    for (int count : {0, 1, 7, 8, 9, 16, 17, 300}) {
      FakePieces pieces(count, -1);
      Hasher hasher = *NewHasher("sha1sum");
      ASSERT_TRUE(HashPieces(pieces, hasher, ahead)) << count;
      Hasher whole = *NewHasher("sha1sum");
      whole.Write(pieces.all());
      EXPECT_EQ(hasher.Finish(), whole.Finish()) << count << (ahead ? " ahead" : " in turn");
    }
  }
}

TEST(ReadAhead, FailedReadAtAnyPieceIsReported) {
  for (bool ahead : {false, true}) {
    for (int fail_at : {0, 1, 7, 8, 9, 64, 299}) {
      FakePieces pieces(300, fail_at);
      Hasher hasher = *NewHasher("sha1sum");
      EXPECT_FALSE(HashPieces(pieces, hasher, ahead)) << fail_at << (ahead ? " ahead" : " in turn");
    }
  }
}

}  // namespace
}  // namespace digestbox
