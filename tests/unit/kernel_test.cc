// Every kernel of every one of our algorithms, each on its own, whichever the table picks here:
// one stream at every length and split against the hash library, the published vectors and
// Monte Carlo chains, and each lane kernel lane by lane at every lane count. A kernel this
// processor cannot run is reported as skipped.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "hash/hasher.h"
#include "hash/md5/md5.h"
#include "hash/own_algorithm.h"
#include "hash/sha1/sha1.h"
#include "hash/sha256/sha256.h"
#include "hash/sha3/sha3.h"
#include "hash/sha512/sha512.h"

namespace digestbox {
namespace {

using Pieces = std::vector<std::string_view>;

std::string RandomBytes(std::mt19937& rng, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// One algorithm at one digest size through one kernel, as the tests drive it. `kStream` writes
// what a lane kernel leaves over: the kernel itself where it also does one stream.
template <HashAlgorithm A, Kernel K, std::size_t kDigestSize, int kLibraryAlgorithm>
struct Case {
  using Algo = A;
  using State = typename A::State;
  static constexpr Kernel kKernel = K;
  static constexpr std::size_t kSize = kDigestSize;
  static constexpr Kernel kStream =
      std::ranges::find(A::kStreamKernels, kKernel) != A::kStreamKernels.end() ? kKernel
                                                                               : Kernel::kPortable;
  static constexpr std::size_t kMostLanes = A::kMostLanes;

  static bool Runs() { return A::Runs(kKernel, ThisCpu()); }
  static std::string Name() {
    std::string name = gcry_md_algo_name(kLibraryAlgorithm);  // "SHA3-256"
    std::replace(name.begin(), name.end(), '-', '_');
    return name + "_" + std::string(KernelName(kKernel));
  }
  static State Start() { return A::Start(kDigestSize); }
  static std::size_t Block() { return A::BlockSize(Start()); }
  static void Write(State* s, std::string_view data) {
    A::Write(kStream, s, data.data(), data.size());
  }
  static std::string SumBytes(const State& s) {
    unsigned char digest[kDigestSize];
    A::Sum(kStream, s, digest, kDigestSize);
    return std::string(reinterpret_cast<const char*>(digest), kDigestSize);
  }
  static std::string Sum(const State& s) { return HexText(SumBytes(s)); }
  static void WriteLanes(State* const states[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) {
    A::WriteLanes(kKernel, states, data, lanes, blocks);
  }
  static std::string ReferenceBytes(std::string_view message) {
    InitHashLibrary();
    unsigned char digest[64];
    gcry_md_hash_buffer(kLibraryAlgorithm, digest, message.data(), message.size());
    return std::string(reinterpret_cast<const char*>(digest), kDigestSize);
  }
  static std::string Reference(std::string_view message) {
    return HexText(ReferenceBytes(message));
  }
};

template <typename C>
class Kernels : public testing::Test {
 protected:
  void SetUp() override {
    if (!C::Runs()) GTEST_SKIP() << "this processor cannot run the kernel";
  }
};

class CaseNames {
 public:
  template <typename C>
  static std::string GetName(int) {
    return C::Name();
  }
};

// A list of cases, for a typed test suite and for the checks that it names every kernel.
template <typename... Cs>
struct CaseList {
  using Types = testing::Types<Cs...>;

  // Whether the cases of algorithm A, between them, run each of `kernels` and no other.
  template <typename A>
  static constexpr bool RunJust(std::span<const Kernel> kernels) {
    const bool of_a[] = {std::is_same_v<typename Cs::Algo, A>...};
    const Kernel kernel[] = {Cs::kKernel...};
    for (std::size_t i = 0; i < sizeof...(Cs); ++i) {
      if (of_a[i] && std::ranges::find(kernels, kernel[i]) == kernels.end()) return false;
    }
    for (const Kernel k : kernels) {
      bool cased = false;
      for (std::size_t i = 0; i < sizeof...(Cs); ++i) cased = cased || (of_a[i] && kernel[i] == k);
      if (!cased) return false;
    }
    return true;
  }
};

// Every one-stream kernel: MD5's, SHA-1's and SHA-256's portable and SHA-extension kernels,
// SHA-384 and SHA-512's portable and vector-schedule ones, SHA-3's at each of its four sizes.
using StreamCaseList = CaseList<Case<Md5, Kernel::kPortable, 16, GCRY_MD_MD5>,
                                Case<Sha1, Kernel::kPortable, 20, GCRY_MD_SHA1>,
                                Case<Sha1, Kernel::kShaStreams, 20, GCRY_MD_SHA1>,
                                Case<Sha256, Kernel::kPortable, 32, GCRY_MD_SHA256>,
                                Case<Sha256, Kernel::kShaStreams, 32, GCRY_MD_SHA256>,
                                Case<Sha512, Kernel::kPortable, 48, GCRY_MD_SHA384>,
                                Case<Sha512, Kernel::kPortable, 64, GCRY_MD_SHA512>,
                                Case<Sha512, Kernel::kAvx512Schedule, 48, GCRY_MD_SHA384>,
                                Case<Sha512, Kernel::kAvx512Schedule, 64, GCRY_MD_SHA512>,
                                Case<Sha3, Kernel::kPortable, 28, GCRY_MD_SHA3_224>,
                                Case<Sha3, Kernel::kPortable, 32, GCRY_MD_SHA3_256>,
                                Case<Sha3, Kernel::kPortable, 48, GCRY_MD_SHA3_384>,
                                Case<Sha3, Kernel::kPortable, 64, GCRY_MD_SHA3_512>>;
// A kernel added to an algorithm's list and not here, or a case of a kernel the algorithm does
// not list (which would run the portable one in its place), stops the build.
static_assert(StreamCaseList::RunJust<Md5>(Md5::kStreamKernels));
static_assert(StreamCaseList::RunJust<Sha1>(Sha1::kStreamKernels));
static_assert(StreamCaseList::RunJust<Sha256>(Sha256::kStreamKernels));
static_assert(StreamCaseList::RunJust<Sha512>(Sha512::kStreamKernels));
static_assert(StreamCaseList::RunJust<Sha3>(Sha3::kStreamKernels));
using StreamCases = StreamCaseList::Types;

template <typename C>
class StreamKernels : public Kernels<C> {};
TYPED_TEST_SUITE(StreamKernels, StreamCases, CaseNames);

TYPED_TEST(StreamKernels, EveryLengthAndSplitAgreesWithTheLibrary) {
  // Every place the padding and the length can fall over ten blocks and more, the runs of
  // whole blocks and the blocks after them (SHA-512's vector kernel takes four at a time);
  // written whole, in random pieces (empty ones, ones inside a block, and ones long enough that
  // a run of several blocks starts after a part-filled block, at any address), and at the
  // longest byte by byte. Each piece comes after an empty write, as a read at the end gives one.
  using C = TypeParam;
  const std::size_t longest = 10 * C::Block() + 1 + (C::Block() == 64 ? 8192 : 0);
  auto own = [](const Pieces& pieces) {
    typename C::State s = C::Start();
    for (std::string_view piece : pieces) {
      C::Write(&s, {});
      C::Write(&s, piece);
    }
    return C::Sum(s);
  };
  std::mt19937 rng(1321);
  auto cut = [](std::string_view data, auto next_size) {
    Pieces pieces;
    while (!data.empty()) {
      const std::size_t n = std::min<std::size_t>(next_size(), data.size());
      pieces.push_back(data.substr(0, n));
      data.remove_prefix(n);
    }
    return pieces;
  };
  auto random_size = [&]() -> std::size_t {
    switch (rng() % 3) {
      case 0:
        return rng() % 131;
      case 1:
        return rng() % 300;
      default:
        return rng() % 1400;
    }
  };
  std::string data;
  for (std::size_t len = 0; len <= longest; ++len) {
    const std::string expected = C::Reference(data);
    ASSERT_EQ(own({data}), expected) << "length " << len;
    ASSERT_EQ(own(cut(data, random_size)), expected) << "length " << len;
    if (len < longest) data.push_back(static_cast<char>(rng()));
  }
  EXPECT_EQ(own(cut(data, [] { return std::size_t{1}; })), C::Reference(data));
}

TYPED_TEST(StreamKernels, PublishedVectors) {
  // RFC 1321's and FIPS 180's examples where they are published for the size (SHA-384 and
  // SHA-512's one block, the 896-bit message of two blocks and a million "a"); the library's
  // digest for the rest (SHA-3 among them). Written whole and in the file road's 8192-byte
  // pieces.
  const std::string million(1000000, 'a');
  const struct {
    std::string message;
    const char* md5;
    const char* sha1;
    const char* sha256;
    const char* sha384;
    const char* sha512;
  } kVectors[] = {
      // clang-format off
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr, nullptr, nullptr, nullptr},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr, nullptr, nullptr,
       nullptr},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f", "761c457bf73b14d27e9e9265c46f4b4dda11f940",
       "db4bfcbd4da0cd85a60c3c37d3fbd8805c77f15fc6b1fdfe614ee0a7c8fdb4c0", nullptr, nullptr},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732",
       "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e", nullptr, nullptr},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", nullptr, nullptr},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu", nullptr, nullptr, nullptr,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
      {million, nullptr, nullptr, nullptr,
       "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985",
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
      // clang-format on
  };
  using C = TypeParam;
  using A = typename C::Algo;
  for (const auto& v : kVectors) {
    const char* published = std::is_same_v<A, Md5>      ? v.md5
                            : std::is_same_v<A, Sha1>   ? v.sha1
                            : std::is_same_v<A, Sha256> ? v.sha256
                            : std::is_same_v<A, Sha512> ? (C::kSize == 48 ? v.sha384 : v.sha512)
                                                        : nullptr;
    const std::string want = published != nullptr ? published : C::Reference(v.message);
    std::string shown = v.message.substr(0, 80);
    shown.insert(shown.begin(), '"');
    shown.push_back('"');
    SCOPED_TRACE(shown);
    typename C::State whole = C::Start();
    C::Write(&whole, v.message);
    EXPECT_EQ(C::Sum(whole), want);
    typename C::State pieces = C::Start();
    for (std::size_t at = 0; at < v.message.size(); at += 8192)
      C::Write(&pieces, std::string_view(v.message).substr(at, 8192));
    EXPECT_EQ(C::Sum(pieces), want);
  }
}

// A Monte Carlo chain in the form of the published validation tests: from the seed, each
// message is the three digests before it (repeated `copies` times), 1000 to a checkpoint; the
// digests at its 10 checkpoints.
template <typename Hash>
std::vector<std::string> Chain(const std::string& seed, int copies, Hash hash) {
  std::vector<std::string> checkpoints;
  std::string last = seed;
  for (int checkpoint = 0; checkpoint < 10; ++checkpoint) {
    std::string md[3] = {last, last, last};
    for (int i = 0; i < 1000; ++i) {
      std::string message;
      for (int c = 0; c < copies; ++c) message += md[0] + md[1] + md[2];
      md[0] = std::move(md[1]);
      md[1] = std::move(md[2]);
      md[2] = hash(message);
    }
    last = md[2];
    checkpoints.push_back(last);
  }
  return checkpoints;
}

TYPED_TEST(StreamKernels, MonteCarloChainsAgreeWithTheLibrary) {
  // Digests fed back as messages ten thousand times, the library's chain as the reference; 8
  // copies make messages of several blocks (SHA-512's vector kernel takes runs of four).
  using C = TypeParam;
  std::mt19937 rng(202);
  for (const int copies : {1, 8}) {
    const std::string seed = RandomBytes(rng, C::kSize);
    const std::vector<std::string> own = Chain(seed, copies, [](std::string_view m) {
      typename C::State s = C::Start();
      C::Write(&s, m);
      return C::SumBytes(s);
    });
    const std::vector<std::string> library =
        Chain(seed, copies, [](std::string_view m) { return C::ReferenceBytes(m); });
    for (std::size_t checkpoint = 0; checkpoint < own.size(); ++checkpoint) {
      ASSERT_EQ(HexText(own[checkpoint]), HexText(library[checkpoint]))
          << copies << " copies, checkpoint " << checkpoint;
    }
  }
}

// Every lane kernel; SHA-3's at SHA3-256's rate (the rates differ only in how many words a
// block fills, which the one-stream cases cover).
using LaneCaseList = CaseList<Case<Md5, Kernel::kPortable, 16, GCRY_MD_MD5>,
                              Case<Md5, Kernel::kAvx2Lanes, 16, GCRY_MD_MD5>,
                              Case<Md5, Kernel::kAvx512Lanes, 16, GCRY_MD_MD5>,
                              Case<Sha1, Kernel::kPortable, 20, GCRY_MD_SHA1>,
                              Case<Sha1, Kernel::kShaStreams, 20, GCRY_MD_SHA1>,
                              Case<Sha1, Kernel::kAvx512Lanes, 20, GCRY_MD_SHA1>,
                              Case<Sha1, Kernel::kAvx2Lanes, 20, GCRY_MD_SHA1>,
                              Case<Sha256, Kernel::kPortable, 32, GCRY_MD_SHA256>,
                              Case<Sha256, Kernel::kShaStreams, 32, GCRY_MD_SHA256>,
                              Case<Sha256, Kernel::kAvx512Lanes, 32, GCRY_MD_SHA256>,
                              Case<Sha256, Kernel::kAvx2Lanes, 32, GCRY_MD_SHA256>,
                              Case<Sha512, Kernel::kPortable, 64, GCRY_MD_SHA512>,
                              Case<Sha512, Kernel::kAvx2Lanes, 64, GCRY_MD_SHA512>,
                              Case<Sha512, Kernel::kAvx512Lanes, 64, GCRY_MD_SHA512>,
                              Case<Sha3, Kernel::kPortable, 32, GCRY_MD_SHA3_256>,
                              Case<Sha3, Kernel::kAvx2Lanes, 28, GCRY_MD_SHA3_224>,
                              Case<Sha3, Kernel::kAvx2Lanes, 32, GCRY_MD_SHA3_256>,
                              Case<Sha3, Kernel::kAvx2Lanes, 64, GCRY_MD_SHA3_512>,
                              Case<Sha3, Kernel::kAvx512Lanes, 28, GCRY_MD_SHA3_224>,
                              Case<Sha3, Kernel::kAvx512Lanes, 32, GCRY_MD_SHA3_256>,
                              Case<Sha3, Kernel::kAvx512Lanes, 64, GCRY_MD_SHA3_512>>;
static_assert(LaneCaseList::RunJust<Md5>(Md5::kLaneKernels));
static_assert(LaneCaseList::RunJust<Sha1>(Sha1::kLaneKernels));
static_assert(LaneCaseList::RunJust<Sha256>(Sha256::kLaneKernels));
static_assert(LaneCaseList::RunJust<Sha512>(Sha512::kLaneKernels));
static_assert(LaneCaseList::RunJust<Sha3>(Sha3::kLaneKernels));
using LaneCases = LaneCaseList::Types;

template <typename C>
class LaneKernels : public Kernels<C> {
 protected:
  // Each message's whole blocks through its lane, as many from each, its tail written after.
  static std::vector<std::string> ThroughLanes(const std::vector<std::string>& messages) {
    std::size_t blocks = ~std::size_t{0};
    for (const std::string& m : messages) blocks = std::min(blocks, m.size() / C::Block());
    std::vector<typename C::State> states(messages.size(), C::Start());
    std::vector<typename C::State*> lanes;
    std::vector<const unsigned char*> data;
    for (std::size_t k = 0; k < messages.size(); ++k) {
      lanes.push_back(&states[k]);
      data.push_back(reinterpret_cast<const unsigned char*>(messages[k].data()));
    }
    C::WriteLanes(lanes.data(), data.data(), messages.size(), blocks);
    std::vector<std::string> digests;
    for (std::size_t k = 0; k < messages.size(); ++k) {
      C::Write(&states[k], std::string_view(messages[k]).substr(C::Block() * blocks));
      digests.push_back(C::Sum(states[k]));
    }
    return digests;
  }
};
TYPED_TEST_SUITE(LaneKernels, LaneCases, CaseNames);

TYPED_TEST(LaneKernels, EachLaneOfEveryLaneCountAgreesWithTheLibrary) {
  // One message of a few blocks (at an odd address) in every lane of every lane count, the
  // other lanes carrying other bytes of the same length, so that a lane mixed up with another,
  // a lane left out or one stored from the lanes past the count shows.
  using C = TypeParam;
  std::mt19937 rng(1);
  for (std::size_t length : {C::Block(), 3 * C::Block() + 5}) {
    const std::string message = RandomBytes(rng, length);
    for (std::size_t lanes = 1; lanes <= C::kMostLanes; ++lanes) {
      for (std::size_t at = 0; at < lanes; ++at) {
        std::vector<std::string> messages;
        for (std::size_t k = 0; k < lanes; ++k)
          messages.push_back(k == at ? message : RandomBytes(rng, message.size()));
        const std::vector<std::string> digests = this->ThroughLanes(messages);
        for (std::size_t k = 0; k < lanes; ++k) {
          ASSERT_EQ(digests[k], C::Reference(messages[k]))
              << lanes << " lanes, lane " << k << ", " << length << " bytes";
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
  using C = TypeParam;
  std::mt19937 rng(7);
  for (std::size_t lanes = 1; lanes <= C::kMostLanes; ++lanes) {
    std::vector<std::string> queue;
    for (int m = 0; m < 40; ++m) queue.push_back(RandomBytes(rng, rng() % (11 * C::Block())));
    std::size_t next = 0, done = 0;
    struct Lane {
      const std::string* message = nullptr;
      std::size_t at = 0;
      typename C::State state = C::Start();
    };
    std::array<Lane, C::kMostLanes> all;
    const std::span<Lane> lane(all.data(), lanes);
    auto refill = [&](Lane& l) {
      l = Lane();
      if (next < queue.size()) l.message = &queue[next++];
    };
    for (Lane& l : lane) refill(l);
    for (;;) {
      std::vector<typename C::State*> states;
      std::vector<const unsigned char*> data;
      std::size_t blocks = ~std::size_t{0};
      for (Lane& l : lane) {
        if (l.message == nullptr) continue;
        states.push_back(&l.state);
        data.push_back(reinterpret_cast<const unsigned char*>(l.message->data()) + l.at);
        blocks = std::min(blocks, (l.message->size() - l.at) / C::Block());
      }
      if (states.empty()) break;
      blocks = std::min<std::size_t>(blocks, 1 + rng() % 3);
      C::WriteLanes(states.data(), data.data(), states.size(), blocks);
      for (Lane& l : lane) {
        if (l.message == nullptr) continue;
        l.at += C::Block() * blocks;
        if (l.message->size() - l.at < C::Block()) {
          C::Write(&l.state, std::string_view(*l.message).substr(l.at));
          EXPECT_EQ(C::Sum(l.state), C::Reference(*l.message))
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
  using C = TypeParam;
  typename C::State a = C::Start();
  C::Write(&a, "x");
  const typename C::State b = a;
  typename C::State* states[] = {&a};
  const unsigned char* data[] = {nullptr};
  C::WriteLanes(states, data, 1, 0);
  EXPECT_EQ(C::Sum(a), C::Sum(b));
}

}  // namespace
}  // namespace digestbox
