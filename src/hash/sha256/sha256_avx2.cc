// SHA-256's lane kernel for AVX2: eight lanes, for processors without the SHA extensions.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/sha256/sha256_constants.h"
#include "hash/x86/avx2_lanes.h"
#include "hash/x86/kernels.h"

namespace digestbox {
namespace {

using namespace avx2;
using sha256::kK;

// Eight states in the eight 32-bit lanes of 256-bit registers, a to h of every state advancing
// together. AVX2 has no rotation and no three-input logic: a Σ is six shifts and five XORs,
// Ch three instructions, and Maj two, reusing the a ^ b of the round before as its b ^ c.
// The schedule of a block is made first and kept in memory with the constants added, so
// that each round reads its W + K with one load folded into the addition and the sixteen
// registers are left to the state and the round's temporaries.
#define SHA256_AVX2 __attribute__((target(DIGESTBOX_TARGET_AVX2_LANES)))
#define SHA256_AVX2_INLINE SHA256_AVX2 __attribute__((always_inline)) inline
#define SHA256_AVX2_INLINE_LAMBDA \
  __attribute__((target(DIGESTBOX_TARGET_AVX2_LANES), always_inline))

// Rotations right by r1, r2 and r3 of x, XORed: one shift each way per rotation.
template <int kR1, int kR2, int kR3>
SHA256_AVX2_INLINE V Sigma(V x) {
  const V right = Xor(Xor(Shr<kR1>(x), Shr<kR2>(x)), Shr<kR3>(x));
  const V left = Xor(Xor(Shl<32 - kR1>(x), Shl<32 - kR2>(x)), Shl<32 - kR3>(x));
  return Xor(right, left);
}

// σ0 and σ1: two rotations and a shift.
template <int kR1, int kR2, int kShift>
SHA256_AVX2_INLINE V SmallSigma(V x) {
  const V right = Xor(Xor(Shr<kR1>(x), Shr<kR2>(x)), Shr<kShift>(x));
  return Xor(right, Xor(Shl<32 - kR1>(x), Shl<32 - kR2>(x)));
}

// The block's 64 schedule words with their constants added, word t of every lane in wk[t].
SHA256_AVX2_INLINE void Schedule(V w[16], std::uint32_t wk[64][8]) {
  for (int t = 0; t < 16; ++t) Store(wk[t], Add(w[t], Set1(kK[t])));
#pragma GCC unroll 48
  for (int t = 16; t < 64; ++t) {
    const V w15 = w[(t + 1) % 16], w2 = w[(t + 14) % 16];
    const V next = Add(Add(w[t % 16], SmallSigma<7, 18, 3>(w15)),
                       Add(w[(t + 9) % 16], SmallSigma<17, 19, 10>(w2)));
    w[t % 16] = next;
    Store(wk[t], Add(next, Set1(kK[t])));
  }
}

// One round, with the names of the registers turning instead of the values: the new e lands
// in d and the new a in h. `ab` is a ^ b of this round, kept for the next one's Maj.
SHA256_AVX2_INLINE void Round(V a, V b, V& ab, V& d, V e, V f, V g, V& h, const std::uint32_t* wk) {
  const V ch = Xor(g, And(e, Xor(f, g)));
  const V t1 = Add(Add(h, Load(wk)), Add(ch, Sigma<6, 11, 25>(e)));
  const V bc = ab;  // the last round's a ^ b is this round's b ^ c
  ab = Xor(a, b);
  const V maj = Xor(b, And(ab, bc));
  d = Add(d, t1);
  h = Add(t1, Add(Sigma<2, 13, 22>(a), maj));
}

SHA256_AVX2 __attribute__((noinline)) void Compress(std::uint32_t* const h[],
                                                    const unsigned char* const data[],
                                                    std::size_t lanes, std::size_t blocks) {
  DriveBigEndian<8>(h, data, lanes, blocks, [](V v[8], V w[16]) SHA256_AVX2_INLINE_LAMBDA {
    alignas(32) std::uint32_t wk[64][8];
    Schedule(w, wk);
    V ab = Xor(v[1], v[2]);  // b ^ c of the first round
#pragma GCC unroll 64
    for (int t = 0; t < 64; ++t) {
      const int i = t % 8;
      Round(v[(8 - i) % 8], v[(9 - i) % 8], ab, v[(11 - i) % 8], v[(12 - i) % 8], v[(13 - i) % 8],
            v[(14 - i) % 8], v[(15 - i) % 8], wk[t]);
    }
  });
}

}  // namespace

SHA256_AVX2 void Sha256CompressAvx2Lanes(std::uint32_t* const h[],
                                         const unsigned char* const data[], std::size_t lanes,
                                         std::size_t blocks) noexcept {
  Compress(h, data, lanes, blocks);
}

}  // namespace digestbox
#endif
