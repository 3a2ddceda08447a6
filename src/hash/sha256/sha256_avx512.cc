// SHA-256's lane kernel: sixteen lanes, or eight at half width (AVX-512F, BW and VL).
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/sha256/sha256_constants.h"
#include "hash/x86/avx512_lanes.h"
#include "hash/x86/kernels.h"

namespace digestbox {
namespace {

using sha256::kK;

// Sixteen states in the sixteen 32-bit lanes of AVX-512 registers, or eight in 256-bit ones:
// a to h of every state advance together, one vector instruction per scalar one. Each Σ and σ
// is three rotations or shifts joined by one three-input logic instruction; Ch and Maj are one
// such instruction each. The rounds are unrolled whole and the sixteen message words kept as a
// ring, each replaced in place by the word sixteen rounds on, so that state, words and
// temporaries fit in the 32 registers and the rounds read memory only for the constants.
#define SHA256_LANES __attribute__((target(DIGESTBOX_TARGET_AVX512_LANES)))
#define SHA256_LANES_INLINE SHA256_LANES __attribute__((always_inline)) inline
#define SHA256_LANES_INLINE_LAMBDA \
  __attribute__((target(DIGESTBOX_TARGET_AVX512_LANES), always_inline))

template <typename V>
SHA256_LANES_INLINE V Xor3(V x, V y, V z) {
  return Ternlog<0x96>(x, y, z);
}

// Word t (16 to 63) of the schedule in place of word t - 16, in the ring w of the last sixteen.
template <typename V>
SHA256_LANES_INLINE void Schedule(V w[16], int t) {
  const V w15 = w[(t + 1) % 16], w2 = w[(t + 14) % 16];
  const V s0 = Xor3(Ror<7>(w15), Ror<18>(w15), Shr<3>(w15));
  const V s1 = Xor3(Ror<17>(w2), Ror<19>(w2), Shr<10>(w2));
  w[t % 16] = Add(Add(w[t % 16], s0), Add(w[(t + 9) % 16], s1));
}

// One round, with the names of the registers turning instead of the values: the new e lands in
// d and the new a in h, and the caller names them e and a in the next round. Every addition
// waits two cycles on AMD EPYC, so the sums are grouped for the chain from e to the new e: what
// does not depend on e (d + h + K + W) is ready before e is, Ch (one instruction) is added to it
// while Σ1 (two) is computed, and Σ1 comes last. The new a is T1 + Σ0 + Maj with T1 taken back
// out of the new e, Σ0 (the longer) again added last.
template <typename V>
SHA256_LANES_INLINE void Round(V a, V b, V c, V& d, V e, V f, V g, V& h, V w, V k) {
  const V dhkw = Held(Add(d, Add(h, Add(w, k))));
  const V ch = Ternlog<0xca>(e, f, g);
  const V s1 = Xor3(Ror<6>(e), Ror<11>(e), Ror<25>(e));
  const V next_e = Add(Held(Add(dhkw, ch)), s1);
  const V t1 = Held(Sub(next_e, d));
  const V maj = Ternlog<0xe8>(a, b, c);
  h = Add(Held(Add(t1, maj)), Xor3(Ror<2>(a), Ror<13>(a), Ror<22>(a)));
  d = next_e;
}

// Eight rounds from t, the register names back where they started after them.
template <typename L>
SHA256_LANES_INLINE void EightRounds(typename L::V v[8], typename L::V w[16],
                                     const std::uint32_t* k, int t) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    if (t + i >= 16) Schedule(w, t + i);
    Round(v[(8 - i) % 8], v[(9 - i) % 8], v[(10 - i) % 8], v[(11 - i) % 8], v[(12 - i) % 8],
          v[(13 - i) % 8], v[(14 - i) % 8], v[(15 - i) % 8], w[(t + i) % 16], L::Set1(k[t + i]));
  }
}

// The whole call at the width of L. Each width is a function of its own, so that the registers
// of the one are allotted as if the other were not there.
template <typename L>
SHA256_LANES __attribute__((noinline)) void Compress(std::uint32_t* const h[],
                                                     const unsigned char* const data[],
                                                     std::size_t lanes, std::size_t blocks) {
  // The constants through a pointer the compiler cannot see through: each is then added
  // straight from memory, broadcast in the addition, where a constant it knew would go through
  // an integer register and a broadcast instruction of its own.
  const std::uint32_t* k = kK;
  __asm__("" : "+r"(k));
  using V = typename L::V;
  DriveBigEndian<L, 8>(h, data, lanes, blocks, [k](V v[8], V w[16]) SHA256_LANES_INLINE_LAMBDA {
#pragma GCC unroll 8
    for (int t = 0; t < 64; t += 8) EightRounds<L>(v, w, k, t);
  });
}

}  // namespace

SHA256_LANES void Sha256CompressAvx512Lanes(std::uint32_t* const h[],
                                            const unsigned char* const data[], std::size_t lanes,
                                            std::size_t blocks) noexcept {
  if (lanes <= Lanes8::kLanes) {
    Compress<Lanes8>(h, data, lanes, blocks);
  } else {
    Compress<Lanes16>(h, data, lanes, blocks);
  }
}

}  // namespace digestbox
#endif
