// SHA-1's lane kernel for AVX2: eight lanes, for processors without the SHA extensions.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/x86/avx2_lanes.h"
#include "hash/x86/kernels.h"

namespace digestbox {
namespace {

using namespace avx2;

// Eight states in the eight 32-bit lanes of 256-bit registers, a to e of every state advancing
// together. AVX2 has no rotation and no three-input logic: a rotation is three instructions,
// Ch three, Parity two and Maj four, and a schedule word, rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^
// W[t-16]), six. The sixteen message words are a ring, each replaced in place by the word
// sixteen rounds on; what of it the sixteen registers cannot hold beside the state, the
// compiler keeps in memory.
#define SHA1_AVX2 __attribute__((target(DIGESTBOX_TARGET_AVX2_LANES)))
#define SHA1_AVX2_INLINE SHA1_AVX2 __attribute__((always_inline)) inline
#define SHA1_AVX2_INLINE_LAMBDA __attribute__((target(DIGESTBOX_TARGET_AVX2_LANES), always_inline))

enum class Function { kCh, kParity, kMaj };

constexpr std::uint32_t kK[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

// Ch = b ? c : d, Parity = b ^ c ^ d, Maj = at least two of b, c and d (its two terms share no
// bit, so they are added).
template <Function kFunction>
SHA1_AVX2_INLINE V RoundFunction(V b, V c, V d) {
  if constexpr (kFunction == Function::kCh) return Xor(d, And(b, Xor(c, d)));
  if constexpr (kFunction == Function::kParity) return Xor(Xor(b, c), d);
  if constexpr (kFunction == Function::kMaj) return Add(And(b, c), And(d, Xor(b, c)));
}

// Word t (16 to 79) of the schedule in place of word t - 16, in the ring w of the last sixteen.
SHA1_AVX2_INLINE void Schedule(V w[16], int t) {
  V& x = w[t % 16];
  x = Rol<1>(Xor(Xor(w[(t + 13) % 16], w[(t + 8) % 16]), Xor(w[(t + 2) % 16], x)));
}

// One round, with the names of the registers turning instead of the values: the new a lands in
// e and b is rotated in place. e + K + W is ready long before a, the round function (of the
// previous two a's) is added while a is made, and rol5(a) comes last.
template <Function kFunction>
SHA1_AVX2_INLINE void Round(V a, V& b, V c, V d, V& e, V w, V k) {
  const V ekw = Add(e, Add(w, k));
  e = Add(Add(ekw, RoundFunction<kFunction>(b, c, d)), Rol<5>(a));
  b = Rol<30>(b);
}

// Twenty rounds from t, all with one round function and constant; five rounds bring the
// register names back where they started, so twenty do too.
template <Function kFunction>
SHA1_AVX2_INLINE void TwentyRounds(V v[5], V w[16], int t) {
  const V k = Set1(kK[t / 20]);
#pragma GCC unroll 20
  for (int i = 0; i < 20; ++i) {
    if (t + i >= 16) Schedule(w, t + i);
    Round<kFunction>(v[(5 - i % 5) % 5], v[(6 - i % 5) % 5], v[(7 - i % 5) % 5], v[(8 - i % 5) % 5],
                     v[(9 - i % 5) % 5], w[(t + i) % 16], k);
  }
}

SHA1_AVX2 __attribute__((noinline)) void Compress(std::uint32_t* const h[],
                                                  const unsigned char* const data[],
                                                  std::size_t lanes, std::size_t blocks) {
  DriveBigEndian<5>(h, data, lanes, blocks, [](V v[5], V w[16]) SHA1_AVX2_INLINE_LAMBDA {
    TwentyRounds<Function::kCh>(v, w, 0);
    TwentyRounds<Function::kParity>(v, w, 20);
    TwentyRounds<Function::kMaj>(v, w, 40);
    TwentyRounds<Function::kParity>(v, w, 60);
  });
}

}  // namespace

SHA1_AVX2 void Sha1CompressAvx2Lanes(std::uint32_t* const h[], const unsigned char* const data[],
                                     std::size_t lanes, std::size_t blocks) noexcept {
  Compress(h, data, lanes, blocks);
}

}  // namespace digestbox
#endif
