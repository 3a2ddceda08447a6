// SHA-256's sixteen-lane kernel (AVX-512F and BW).
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/avx512_columns.h"
#include "hash/kernels.h"
#include "hash/sha256_constants.h"

namespace digestbox {
namespace {

using sha256::kK;

// Sixteen states in the sixteen 32-bit lanes of AVX-512 registers: a to h of every state
// advance together, one vector instruction per scalar one. Each Σ and σ is three rotations or
// shifts joined by one three-input logic instruction; Ch and Maj are one such instruction each.
// The rounds are unrolled whole and the sixteen message words kept as a ring, each replaced in
// place by the word sixteen rounds on, so that state, words and temporaries fit in the 32
// registers and the rounds read memory only for the constants.
#define SHA256_LANES __attribute__((target("avx512f,avx512bw")))
#define SHA256_LANES_INLINE SHA256_LANES __attribute__((always_inline)) inline
#define SHA256_LANES_INLINE_LAMBDA __attribute__((target("avx512f,avx512bw"), always_inline))

// (The masked forms, with every lane on, spare g++ 12 a false warning about the unmasked
// forms' undefined start value.)
template <int kCount>
SHA256_LANES_INLINE __m512i Ror(__m512i x) {
  return _mm512_maskz_ror_epi32(0xffff, x, kCount);
}

template <int kCount>
SHA256_LANES_INLINE __m512i Shr(__m512i x) {
  return _mm512_maskz_srli_epi32(0xffff, x, kCount);
}

SHA256_LANES_INLINE __m512i Add(__m512i x, __m512i y) { return _mm512_add_epi32(x, y); }

// Keeps the compiler from regrouping a sum (g++ 12 gathers the terms of a chain of additions
// into the order of its own, e last); costs no instruction.
SHA256_LANES_INLINE __m512i Held(__m512i x) {
  __asm__("" : "+v"(x));
  return x;
}

SHA256_LANES_INLINE __m512i Xor3(__m512i x, __m512i y, __m512i z) {
  return _mm512_ternarylogic_epi32(x, y, z, 0x96);
}

// Word t (16 to 63) of the schedule in place of word t - 16, in the ring w of the last sixteen.
SHA256_LANES_INLINE void Schedule(__m512i w[16], int t) {
  const __m512i w15 = w[(t + 1) % 16], w2 = w[(t + 14) % 16];
  const __m512i s0 = Xor3(Ror<7>(w15), Ror<18>(w15), Shr<3>(w15));
  const __m512i s1 = Xor3(Ror<17>(w2), Ror<19>(w2), Shr<10>(w2));
  w[t % 16] = Add(Add(w[t % 16], s0), Add(w[(t + 9) % 16], s1));
}

// One round, with the names of the registers turning instead of the values: the new e lands in
// d and the new a in h, and the caller names them e and a in the next round. Every addition
// waits two cycles on AMD EPYC, so the sums are grouped for the chain from e to the new e: what
// does not depend on e (d + h + K + W) is ready before e is, Ch (one instruction) is added to it
// while Σ1 (two) is computed, and Σ1 comes last. The new a is T1 + Σ0 + Maj with T1 taken back
// out of the new e, Σ0 (the longer) again added last.
SHA256_LANES_INLINE void Round(__m512i a, __m512i b, __m512i c, __m512i& d, __m512i e, __m512i f,
                               __m512i g, __m512i& h, __m512i w, __m512i k) {
  const __m512i dhkw = Held(Add(d, Add(h, Add(w, k))));
  const __m512i ch = _mm512_ternarylogic_epi32(e, f, g, 0xca);
  const __m512i s1 = Xor3(Ror<6>(e), Ror<11>(e), Ror<25>(e));
  const __m512i next_e = Add(Held(Add(dhkw, ch)), s1);
  const __m512i t1 = Held(_mm512_sub_epi32(next_e, d));
  const __m512i maj = _mm512_ternarylogic_epi32(a, b, c, 0xe8);
  h = Add(Held(Add(t1, maj)), Xor3(Ror<2>(a), Ror<13>(a), Ror<22>(a)));
  d = next_e;
}

// Eight rounds from t, the register names back where they started after them.
SHA256_LANES_INLINE void EightRounds(__m512i v[8], __m512i w[16], const std::uint32_t* k, int t) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    if (t + i >= 16) Schedule(w, t + i);
    Round(v[(8 - i) % 8], v[(9 - i) % 8], v[(10 - i) % 8], v[(11 - i) % 8], v[(12 - i) % 8],
          v[(13 - i) % 8], v[(14 - i) % 8], v[(15 - i) % 8], w[(t + i) % 16],
          _mm512_set1_epi32(static_cast<int>(k[t + i])));
  }
}

}  // namespace

SHA256_LANES void Sha256CompressSixteen(std::uint32_t* const h[], const unsigned char* const data[],
                                        std::size_t lanes, std::size_t blocks) noexcept {
  // The constants through a pointer the compiler cannot see through: each is then added
  // straight from memory, broadcast in the addition, where a constant it knew would go through
  // an integer register and a broadcast instruction of its own.
  const std::uint32_t* k = kK;
  __asm__("" : "+r"(k));
  DriveBigEndianSixteen<8>(h, data, lanes, blocks,
                           [k](__m512i v[8], __m512i w[16]) SHA256_LANES_INLINE_LAMBDA {
#pragma GCC unroll 8
                             for (int t = 0; t < 64; t += 8) EightRounds(v, w, k, t);
                           });
}

}  // namespace digestbox
#endif
