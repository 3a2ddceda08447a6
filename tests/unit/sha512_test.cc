#include "hash/sha512/sha512.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hash/hasher.h"

namespace digestbox {
namespace {

// Every kernel is checked on its own, whichever the hasher picks here; one this processor
// cannot run is reported as skipped. Every length and split against the library is in
// kernel_test.cc, beside the other algorithms.
class Sha512Kernels : public testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    if (!Sha512::Runs(GetParam(), ThisCpu()))
      GTEST_SKIP() << "this processor cannot run the kernel";
    InitHashLibrary();
  }

  // The digest of `data` written in pieces of the sizes `next` gives (0: the rest).
  template <typename Pieces>
  std::string OwnBytes(std::size_t digest_size, std::string_view data, Pieces next) const {
    Sha512State s = Sha512::Start(digest_size);
    while (!data.empty()) {
      Sha512::Write(GetParam(), &s, nullptr, 0);  // an empty piece, as a read at the end gives one
      std::size_t n = next();
      if (n == 0 || n > data.size()) n = data.size();
      Sha512::Write(GetParam(), &s, data.data(), n);
      data.remove_prefix(n);
    }
    unsigned char digest[64];
    Sha512::Sum(GetParam(), s, digest, digest_size);
    return std::string(reinterpret_cast<const char*>(digest), digest_size);
  }
  template <typename Pieces>
  std::string Own(std::size_t digest_size, std::string_view data, Pieces next) const {
    return HexText(OwnBytes(digest_size, data, next));
  }
  std::string Own(std::size_t digest_size, std::string_view data) const {
    return Own(digest_size, data, [] { return std::size_t{0}; });
  }
};

std::string LibraryBytes(std::size_t digest_size, std::string_view data) {
  unsigned char digest[64];
  gcry_md_hash_buffer(digest_size == 48 ? GCRY_MD_SHA384 : GCRY_MD_SHA512, digest, data.data(),
                      data.size());
  return std::string(reinterpret_cast<const char*>(digest), digest_size);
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

TEST_P(Sha512Kernels, PublishedVectors) {
  // FIPS 180-4 examples: one block, two blocks (the 896-bit message), and a million "a",
  // written whole and in the file road's 8192-byte pieces.
  const std::string two_blocks =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
      "nopqrsmnopqrstnopqrstu";
  const std::string million(1000000, 'a');
  struct {
    std::size_t size;
    std::string_view in;
    const char* out;
  } const kCases[] = {
      // clang-format off
      {64, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {64, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {64, two_blocks,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
      {64, million,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
      {48, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {48, two_blocks,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {48, million,
       "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
      // clang-format on
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, input of " << c.in.size());
    EXPECT_EQ(Own(c.size, c.in), c.out);
    EXPECT_EQ(Own(c.size, c.in, [] { return std::size_t{8192}; }), c.out);
  }
}

// Monte Carlo chains, the library's as the oracle; 8 copies make longer messages, which pass
// through the runs of four blocks too.
TEST_P(Sha512Kernels, MonteCarloChainsAgreeWithTheLibrary) {
  std::mt19937 rng(202);
  for (std::size_t size : {std::size_t{48}, std::size_t{64}}) {
    for (int copies : {1, 8}) {
      std::string seed;
      for (std::size_t i = 0; i < size; ++i) seed.push_back(static_cast<char>(rng()));
      const std::vector<std::string> own = Chain(seed, copies, [&](std::string_view m) {
        return OwnBytes(size, m, [] { return std::size_t{0}; });
      });
      const std::vector<std::string> library =
          Chain(seed, copies, [&](std::string_view m) { return LibraryBytes(size, m); });
      for (std::size_t checkpoint = 0; checkpoint < own.size(); ++checkpoint) {
        ASSERT_EQ(HexText(own[checkpoint]), HexText(library[checkpoint]))
            << size << " bytes, " << copies << " copies, checkpoint " << checkpoint;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, Sha512Kernels, testing::ValuesIn(Sha512::kStreamKernels),
                         [](const testing::TestParamInfo<Kernel>& info) {
                           return std::string(KernelName(info.param));
                         });

}  // namespace
}  // namespace digestbox
