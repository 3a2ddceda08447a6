// What the lane kernels of 32-bit words built for AVX2 share, and the AVX-512 ones at half
// width: the message words of eight lanes' blocks loaded as columns. Included only by kernel
// files built for AVX2 or more.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>

#include "hash/kernels.h"

namespace digestbox {

// The sixteen words of every lane's block at `at`, word t of all eight lanes in w[t]. For each
// 128-bit chunk c of the blocks (words 4c to 4c+3), one register per row k below four takes
// chunk c of row k in its low half and of row k + 4 in its high half (the second load folded
// into the insertion), and a 4-by-4 transpose within the halves (two rounds of shuffles) makes
// the four columns: 32 shuffles for the 8-by-16 words, where two 8-by-8 transposes of whole rows
// take 48.
__attribute__((target(DIGESTBOX_TARGET_AVX2), always_inline)) inline void LoadColumns8(
    const unsigned char* const row[8], std::size_t at, __m256i w[16]) {
  for (int c = 0; c < 4; ++c) {
    __m256i x[4];  // chunk c of rows k (low half) and k + 4 (high half)
    for (int k = 0; k < 4; ++k) {
      const unsigned char* low = row[k] + at + 16 * c;
      const unsigned char* high = row[k + 4] + at + 16 * c;
      x[k] = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(low)));
    }
    // Per half: words 4c, 4c+1 (p0, p2) or 4c+2, 4c+3 (p1, p3) of two rows.
    const __m256i p0 = _mm256_unpacklo_epi32(x[0], x[1]), p1 = _mm256_unpackhi_epi32(x[0], x[1]);
    const __m256i p2 = _mm256_unpacklo_epi32(x[2], x[3]), p3 = _mm256_unpackhi_epi32(x[2], x[3]);
    w[4 * c] = _mm256_unpacklo_epi64(p0, p2);
    w[4 * c + 1] = _mm256_unpackhi_epi64(p0, p2);
    w[4 * c + 2] = _mm256_unpacklo_epi64(p1, p3);
    w[4 * c + 3] = _mm256_unpackhi_epi64(p1, p3);
  }
}

}  // namespace digestbox
#endif
