// The MD5 lane kernels against the one-stream MD5, lane by lane. Each kernel is checked on its
// own, whichever the tool picks here; one this processor cannot run is reported as skipped.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hash/hasher.h"
#include "hash/lanes.h"
#include "hash/md5.h"

namespace digestbox {
namespace {

std::string Digest(const Md5State& s) {
  unsigned char digest[16];
  Md5Sum(s, digest);
  return HexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string OneStream(std::string_view message) {
  Md5State s;
  Md5Write(&s, message.data(), message.size());
  return Digest(s);
}

std::string RandomBytes(std::mt19937& rng, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

class Md5Lanes : public testing::TestWithParam<Md5LaneKernel> {
 protected:
  void SetUp() override {
    if (!Md5LaneKernelRuns(GetParam())) GTEST_SKIP() << "this processor cannot run the kernel";
  }
};

// Each message's whole blocks through its lane, its tail written after; every lane count.
std::vector<std::string> ThroughLanes(Md5LaneKernel kernel,
                                      const std::vector<std::string>& messages) {
  std::size_t blocks = ~std::size_t{0};
  for (const std::string& m : messages) blocks = std::min(blocks, m.size() / 64);
  std::vector<Md5State> states(messages.size());
  std::vector<Md5State*> lanes;
  std::vector<const unsigned char*> data;
  for (std::size_t k = 0; k < messages.size(); ++k) {
    lanes.push_back(&states[k]);
    data.push_back(reinterpret_cast<const unsigned char*>(messages[k].data()));
  }
  Md5WriteLanes(kernel, lanes.data(), data.data(), messages.size(), blocks);
  std::vector<std::string> digests;
  for (std::size_t k = 0; k < messages.size(); ++k) {
    Md5Write(&states[k], messages[k].data() + 64 * blocks, messages[k].size() - 64 * blocks);
    digests.push_back(Digest(states[k]));
  }
  return digests;
}

TEST_P(Md5Lanes, PublishedVectorsThroughEveryLane) {
  // RFC 1321's two messages longer than a block, each in every lane of every lane count, the
  // other lanes carrying other bytes of the same length.
  const struct {
    std::string message;
    std::string digest;
  } kVectors[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  std::mt19937 rng(1);
  for (const auto& v : kVectors) {
    const std::string message = v.message + v.message;  // two or more whole blocks
    for (std::size_t lanes = 1; lanes <= kMd5MostLanes; ++lanes) {
      for (std::size_t at = 0; at < lanes; ++at) {
        std::vector<std::string> messages;
        for (std::size_t k = 0; k < lanes; ++k)
          messages.push_back(k == at ? message : RandomBytes(rng, message.size()));
        const std::vector<std::string> digests = ThroughLanes(GetParam(), messages);
        EXPECT_EQ(digests[at], OneStream(message)) << lanes << " lanes, lane " << at;
      }
    }
    EXPECT_EQ(OneStream(v.message), v.digest);
  }
}

TEST_P(Md5Lanes, LanesOfUnequalLengthsEndingAndRefillingAtEveryOffset) {
  // As the list engine drives it: each lane holds a message of its own length (0 to several
  // blocks); each call takes as many blocks from every lane as the shortest has left, a lane at
  // its end finishes through the one-stream code and takes the next message. Every lane count,
  // every message's digest against the one-stream one.
  std::mt19937 rng(7);
  for (std::size_t lanes = 1; lanes <= kMd5MostLanes; ++lanes) {
    std::vector<std::string> queue;
    for (int m = 0; m < 40; ++m) queue.push_back(RandomBytes(rng, rng() % 700));
    std::size_t next = 0, done = 0;
    struct Lane {
      const std::string* message = nullptr;
      std::size_t at = 0;
      Md5State state;
    };
    std::array<Lane, kMd5MostLanes> all;
    const std::span<Lane> lane(all.data(), lanes);
    auto refill = [&](Lane& l) {
      l = Lane();
      if (next < queue.size()) l.message = &queue[next++];
    };
    for (Lane& l : lane) refill(l);
    for (;;) {
      std::vector<Md5State*> states;
      std::vector<const unsigned char*> data;
      std::size_t blocks = ~std::size_t{0};
      for (Lane& l : lane) {
        if (l.message == nullptr) continue;
        states.push_back(&l.state);
        data.push_back(reinterpret_cast<const unsigned char*>(l.message->data()) + l.at);
        blocks = std::min(blocks, (l.message->size() - l.at) / 64);
      }
      if (states.empty()) break;
      blocks = std::min<std::size_t>(blocks, 1 + rng() % 3);
      Md5WriteLanes(GetParam(), states.data(), data.data(), states.size(), blocks);
      for (Lane& l : lane) {
        if (l.message == nullptr) continue;
        l.at += 64 * blocks;
        if (l.message->size() - l.at < 64) {
          Md5Write(&l.state, l.message->data() + l.at, l.message->size() - l.at);
          EXPECT_EQ(Digest(l.state), OneStream(*l.message))
              << lanes << " lanes, message of " << l.message->size() << " bytes";
          ++done;
          refill(l);
        }
      }
    }
    EXPECT_EQ(done, queue.size());
  }
}

TEST_P(Md5Lanes, NoBlocksChangeNothing) {
  Md5State a, b;
  Md5Write(&a, "x", 1);
  b = a;
  Md5State* states[] = {&a};
  const unsigned char* data[] = {nullptr};
  Md5WriteLanes(GetParam(), states, data, 1, 0);
  EXPECT_EQ(Digest(a), Digest(b));
}

TEST(LaneHasher, PiecesOfAnySizeInAnyLaneGiveTheOneStreamDigest) {
  // What a list engine may see of a file: whole pieces, short reads in the middle (after which a
  // lane holds part of a block), empty reads, flushes at any point, a lane restarted while the
  // others go on. Every lane's digest is the one-stream one.
  std::unique_ptr<LaneHasher> lanes = LaneHasher::New(*FindApplet("md5sum"), LaneUse::kAlways);
  ASSERT_NE(lanes, nullptr);
  EXPECT_EQ(LaneHasher::New(*FindApplet("md5sum"), LaneUse::kNever), nullptr);
  EXPECT_EQ(LaneHasher::New(*FindApplet("sha256sum"), LaneUse::kAlways), nullptr);
  std::mt19937 rng(3);
  const std::size_t kSizes[] = {8192, 8192, 8192, 64, 128, 0, 1, 63, 100, 4096, 8191};
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> messages(lanes->lanes());
    std::vector<std::unique_ptr<std::string>> kept;  // what was written, until the next Flush
    for (std::size_t k = 0; k < lanes->lanes(); ++k) lanes->Start(k);
    for (int step = 0; step < 30; ++step) {
      for (std::size_t k = 0; k < lanes->lanes(); ++k) {
        if (rng() % 4 == 0) continue;  // this lane sits out the round
        // Now and then a second piece while the lane's first may still be held back.
        for (int again = rng() % 5 == 0 ? 2 : 1; again > 0; --again) {
          kept.push_back(
              std::make_unique<std::string>(RandomBytes(rng, kSizes[rng() % std::size(kSizes)])));
          lanes->Write(k, kept.back()->data(), kept.back()->size());
          messages[k] += *kept.back();
        }
      }
      if (rng() % 3 == 0) {
        lanes->Flush();
        kept.clear();
      }
    }
    for (std::size_t k = 0; k < lanes->lanes(); ++k) {
      EXPECT_EQ(HexText(lanes->Finish(k)), OneStream(messages[k]))
          << "round " << round << ", lane " << k << ", " << messages[k].size() << " bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Md5Lanes,
                         testing::Values(Md5LaneKernel::kPortable, Md5LaneKernel::kAvx512),
                         [](const testing::TestParamInfo<Md5LaneKernel>& info) {
                           return info.param == Md5LaneKernel::kPortable ? "Portable" : "Avx512";
                         });

}  // namespace
}  // namespace digestbox
