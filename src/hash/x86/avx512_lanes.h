// What the lane kernels of 32-bit words share on x86-64 with AVX-512: the vector operations
// at two widths, sixteen lanes in a 512-bit register or eight in a 256-bit one (AVX-512VL),
// the message words of a block per lane loaded as columns, and for the big-endian ones the
// whole drive of a call. A kernel writes its rounds once, as templates over the width, and
// runs at half width when no more than eight lanes are filled: the rounds then take as many
// instructions as at full width, each half as wide, which pays most on a processor that splits
// a 512-bit instruction in two (none measured yet). On the AMD EPYC measured, which runs
// 512-bit instructions whole, a call with four or eight lanes is a few percent faster at half
// width (SHA-256 5 to 7%, SHA-1 4%, MD5 1%) and a full call as fast as before. Included only by
// kernel files built for AVX-512.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/x86/avx2_lanes.h"
#include "hash/x86/kernels.h"

namespace digestbox {

#define DIGESTBOX_COLUMNS_INLINE \
  __attribute__((target(DIGESTBOX_TARGET_AVX512_LANES), always_inline)) inline

// The operations on lanes of 32-bit words, one overload for each width, so that the rounds,
// written once over the vector type, read as plainly as scalar code. (The masked 512-bit
// forms, with every lane on, spare g++ 12 a false warning about the unmasked forms' undefined
// start value; the 256-bit forms start from zero and need none.)

DIGESTBOX_COLUMNS_INLINE __m512i Add(__m512i x, __m512i y) { return _mm512_add_epi32(x, y); }
DIGESTBOX_COLUMNS_INLINE __m256i Add(__m256i x, __m256i y) { return _mm256_add_epi32(x, y); }

DIGESTBOX_COLUMNS_INLINE __m512i Sub(__m512i x, __m512i y) { return _mm512_sub_epi32(x, y); }
DIGESTBOX_COLUMNS_INLINE __m256i Sub(__m256i x, __m256i y) { return _mm256_sub_epi32(x, y); }

DIGESTBOX_COLUMNS_INLINE __m512i Xor(__m512i x, __m512i y) { return _mm512_xor_si512(x, y); }
DIGESTBOX_COLUMNS_INLINE __m256i Xor(__m256i x, __m256i y) { return _mm256_xor_si256(x, y); }

template <int kCount>
DIGESTBOX_COLUMNS_INLINE __m512i Ror(__m512i x) {
  return _mm512_maskz_ror_epi32(0xffff, x, kCount);
}
template <int kCount>
DIGESTBOX_COLUMNS_INLINE __m256i Ror(__m256i x) {
  return _mm256_ror_epi32(x, kCount);
}

template <int kCount>
DIGESTBOX_COLUMNS_INLINE __m512i Rol(__m512i x) {
  return _mm512_maskz_rol_epi32(0xffff, x, kCount);
}
template <int kCount>
DIGESTBOX_COLUMNS_INLINE __m256i Rol(__m256i x) {
  return _mm256_rol_epi32(x, kCount);
}

template <int kCount>
DIGESTBOX_COLUMNS_INLINE __m512i Shr(__m512i x) {
  return _mm512_maskz_srli_epi32(0xffff, x, kCount);
}
template <int kCount>
DIGESTBOX_COLUMNS_INLINE __m256i Shr(__m256i x) {
  return _mm256_srli_epi32(x, kCount);
}

// Any function of three inputs, by its truth table: bit 4x + 2y + z of kTable is the result
// for the input bits x, y and z.
template <int kTable>
DIGESTBOX_COLUMNS_INLINE __m512i Ternlog(__m512i x, __m512i y, __m512i z) {
  return _mm512_ternarylogic_epi32(x, y, z, kTable);
}
template <int kTable>
DIGESTBOX_COLUMNS_INLINE __m256i Ternlog(__m256i x, __m256i y, __m256i z) {
  return _mm256_ternarylogic_epi32(x, y, z, kTable);
}

// Keeps the compiler from regrouping a sum (g++ 12 gathers the terms of a chain of additions
// into an order of its own); costs no instruction.
template <typename V>
DIGESTBOX_COLUMNS_INLINE V Held(V x) {
  __asm__("" : "+v"(x));
  return x;
}

// Sixteen lanes, a 512-bit register of them.
struct Lanes16 {
  using V = __m512i;
  static constexpr int kLanes = 16;

  DIGESTBOX_COLUMNS_INLINE static V Set1(std::uint32_t x) {
    return _mm512_set1_epi32(static_cast<int>(x));
  }
  // From and to kLanes words aligned to 64 bytes.
  DIGESTBOX_COLUMNS_INLINE static V Load(const std::uint32_t* p) { return _mm512_load_si512(p); }
  DIGESTBOX_COLUMNS_INLINE static void Store(std::uint32_t* p, V x) { _mm512_store_si512(p, x); }

  // Each 32-bit word's bytes reversed, by ByteSwap(x, ByteSwapOrder()).
  DIGESTBOX_COLUMNS_INLINE static V ByteSwapOrder() {
    return _mm512_set_epi64(0x0c0d0e0f08090a0b, 0x0405060700010203, 0x0c0d0e0f08090a0b,
                            0x0405060700010203, 0x0c0d0e0f08090a0b, 0x0405060700010203,
                            0x0c0d0e0f08090a0b, 0x0405060700010203);
  }
  DIGESTBOX_COLUMNS_INLINE static V ByteSwap(V x, V order) { return _mm512_shuffle_epi8(x, order); }

  // The sixteen words of every lane's block at `at`, word t of all sixteen lanes in w[t]: each
  // lane's block is one load, and a 16-by-16 transpose of 32-bit words (four rounds of
  // shuffles) turns the sixteen rows into sixteen columns; gathering each word from sixteen
  // addresses took twice as long on AMD EPYC.
  DIGESTBOX_COLUMNS_INLINE static void LoadColumns(const unsigned char* const row[16],
                                                   std::size_t at, V w[16]) {
    V pair[16];  // per 128-bit chunk c: words 4c, 4c+1 (even) or 4c+2, 4c+3 (odd) of two rows
    for (int k = 0; k < 16; k += 2) {
      const V r0 = _mm512_loadu_si512(row[k] + at), r1 = _mm512_loadu_si512(row[k + 1] + at);
      pair[k] = _mm512_maskz_unpacklo_epi32(0xffff, r0, r1);
      pair[k + 1] = _mm512_maskz_unpackhi_epi32(0xffff, r0, r1);
    }
    V quad[4][4];  // [g][j], per chunk c: word 4c+j of rows 4g to 4g+3
    for (int g = 0; g < 4; ++g) {
      const V* p = pair + 4 * g;
      quad[g][0] = _mm512_maskz_unpacklo_epi64(0xff, p[0], p[2]);
      quad[g][1] = _mm512_maskz_unpackhi_epi64(0xff, p[0], p[2]);
      quad[g][2] = _mm512_maskz_unpacklo_epi64(0xff, p[1], p[3]);
      quad[g][3] = _mm512_maskz_unpackhi_epi64(0xff, p[1], p[3]);
    }
    for (int j = 0; j < 4; ++j) {
      // A 4-by-4 transpose of 128-bit chunks.
      const V v0 = _mm512_maskz_shuffle_i32x4(0xffff, quad[0][j], quad[1][j], 0x44);
      const V v1 = _mm512_maskz_shuffle_i32x4(0xffff, quad[0][j], quad[1][j], 0xee);
      const V v2 = _mm512_maskz_shuffle_i32x4(0xffff, quad[2][j], quad[3][j], 0x44);
      const V v3 = _mm512_maskz_shuffle_i32x4(0xffff, quad[2][j], quad[3][j], 0xee);
      w[j] = _mm512_maskz_shuffle_i32x4(0xffff, v0, v2, 0x88);
      w[4 + j] = _mm512_maskz_shuffle_i32x4(0xffff, v0, v2, 0xdd);
      w[8 + j] = _mm512_maskz_shuffle_i32x4(0xffff, v1, v3, 0x88);
      w[12 + j] = _mm512_maskz_shuffle_i32x4(0xffff, v1, v3, 0xdd);
    }
  }
};

// Eight lanes, a 256-bit register of them.
struct Lanes8 {
  using V = __m256i;
  static constexpr int kLanes = 8;

  DIGESTBOX_COLUMNS_INLINE static V Set1(std::uint32_t x) {
    return _mm256_set1_epi32(static_cast<int>(x));
  }
  // From and to kLanes words aligned to 32 bytes.
  DIGESTBOX_COLUMNS_INLINE static V Load(const std::uint32_t* p) {
    return _mm256_load_si256(reinterpret_cast<const V*>(p));
  }
  DIGESTBOX_COLUMNS_INLINE static void Store(std::uint32_t* p, V x) {
    _mm256_store_si256(reinterpret_cast<V*>(p), x);
  }

  DIGESTBOX_COLUMNS_INLINE static V ByteSwapOrder() {
    return _mm256_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203, 0x0c0d0e0f08090a0b,
                             0x0405060700010203);
  }
  DIGESTBOX_COLUMNS_INLINE static V ByteSwap(V x, V order) { return _mm256_shuffle_epi8(x, order); }

  // The sixteen words of every lane's block at `at`, word t of all eight lanes in w[t]
  // (hash/x86/avx2_lanes.h).
  DIGESTBOX_COLUMNS_INLINE static void LoadColumns(const unsigned char* const row[8],
                                                   std::size_t at, V w[16]) {
    LoadColumns8(row, at, w);
  }
};

// Runs `blocks` blocks of every lane through `rounds`, for a hash of `kWords` 32-bit words of
// state and big-endian message words (SHA-1, SHA-256), at the width of L (Lanes16 or Lanes8,
// `lanes` at most L::kLanes): each state into its lane of kWords registers and back, lanes past
// `lanes` repeating lane 0 (computed alongside, never stored). rounds(v, w) runs one block's
// rounds on the state v with w the block's sixteen words, word t of every lane in w[t]; the
// driver adds the state before the block to what it leaves.
// Each block's words are loaded, turned into columns and byte-swapped a block ahead, while the
// rounds of the one before run: the loads and shuffles then fill the gaps in the rounds' chains
// instead of holding up the block's first round (4% faster on AMD EPYC).
template <typename L, int kWords, typename Rounds>
DIGESTBOX_COLUMNS_INLINE void DriveBigEndian(std::uint32_t* const state[],
                                             const unsigned char* const data[], std::size_t lanes,
                                             std::size_t blocks, const Rounds& rounds) {
  using V = typename L::V;
  constexpr std::size_t kLanes = L::kLanes;
  alignas(64) std::uint32_t h[kWords][kLanes];
  const unsigned char* row[kLanes];
  for (std::size_t k = 0; k < kLanes; ++k) {
    const std::size_t from = k < lanes ? k : 0;
    for (int i = 0; i < kWords; ++i) h[i][k] = state[from][i];
    row[k] = data[from];
  }
  const V order = L::ByteSwapOrder();
  V start[kWords];
  for (int i = 0; i < kWords; ++i) start[i] = L::Load(h[i]);
  alignas(64) std::uint32_t ahead[16][kLanes];
  const auto load_ahead = [&row, &ahead, order ](std::size_t at)
      __attribute__((target(DIGESTBOX_TARGET_AVX512_LANES), always_inline)) {
    V x[16];
    L::LoadColumns(row, at, x);
    for (int t = 0; t < 16; ++t) L::Store(ahead[t], L::ByteSwap(x[t], order));
  };
  load_ahead(0);
  for (std::size_t at = 0; at < 64 * blocks; at += 64) {
    V w[16];
    for (int t = 0; t < 16; ++t) w[t] = L::Load(ahead[t]);
    if (at + 64 < 64 * blocks) load_ahead(at + 64);
    V v[kWords];
    for (int i = 0; i < kWords; ++i) v[i] = start[i];
    rounds(v, w);
    for (int i = 0; i < kWords; ++i) start[i] = Add(start[i], v[i]);
  }
  for (int i = 0; i < kWords; ++i) L::Store(h[i], start[i]);
  for (std::size_t k = 0; k < lanes; ++k) {
    for (int i = 0; i < kWords; ++i) state[k][i] = h[i][k];
  }
}

#undef DIGESTBOX_COLUMNS_INLINE

}  // namespace digestbox
#endif
