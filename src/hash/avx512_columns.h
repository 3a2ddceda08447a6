// What the sixteen-lane kernels of 32-bit words share on x86-64 with AVX-512: the message
// words of sixteen blocks, one block per lane, loaded as columns, and for the big-endian ones
// the whole drive of a call. Included only by kernel files built for AVX-512.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace digestbox {

// The sixteen words of every lane's block at `at`, word t of all sixteen lanes in w[t]: each
// lane's block is one load, and a 16-by-16 transpose of 32-bit words (four rounds of shuffles)
// turns the sixteen rows into sixteen columns; gathering each word from sixteen addresses took
// twice as long on AMD EPYC. (The masked forms, with every lane on, spare g++ 12 a false warning
// about the unmasked forms' undefined start value.)
__attribute__((target("avx512f"), always_inline)) inline void LoadColumns(
    const unsigned char* const row[16], std::size_t at, __m512i w[16]) {
  __m512i pair[16];  // per 128-bit chunk c: words 4c, 4c+1 (even) or 4c+2, 4c+3 (odd) of two rows
  for (int k = 0; k < 16; k += 2) {
    const __m512i r0 = _mm512_loadu_si512(row[k] + at), r1 = _mm512_loadu_si512(row[k + 1] + at);
    pair[k] = _mm512_maskz_unpacklo_epi32(0xffff, r0, r1);
    pair[k + 1] = _mm512_maskz_unpackhi_epi32(0xffff, r0, r1);
  }
  __m512i quad[4][4];  // [g][j], per chunk c: word 4c+j of rows 4g to 4g+3
  for (int g = 0; g < 4; ++g) {
    const __m512i* p = pair + 4 * g;
    quad[g][0] = _mm512_maskz_unpacklo_epi64(0xff, p[0], p[2]);
    quad[g][1] = _mm512_maskz_unpackhi_epi64(0xff, p[0], p[2]);
    quad[g][2] = _mm512_maskz_unpacklo_epi64(0xff, p[1], p[3]);
    quad[g][3] = _mm512_maskz_unpackhi_epi64(0xff, p[1], p[3]);
  }
  for (int j = 0; j < 4; ++j) {
    // A 4-by-4 transpose of 128-bit chunks.
    const __m512i v0 = _mm512_maskz_shuffle_i32x4(0xffff, quad[0][j], quad[1][j], 0x44);
    const __m512i v1 = _mm512_maskz_shuffle_i32x4(0xffff, quad[0][j], quad[1][j], 0xee);
    const __m512i v2 = _mm512_maskz_shuffle_i32x4(0xffff, quad[2][j], quad[3][j], 0x44);
    const __m512i v3 = _mm512_maskz_shuffle_i32x4(0xffff, quad[2][j], quad[3][j], 0xee);
    w[j] = _mm512_maskz_shuffle_i32x4(0xffff, v0, v2, 0x88);
    w[4 + j] = _mm512_maskz_shuffle_i32x4(0xffff, v0, v2, 0xdd);
    w[8 + j] = _mm512_maskz_shuffle_i32x4(0xffff, v1, v3, 0x88);
    w[12 + j] = _mm512_maskz_shuffle_i32x4(0xffff, v1, v3, 0xdd);
  }
}

// Runs `blocks` blocks of every lane through `rounds`, for a hash of `kWords` 32-bit words of
// state and big-endian message words (SHA-1, SHA-256): each state into its lane of kWords
// registers and back, lanes past `lanes` repeating lane 0 (computed alongside, never stored).
// rounds(v, w) runs one block's rounds on the state v with w the block's sixteen words, word t
// of every lane in w[t]; the driver adds the state before the block to what it leaves.
// Each block's words are loaded, turned into columns and byte-swapped a block ahead, while the
// rounds of the one before run: the loads and shuffles then fill the gaps in the rounds' chains
// instead of holding up the block's first round (4% faster on AMD EPYC).
template <int kWords, typename Rounds>
__attribute__((target("avx512f,avx512bw"), always_inline)) inline void DriveBigEndianSixteen(
    std::uint32_t* const state[], const unsigned char* const data[], std::size_t lanes,
    std::size_t blocks, const Rounds& rounds) {
  alignas(64) std::uint32_t h[kWords][16];
  const unsigned char* row[16];
  for (std::size_t k = 0; k < 16; ++k) {
    const std::size_t from = k < lanes ? k : 0;
    for (int i = 0; i < kWords; ++i) h[i][k] = state[from][i];
    row[k] = data[from];
  }
  // Each 32-bit word's bytes reversed.
  const __m512i swap = _mm512_set_epi64(0x0c0d0e0f08090a0b, 0x0405060700010203, 0x0c0d0e0f08090a0b,
                                        0x0405060700010203, 0x0c0d0e0f08090a0b, 0x0405060700010203,
                                        0x0c0d0e0f08090a0b, 0x0405060700010203);
  __m512i start[kWords];
  for (int i = 0; i < kWords; ++i) start[i] = _mm512_load_si512(h[i]);
  alignas(64) std::uint32_t ahead[16][16];
  const auto load_ahead = [&row, &ahead, swap ](std::size_t at)
      __attribute__((target("avx512f,avx512bw"), always_inline)) {
    __m512i x[16];
    LoadColumns(row, at, x);
    for (int t = 0; t < 16; ++t) _mm512_store_si512(ahead[t], _mm512_shuffle_epi8(x[t], swap));
  };
  load_ahead(0);
  for (std::size_t at = 0; at < 64 * blocks; at += 64) {
    __m512i w[16];
    for (int t = 0; t < 16; ++t) w[t] = _mm512_load_si512(ahead[t]);
    if (at + 64 < 64 * blocks) load_ahead(at + 64);
    __m512i v[kWords];
    for (int i = 0; i < kWords; ++i) v[i] = start[i];
    rounds(v, w);
    for (int i = 0; i < kWords; ++i) start[i] = _mm512_add_epi32(start[i], v[i]);
  }
  for (int i = 0; i < kWords; ++i) _mm512_store_si512(h[i], start[i]);
  for (std::size_t k = 0; k < lanes; ++k) {
    for (int i = 0; i < kWords; ++i) state[k][i] = h[i][k];
  }
}

}  // namespace digestbox
#endif
