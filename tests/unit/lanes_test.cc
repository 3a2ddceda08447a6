// The lane kernels against the one-stream digests, lane by lane, and the lane hasher that the
// list engine drives. Each kernel is checked on its own, whichever the tool picks here; one this
// processor cannot run is reported as skipped.
#include "hash/lanes.h"

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hash/applets.h"
#include "hash/hasher.h"
#include "hash/md5.h"
#include "hash/sha1.h"
#include "hash/sha256.h"
#include "hash/sha3.h"
#include "hash/sha512.h"

namespace digestbox {
namespace {

std::string RandomBytes(std::mt19937& rng, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// Each kernel as the tests drive it: its states, one-stream writes and the lane call.
template <typename StateT, typename KernelT, KernelT kKernel>
struct KernelCase {
  using State = StateT;
  static constexpr KernelT kernel = kKernel;
};

template <Md5LaneKernel kKernel>
struct Md5Case : KernelCase<Md5State, Md5LaneKernel, kKernel> {
  static constexpr const char* kApplet = "md5sum";
  static constexpr std::size_t kBlock = 64;
  static Md5State Start() { return Md5State(); }
  static constexpr std::size_t kMostLanes = kMd5MostLanes;
  static bool Runs() { return Md5LaneKernelRuns(kKernel); }
  static void Write(Md5State* s, std::string_view data) { Md5Write(s, data.data(), data.size()); }
  static std::string Sum(const Md5State& s) {
    unsigned char digest[16];
    Md5Sum(s, digest);
    return HexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  }
  static void WriteLanes(Md5State* const states[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) {
    Md5WriteLanes(kKernel, states, data, lanes, blocks);
  }
};

template <Sha1LaneKernel kKernel>
struct Sha1Case : KernelCase<Sha1State, Sha1LaneKernel, kKernel> {
  static constexpr const char* kApplet = "sha1sum";
  static constexpr std::size_t kBlock = 64;
  static Sha1State Start() { return Sha1State(); }
  static constexpr std::size_t kMostLanes = kSha1MostLanes;
  static bool Runs() { return Sha1LaneKernelRuns(kKernel); }
  static void Write(Sha1State* s, std::string_view data) {
    Sha1Write(kKernel, s, data.data(), data.size());
  }
  static std::string Sum(const Sha1State& s) {
    unsigned char digest[20];
    Sha1Sum(kKernel, s, digest);
    return HexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  }
  static void WriteLanes(Sha1State* const states[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) {
    Sha1WriteLanes(kKernel, states, data, lanes, blocks);
  }
};

template <Sha256LaneKernel kKernel>
struct Sha256Case : KernelCase<Sha256State, Sha256LaneKernel, kKernel> {
  static constexpr const char* kApplet = "sha256sum";
  static constexpr std::size_t kBlock = 64;
  static Sha256State Start() { return Sha256State(); }
  static constexpr std::size_t kMostLanes = kSha256MostLanes;
  static bool Runs() { return Sha256LaneKernelRuns(kKernel); }
  static void Write(Sha256State* s, std::string_view data) {
    Sha256Write(kKernel, s, data.data(), data.size());
  }
  static std::string Sum(const Sha256State& s) {
    unsigned char digest[32];
    Sha256Sum(kKernel, s, digest);
    return HexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  }
  static void WriteLanes(Sha256State* const states[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) {
    Sha256WriteLanes(kKernel, states, data, lanes, blocks);
  }
};

template <Sha512LaneKernel kKernel>
struct Sha512Case : KernelCase<Sha512State, Sha512LaneKernel, kKernel> {
  static constexpr const char* kApplet = "sha512sum";
  static constexpr std::size_t kMostLanes = kSha512MostLanes;
  static constexpr std::size_t kBlock = 128;
  static Sha512State Start() { return Sha512Start(64, Sha512Kernel::kPortable); }
  static bool Runs() { return Sha512LaneKernelRuns(kKernel); }
  static void Write(Sha512State* s, std::string_view data) {
    Sha512Write(s, data.data(), data.size());
  }
  static std::string Sum(const Sha512State& s) {
    unsigned char digest[64];
    Sha512Sum(s, digest, 64);
    return HexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  }
  static void WriteLanes(Sha512State* const states[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) {
    Sha512WriteLanes(kKernel, states, data, lanes, blocks);
  }
};

template <Sha3LaneKernel kKernel>
struct Sha3Case : KernelCase<Sha3State, Sha3LaneKernel, kKernel> {
  static constexpr const char* kApplet = "sha3sum256";
  static constexpr std::size_t kMostLanes = kSha3MostLanes;
  static constexpr std::size_t kBlock = 136;
  static Sha3State Start() { return Sha3Start(32); }
  static bool Runs() { return Sha3LaneKernelRuns(kKernel); }
  static void Write(Sha3State* s, std::string_view data) { Sha3Write(s, data.data(), data.size()); }
  static std::string Sum(const Sha3State& s) {
    unsigned char digest[32];
    Sha3Sum(s, digest, 32);
    return HexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  }
  static void WriteLanes(Sha3State* const states[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) {
    Sha3WriteLanes(kKernel, states, data, lanes, blocks);
  }
};

template <typename Case>
class LaneKernels : public testing::Test {
 protected:
  void SetUp() override {
    if (!Case::Runs()) GTEST_SKIP() << "this processor cannot run the kernel";
  }
  // The reference: the hash library's digest (our own one-stream MD5 for MD5).
  static std::string Reference(std::string_view message) { return StrHash(Case::kApplet, message); }
  // Each message's whole blocks through its lane, as many from each, its tail written after.
  static std::vector<std::string> ThroughLanes(const std::vector<std::string>& messages) {
    std::size_t blocks = ~std::size_t{0};
    for (const std::string& m : messages) blocks = std::min(blocks, m.size() / Case::kBlock);
    std::vector<typename Case::State> states(messages.size(), Case::Start());
    std::vector<typename Case::State*> lanes;
    std::vector<const unsigned char*> data;
    for (std::size_t k = 0; k < messages.size(); ++k) {
      lanes.push_back(&states[k]);
      data.push_back(reinterpret_cast<const unsigned char*>(messages[k].data()));
    }
    Case::WriteLanes(lanes.data(), data.data(), messages.size(), blocks);
    std::vector<std::string> digests;
    for (std::size_t k = 0; k < messages.size(); ++k) {
      Case::Write(&states[k], std::string_view(messages[k]).substr(Case::kBlock * blocks));
      digests.push_back(Case::Sum(states[k]));
    }
    return digests;
  }
};

using Cases =
    testing::Types<Md5Case<Md5LaneKernel::kPortable>, Md5Case<Md5LaneKernel::kAvx512>,
                   Sha1Case<Sha1LaneKernel::kPortable>, Sha1Case<Sha1LaneKernel::kShaStreams>,
                   Sha256Case<Sha256LaneKernel::kPortable>,
                   Sha256Case<Sha256LaneKernel::kShaStreams>,
                   Sha512Case<Sha512LaneKernel::kPortable>, Sha512Case<Sha512LaneKernel::kAvx512>,
                   Sha3Case<Sha3LaneKernel::kPortable>, Sha3Case<Sha3LaneKernel::kAvx512>>;
class CaseNames {
 public:
  template <typename T>
  static std::string GetName(int i) {
    static const char* const kNames[] = {
        "Md5Portable",      "Md5Avx512",      "Sha1Portable", "Sha1ShaStreams", "Sha256Portable",
        "Sha256ShaStreams", "Sha512Portable", "Sha512Avx512", "Sha3Portable",   "Sha3Avx512"};
    return kNames[i];
  }
};
TYPED_TEST_SUITE(LaneKernels, Cases, CaseNames);

TYPED_TEST(LaneKernels, PublishedVectorsThroughEveryLane) {
  // Published messages (RFC 1321's two for MD5, FIPS 180's two-block one; for SHA-512 the library
  // gives the digest), four times over to fill a block or more, each in every lane of every lane
  // count, the other lanes carrying other bytes of the same length; and the one-stream writes on
  // their own.
  const struct {
    std::string message;
    const char* md5;
    const char* sha1;
    const char* sha256;
  } kVectors[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f", "761c457bf73b14d27e9e9265c46f4b4dda11f940",
       "db4bfcbd4da0cd85a60c3c37d3fbd8805c77f15fc6b1fdfe614ee0a7c8fdb4c0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732",
       "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  std::mt19937 rng(1);
  for (const auto& v : kVectors) {
    typename TypeParam::State s;
    TypeParam::Write(&s, v.message);
    const std::string_view applet = TypeParam::kApplet;
    EXPECT_EQ(TypeParam::Sum(s), applet == "md5sum"      ? v.md5
                                 : applet == "sha1sum"   ? v.sha1
                                 : applet == "sha256sum" ? v.sha256
                                                         : this->Reference(v.message));
    const std::string message = v.message + v.message + v.message + v.message;  // a whole block
    for (std::size_t lanes = 1; lanes <= TypeParam::kMostLanes; ++lanes) {
      for (std::size_t at = 0; at < lanes; ++at) {
        std::vector<std::string> messages;
        for (std::size_t k = 0; k < lanes; ++k)
          messages.push_back(k == at ? message : RandomBytes(rng, message.size()));
        const std::vector<std::string> digests = this->ThroughLanes(messages);
        for (std::size_t k = 0; k < lanes; ++k) {
          EXPECT_EQ(digests[k], this->Reference(messages[k])) << lanes << " lanes, lane " << k;
        }
      }
    }
  }
}

TYPED_TEST(LaneKernels, LanesOfUnequalLengthsEndingAndRefillingAtEveryOffset) {
  // As the list engine drives it: each lane holds a message of its own length (0 to several
  // blocks); each call takes as many blocks from every lane as the shortest has left, a lane at
  // its end finishes through the one-stream code and takes the next message. Every lane count,
  // every message's digest against the reference.
  std::mt19937 rng(7);
  for (std::size_t lanes = 1; lanes <= TypeParam::kMostLanes; ++lanes) {
    std::vector<std::string> queue;
    for (int m = 0; m < 40; ++m)
      queue.push_back(RandomBytes(rng, rng() % (11 * TypeParam::kBlock)));
    std::size_t next = 0, done = 0;
    struct Lane {
      const std::string* message = nullptr;
      std::size_t at = 0;
      typename TypeParam::State state;
    };
    std::array<Lane, kMd5MostLanes> all;
    const std::span<Lane> lane(all.data(), lanes);
    auto refill = [&](Lane& l) {
      l = Lane();
      if (next < queue.size()) l.message = &queue[next++];
    };
    for (Lane& l : lane) refill(l);
    for (;;) {
      std::vector<typename TypeParam::State*> states;
      std::vector<const unsigned char*> data;
      std::size_t blocks = ~std::size_t{0};
      for (Lane& l : lane) {
        if (l.message == nullptr) continue;
        states.push_back(&l.state);
        data.push_back(reinterpret_cast<const unsigned char*>(l.message->data()) + l.at);
        blocks = std::min(blocks, (l.message->size() - l.at) / TypeParam::kBlock);
      }
      if (states.empty()) break;
      blocks = std::min<std::size_t>(blocks, 1 + rng() % 3);
      TypeParam::WriteLanes(states.data(), data.data(), states.size(), blocks);
      for (Lane& l : lane) {
        if (l.message == nullptr) continue;
        l.at += TypeParam::kBlock * blocks;
        if (l.message->size() - l.at < TypeParam::kBlock) {
          TypeParam::Write(&l.state, std::string_view(*l.message).substr(l.at));
          EXPECT_EQ(TypeParam::Sum(l.state), this->Reference(*l.message))
              << lanes << " lanes, message of " << l.message->size() << " bytes";
          ++done;
          refill(l);
        }
      }
    }
    EXPECT_EQ(done, queue.size());
  }
}

TYPED_TEST(LaneKernels, NoBlocksChangeNothing) {
  typename TypeParam::State a;
  TypeParam::Write(&a, "x");
  typename TypeParam::State b = a;
  typename TypeParam::State* states[] = {&a};
  const unsigned char* data[] = {nullptr};
  TypeParam::WriteLanes(states, data, 1, 0);
  EXPECT_EQ(TypeParam::Sum(a), TypeParam::Sum(b));
}

TEST(LaneHasher, EveryAppletHasLanesUnlessTheyAreRefused) {
  for (const Applet& applet : kApplets) {
    EXPECT_NE(LaneHasher::New(applet, LaneUse::kAlways), nullptr) << applet.name;
    EXPECT_EQ(LaneHasher::New(applet, LaneUse::kNever), nullptr) << applet.name;
  }
}

TEST(LaneHasher, PiecesOfAnySizeInAnyLaneGiveTheOneStreamDigest) {
  // What a list engine may see of a file: whole pieces, short reads in the middle (after which a
  // lane holds part of a block), empty reads, flushes at any point, a second piece while the
  // first is held back, a lane restarted while the others go on. Every lane's digest is the
  // reference one, for every applet with lanes.
  for (const Applet& a : kApplets) {
    const std::string applet(a.name);
    SCOPED_TRACE(applet);
    std::unique_ptr<LaneHasher> lanes = LaneHasher::New(a, LaneUse::kAlways);
    ASSERT_NE(lanes, nullptr);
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
        EXPECT_EQ(HexText(lanes->Finish(k)), StrHash(applet, messages[k]))
            << "round " << round << ", lane " << k << ", " << messages[k].size() << " bytes";
      }
    }
  }
}

}  // namespace
}  // namespace digestbox
