// SHA-1's sixteen-lane kernel (AVX-512F and BW).
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/avx512_columns.h"
#include "hash/kernels.h"

namespace digestbox {
namespace {

// Sixteen states in the sixteen 32-bit lanes of AVX-512 registers: a to e of every state
// advance together, one vector instruction per scalar one. Each round function is one
// three-input logic instruction and each rotation one instruction, and a schedule word,
// rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]), is three. The rounds are unrolled whole and the
// sixteen message words kept as a ring, each replaced in place by the word sixteen rounds on,
// so that state, words and temporaries fit in the 32 registers.
#define SHA1_LANES __attribute__((target("avx512f,avx512bw")))
#define SHA1_LANES_INLINE SHA1_LANES __attribute__((always_inline)) inline
#define SHA1_LANES_INLINE_LAMBDA __attribute__((target("avx512f,avx512bw"), always_inline))

// The round functions as truth tables of (b, c, d): Ch = b ? c : d, Parity = b ^ c ^ d,
// Maj = at least two of b, c and d.
constexpr int kCh = 0xca, kParity = 0x96, kMaj = 0xe8;

constexpr std::uint32_t kK[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

// (The masked form, with every lane on, spares g++ 12 a false warning about the unmasked
// form's undefined start value.)
template <int kCount>
SHA1_LANES_INLINE __m512i Rol(__m512i x) {
  return _mm512_maskz_rol_epi32(0xffff, x, kCount);
}

SHA1_LANES_INLINE __m512i Add(__m512i x, __m512i y) { return _mm512_add_epi32(x, y); }

// Keeps the compiler from regrouping a sum (g++ 12 gathers the terms of a chain of additions
// into the order of its own, the constant last); costs no instruction.
SHA1_LANES_INLINE __m512i Held(__m512i x) {
  __asm__("" : "+v"(x));
  return x;
}

// Word t (16 to 79) of the schedule in place of word t - 16, in the ring w of the last sixteen.
SHA1_LANES_INLINE void Schedule(__m512i w[16], int t) {
  __m512i& x = w[t % 16];
  x = Rol<1>(_mm512_xor_si512(
      _mm512_ternarylogic_epi32(w[(t + 13) % 16], w[(t + 8) % 16], w[(t + 2) % 16], kParity), x));
}

// One round, with the names of the registers turning instead of the values: the new a lands in
// e and b is rotated in place, and the caller names them a and c in the next round. Every
// addition waits two cycles on AMD EPYC, so the sum is grouped for the chain from a to the new
// a: e + K + W is ready long before, the round function (of the previous two a's) is added to
// it while a is still being made, and rol5(a) comes last, two instructions from a.
template <int kFunction>
SHA1_LANES_INLINE void Round(__m512i a, __m512i& b, __m512i c, __m512i d, __m512i& e, __m512i w,
                             __m512i k) {
  const __m512i ekw = Held(Add(e, Add(w, k)));
  e = Add(Held(Add(ekw, _mm512_ternarylogic_epi32(b, c, d, kFunction))), Rol<5>(a));
  b = Rol<30>(b);
}

// Twenty rounds from t, all with one round function and constant; five rounds bring the
// register names back where they started, so twenty do too.
template <int kFunction>
SHA1_LANES_INLINE void TwentyRounds(__m512i v[5], __m512i w[16], int t) {
  const __m512i k = _mm512_set1_epi32(static_cast<int>(kK[t / 20]));
#pragma GCC unroll 20
  for (int i = 0; i < 20; ++i) {
    if (t + i >= 16) Schedule(w, t + i);
    Round<kFunction>(v[(5 - i % 5) % 5], v[(6 - i % 5) % 5], v[(7 - i % 5) % 5], v[(8 - i % 5) % 5],
                     v[(9 - i % 5) % 5], w[(t + i) % 16], k);
  }
}

}  // namespace

SHA1_LANES void Sha1CompressSixteen(std::uint32_t* const h[], const unsigned char* const data[],
                                    std::size_t lanes, std::size_t blocks) noexcept {
  DriveBigEndianSixteen<5>(h, data, lanes, blocks,
                           [](__m512i v[5], __m512i w[16]) SHA1_LANES_INLINE_LAMBDA {
                             TwentyRounds<kCh>(v, w, 0);
                             TwentyRounds<kParity>(v, w, 20);
                             TwentyRounds<kMaj>(v, w, 40);
                             TwentyRounds<kParity>(v, w, 60);
                           });
}

}  // namespace digestbox
#endif
