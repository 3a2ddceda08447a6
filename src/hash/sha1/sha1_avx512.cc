// SHA-1's lane kernel: sixteen lanes, or eight at half width (AVX-512F, BW and VL).
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/x86/avx512_lanes.h"
#include "hash/x86/kernels.h"

namespace digestbox {
namespace {

// Sixteen states in the sixteen 32-bit lanes of AVX-512 registers, or eight in 256-bit ones:
// a to e of every state advance together, one vector instruction per scalar one. Each round
// function is one three-input logic instruction and each rotation one instruction, and a
// schedule word, rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]), is three. The rounds are unrolled
// whole and the sixteen message words kept as a ring, each replaced in place by the word
// sixteen rounds on, so that state, words and temporaries fit in the 32 registers.
#define SHA1_LANES __attribute__((target(DIGESTBOX_TARGET_AVX512_LANES)))
#define SHA1_LANES_INLINE SHA1_LANES __attribute__((always_inline)) inline
#define SHA1_LANES_INLINE_LAMBDA \
  __attribute__((target(DIGESTBOX_TARGET_AVX512_LANES), always_inline))

// The round functions as truth tables of (b, c, d): Ch = b ? c : d, Parity = b ^ c ^ d,
// Maj = at least two of b, c and d.
constexpr int kCh = 0xca, kParity = 0x96, kMaj = 0xe8;

constexpr std::uint32_t kK[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

// Word t (16 to 79) of the schedule in place of word t - 16, in the ring w of the last sixteen.
template <typename V>
SHA1_LANES_INLINE void Schedule(V w[16], int t) {
  V& x = w[t % 16];
  x = Rol<1>(Xor(Ternlog<kParity>(w[(t + 13) % 16], w[(t + 8) % 16], w[(t + 2) % 16]), x));
}

// One round, with the names of the registers turning instead of the values: the new a lands in
// e and b is rotated in place, and the caller names them a and c in the next round. Every
// addition waits two cycles on AMD EPYC, so the sum is grouped for the chain from a to the new
// a: e + K + W is ready long before, the round function (of the previous two a's) is added to
// it while a is still being made, and rol5(a) comes last, two instructions from a.
template <int kFunction, typename V>
SHA1_LANES_INLINE void Round(V a, V& b, V c, V d, V& e, V w, V k) {
  const V ekw = Held(Add(e, Add(w, k)));
  e = Add(Held(Add(ekw, Ternlog<kFunction>(b, c, d))), Rol<5>(a));
  b = Rol<30>(b);
}

// Twenty rounds from t, all with one round function and constant; five rounds bring the
// register names back where they started, so twenty do too.
template <typename L, int kFunction>
SHA1_LANES_INLINE void TwentyRounds(typename L::V v[5], typename L::V w[16], int t) {
  const typename L::V k = L::Set1(kK[t / 20]);
#pragma GCC unroll 20
  for (int i = 0; i < 20; ++i) {
    if (t + i >= 16) Schedule(w, t + i);
    Round<kFunction>(v[(5 - i % 5) % 5], v[(6 - i % 5) % 5], v[(7 - i % 5) % 5], v[(8 - i % 5) % 5],
                     v[(9 - i % 5) % 5], w[(t + i) % 16], k);
  }
}

// The whole call at the width of L. Each width is a function of its own, so that the registers
// of the one are allotted as if the other were not there.
template <typename L>
SHA1_LANES __attribute__((noinline)) void Compress(std::uint32_t* const h[],
                                                   const unsigned char* const data[],
                                                   std::size_t lanes, std::size_t blocks) {
  using V = typename L::V;
  DriveBigEndian<L, 5>(h, data, lanes, blocks, [](V v[5], V w[16]) SHA1_LANES_INLINE_LAMBDA {
    TwentyRounds<L, kCh>(v, w, 0);
    TwentyRounds<L, kParity>(v, w, 20);
    TwentyRounds<L, kMaj>(v, w, 40);
    TwentyRounds<L, kParity>(v, w, 60);
  });
}

}  // namespace

SHA1_LANES void Sha1CompressAvx512Lanes(std::uint32_t* const h[], const unsigned char* const data[],
                                        std::size_t lanes, std::size_t blocks) noexcept {
  if (lanes <= Lanes8::kLanes) {
    Compress<Lanes8>(h, data, lanes, blocks);
  } else {
    Compress<Lanes16>(h, data, lanes, blocks);
  }
}

}  // namespace digestbox
#endif
