// What the lane kernels of 32-bit words built for AVX2 share, and the AVX-512 ones at half
// width: the message words of eight lanes' blocks loaded as columns; and for the big-endian
// AVX2 ones (SHA-1, SHA-256) the whole drive of a call and the operations AVX2 lacks an
// instruction for. Included only by kernel files built for AVX2 or more.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/x86/kernels.h"

namespace digestbox {

// The sixteen words of every lane's block at `at`, word t of all eight lanes in w[t]. For each
// 128-bit chunk c of the blocks (words 4c to 4c+3), one register per row k below four takes
// chunk c of row k in its low half and of row k + 4 in its high half (the second load folded
// into the insertion), and a 4-by-4 transpose within the halves (two rounds of shuffles) makes
// the four columns: 32 shuffles for the 8-by-16 words, where two 8-by-8 transposes of whole rows
// take 48.
__attribute__((target(DIGESTBOX_TARGET_AVX2_LANES), always_inline)) inline void LoadColumns8(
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

#define DIGESTBOX_AVX2_INLINE \
  __attribute__((target(DIGESTBOX_TARGET_AVX2_LANES), always_inline)) inline

namespace avx2 {

using V = __m256i;

DIGESTBOX_AVX2_INLINE V Add(V x, V y) { return _mm256_add_epi32(x, y); }
DIGESTBOX_AVX2_INLINE V Xor(V x, V y) { return _mm256_xor_si256(x, y); }
DIGESTBOX_AVX2_INLINE V And(V x, V y) { return _mm256_and_si256(x, y); }
DIGESTBOX_AVX2_INLINE V Or(V x, V y) { return _mm256_or_si256(x, y); }
DIGESTBOX_AVX2_INLINE V Set1(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
DIGESTBOX_AVX2_INLINE V Load(const std::uint32_t* p) {
  return _mm256_load_si256(reinterpret_cast<const V*>(p));
}
DIGESTBOX_AVX2_INLINE void Store(std::uint32_t* p, V x) {
  _mm256_store_si256(reinterpret_cast<V*>(p), x);
}
template <int kCount>
DIGESTBOX_AVX2_INLINE V Shr(V x) {
  return _mm256_srli_epi32(x, kCount);
}
template <int kCount>
DIGESTBOX_AVX2_INLINE V Shl(V x) {
  return _mm256_slli_epi32(x, kCount);
}
// No rotation instruction before AVX-512: two shifts and an OR.
template <int kCount>
DIGESTBOX_AVX2_INLINE V Rol(V x) {
  return Or(Shl<kCount>(x), Shr<32 - kCount>(x));
}

// Runs `blocks` blocks of every lane through `rounds`, for a hash of `kWords` 32-bit words of
// state and big-endian message words (SHA-1, SHA-256), eight lanes (`lanes` at most 8): each
// state into its lane of kWords registers and back, lanes past `lanes` repeating lane 0
// (computed alongside, never stored). rounds(v, w) runs one block's rounds on the state v with
// w the block's sixteen words, word t of every lane in w[t]; the driver adds the state before
// the block to what it leaves.
template <int kWords, typename Rounds>
DIGESTBOX_AVX2_INLINE void DriveBigEndian(std::uint32_t* const state[],
                                          const unsigned char* const data[], std::size_t lanes,
                                          std::size_t blocks, const Rounds& rounds) {
  alignas(32) std::uint32_t h[kWords][8];
  const unsigned char* row[8];
  for (std::size_t k = 0; k < 8; ++k) {
    const std::size_t from = k < lanes ? k : 0;
    for (int i = 0; i < kWords; ++i) h[i][k] = state[from][i];
    row[k] = data[from];
  }
  const V order = _mm256_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203, 0x0c0d0e0f08090a0b,
                                    0x0405060700010203);
  V start[kWords];
  for (int i = 0; i < kWords; ++i) start[i] = Load(h[i]);
  for (std::size_t at = 0; at < 64 * blocks; at += 64) {
    V w[16];
    LoadColumns8(row, at, w);
    for (int t = 0; t < 16; ++t) w[t] = _mm256_shuffle_epi8(w[t], order);
    V v[kWords];
    for (int i = 0; i < kWords; ++i) v[i] = start[i];
    rounds(v, w);
    for (int i = 0; i < kWords; ++i) start[i] = Add(start[i], v[i]);
  }
  for (int i = 0; i < kWords; ++i) Store(h[i], start[i]);
  for (std::size_t k = 0; k < lanes; ++k) {
    for (int i = 0; i < kWords; ++i) state[k][i] = h[i][k];
  }
}

}  // namespace avx2

#undef DIGESTBOX_AVX2_INLINE

}  // namespace digestbox
#endif
