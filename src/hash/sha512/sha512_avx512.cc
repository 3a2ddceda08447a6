// SHA-384 and SHA-512's eight-lane kernel (AVX-512F and BW).
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/sha512/sha512_rounds.h"
#include "hash/x86/kernels.h"

namespace digestbox {
namespace {

using sha512::kK;

// Eight states in the eight 64-bit lanes of AVX-512 registers: a to h of every state advance
// together, one vector instruction per scalar one, the message words of the eight blocks
// gathered from their eight addresses and byte-swapped in the register. Ch and Maj are one
// three-input logic instruction each, every rotation one instruction.
#define SHA512_LANES __attribute__((target(DIGESTBOX_TARGET_SHA512_AVX512_LANES)))
#define SHA512_LANES_INLINE SHA512_LANES __attribute__((always_inline)) inline

SHA512_LANES_INLINE __m512i Xor3(__m512i x, __m512i y, __m512i z) {
  return _mm512_ternarylogic_epi64(x, y, z, 0x96);
}
// (The masked forms, with every lane on, spare g++ 12 a false warning about the unmasked
// forms' undefined start value.)
template <int kCount>
SHA512_LANES_INLINE __m512i Ror(__m512i x) {
  return _mm512_maskz_ror_epi64(0xff, x, kCount);
}

SHA512_LANES_INLINE __m512i Shr(__m512i x, unsigned n) {
  return _mm512_maskz_srli_epi64(0xff, x, n);
}

SHA512_LANES void CompressEight(std::uint64_t* const state[], const unsigned char* const data[],
                                std::size_t lanes, std::size_t blocks) {
  // Lanes past `lanes` repeat lane 0: computed alongside, never stored.
  alignas(64) std::uint64_t h[8][8];
  alignas(64) long long offset[8];
  const auto start = reinterpret_cast<std::uintptr_t>(data[0]);
  for (std::size_t k = 0; k < 8; ++k) {
    const std::size_t from = k < lanes ? k : 0;
    for (int i = 0; i < 8; ++i) h[i][k] = state[from][i];
    offset[k] = static_cast<long long>(reinterpret_cast<std::uintptr_t>(data[from]) - start);
  }
  __m512i v[8];
  for (int i = 0; i < 8; ++i) v[i] = _mm512_load_si512(h[i]);
  const __m512i index = _mm512_load_si512(offset);
  // Each 64-bit word's bytes reversed.
  const __m512i swap = _mm512_set_epi64(0x08090a0b0c0d0e0f, 0x0001020304050607, 0x08090a0b0c0d0e0f,
                                        0x0001020304050607, 0x08090a0b0c0d0e0f, 0x0001020304050607,
                                        0x08090a0b0c0d0e0f, 0x0001020304050607);
  const unsigned char* p = data[0];
  for (; blocks > 0; --blocks, p += 128) {
    __m512i w[16];  // the last sixteen message words
    __m512i a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], hh = v[7];
    for (int t = 0; t < 80; ++t) {
      __m512i& x = w[t % 16];
      if (t < 16) {
        x = _mm512_shuffle_epi8(
            _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 0xff, index, p + 8 * t, 1), swap);
      } else {
        const __m512i w15 = w[(t + 1) % 16], w2 = w[(t + 14) % 16];
        const __m512i s0 = Xor3(Ror<1>(w15), Ror<8>(w15), Shr(w15, 7));
        const __m512i s1 = Xor3(Ror<19>(w2), Ror<61>(w2), Shr(w2, 6));
        x = _mm512_add_epi64(_mm512_add_epi64(x, s0), _mm512_add_epi64(w[(t + 9) % 16], s1));
      }
      const __m512i wk = _mm512_add_epi64(x, _mm512_set1_epi64(static_cast<long long>(kK[t])));
      const __m512i t1 = _mm512_add_epi64(
          _mm512_add_epi64(hh, wk), _mm512_add_epi64(Xor3(Ror<14>(e), Ror<18>(e), Ror<41>(e)),
                                                     _mm512_ternarylogic_epi64(e, f, g, 0xca)));
      const __m512i t2 = _mm512_add_epi64(Xor3(Ror<28>(a), Ror<34>(a), Ror<39>(a)),
                                          _mm512_ternarylogic_epi64(a, b, c, 0xe8));
      hh = g;
      g = f;
      f = e;
      e = _mm512_add_epi64(d, t1);
      d = c;
      c = b;
      b = a;
      a = _mm512_add_epi64(t1, t2);
    }
    v[0] = _mm512_add_epi64(v[0], a);
    v[1] = _mm512_add_epi64(v[1], b);
    v[2] = _mm512_add_epi64(v[2], c);
    v[3] = _mm512_add_epi64(v[3], d);
    v[4] = _mm512_add_epi64(v[4], e);
    v[5] = _mm512_add_epi64(v[5], f);
    v[6] = _mm512_add_epi64(v[6], g);
    v[7] = _mm512_add_epi64(v[7], hh);
  }
  for (int i = 0; i < 8; ++i) _mm512_store_si512(h[i], v[i]);
  for (std::size_t k = 0; k < lanes; ++k) {
    for (int i = 0; i < 8; ++i) state[k][i] = h[i][k];
  }
}

}  // namespace

void Sha512CompressAvx512Lanes(std::uint64_t* const h[], const unsigned char* const data[],
                               std::size_t lanes, std::size_t blocks) noexcept {
  CompressEight(h, data, lanes, blocks);
}

}  // namespace digestbox
#endif
