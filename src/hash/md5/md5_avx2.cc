// MD5's lane kernel for AVX2: sixteen lanes as two sets of eight, or one set of eight.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/md5/md5_steps.h"
#include "hash/x86/avx2_lanes.h"
#include "hash/x86/kernels.h"

namespace digestbox {
namespace {

// Eight states in the eight 32-bit lanes of 256-bit registers, a, b, c and d of every state
// advancing together. AVX2 has no three-input logic and no rotation: each round function is
// two or three instructions and each rotation three. Two sets of eight run interleaved, their
// steps independent, so that one set's chain fills the other's gaps: on an AMD EPYC of family
// 25 (one processor, 4 MB a lane), sixteen lanes so hash 1.5 times as fast as eight.
#define MD5_AVX2 __attribute__((target(DIGESTBOX_TARGET_AVX2_LANES)))
#define MD5_AVX2_INLINE __attribute__((target(DIGESTBOX_TARGET_AVX2_LANES), always_inline)) inline

using V = __m256i;

MD5_AVX2_INLINE V Add(V x, V y) { return _mm256_add_epi32(x, y); }
MD5_AVX2_INLINE V Set1(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
template <int kCount>
MD5_AVX2_INLINE V Rol(V x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, kCount), _mm256_srli_epi32(x, 32 - kCount));
}

// F = b ? c : d, G = d ? b : c, H = b ^ c ^ d, I = c ^ (b | ~d).
MD5_AVX2_INLINE V F(V b, V c, V d) {
  return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
}
MD5_AVX2_INLINE V G(V b, V c, V d) {
  return _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
}
MD5_AVX2_INLINE V H(V b, V c, V d) { return _mm256_xor_si256(_mm256_xor_si256(b, c), d); }
MD5_AVX2_INLINE V I(V b, V c, V d) {
  return _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, _mm256_set1_epi32(-1))));
}

// One set of eight lanes: its state, its message rows and the columns of its current block.
struct Set {
  V a, b, c, d;
  const unsigned char* row[8];
  alignas(32) std::uint32_t w[16][8];
};

// Each set's lanes from `state` and `data`, lanes past `lanes` repeating lane 0 (computed
// alongside, never stored).
MD5_AVX2_INLINE void Fill(Set& set, std::uint32_t* const state[], const unsigned char* const data[],
                          std::size_t first, std::size_t lanes) {
  alignas(32) std::uint32_t h[4][8];
  for (std::size_t k = 0; k < 8; ++k) {
    const std::size_t from = first + k < lanes ? first + k : 0;
    for (int i = 0; i < 4; ++i) h[i][k] = state[from][i];
    set.row[k] = data[from];
  }
  set.a = _mm256_load_si256(reinterpret_cast<const V*>(h[0]));
  set.b = _mm256_load_si256(reinterpret_cast<const V*>(h[1]));
  set.c = _mm256_load_si256(reinterpret_cast<const V*>(h[2]));
  set.d = _mm256_load_si256(reinterpret_cast<const V*>(h[3]));
}

MD5_AVX2_INLINE void Drain(const Set& set, std::uint32_t* const state[], std::size_t first,
                           std::size_t lanes) {
  alignas(32) std::uint32_t h[4][8];
  _mm256_store_si256(reinterpret_cast<V*>(h[0]), set.a);
  _mm256_store_si256(reinterpret_cast<V*>(h[1]), set.b);
  _mm256_store_si256(reinterpret_cast<V*>(h[2]), set.c);
  _mm256_store_si256(reinterpret_cast<V*>(h[3]), set.d);
  for (std::size_t k = 0; first + k < lanes && k < 8; ++k) {
    for (int i = 0; i < 4; ++i) state[first + k][i] = h[i][k];
  }
}

// The columns of the set's block at `at`, kept in memory: the steps read each word from there,
// a load folded into the addition, which leaves the sixteen registers to the states.
MD5_AVX2_INLINE void LoadBlock(Set& set, std::size_t at) {
  V w[16];
  LoadColumns8(set.row, at, w);
  for (int t = 0; t < 16; ++t) _mm256_store_si256(reinterpret_cast<V*>(set.w[t]), w[t]);
}

#define MD5_WORD(set, t) _mm256_load_si256(reinterpret_cast<const V*>((set).w[t]))
#define MD5_SET_STEP(set, a, b, c, d, f, t, k, s)     \
  set.a = Add(set.a, Add(MD5_WORD(set, t), Set1(k))); \
  set.a = Add(set.a, f(set.b, set.c, set.d));         \
  set.a = Add(Rol<s>(set.a), set.b);

// The `blocks` blocks of the `sets` sets (one or two), their steps interleaved.
template <int kSets>
MD5_AVX2 __attribute__((noinline)) void Compress(Set* set, std::size_t blocks) {
  for (std::size_t at = 0; at < 64 * blocks; at += 64) {
    V start[kSets][4];
    for (int s = 0; s < kSets; ++s) {
      LoadBlock(set[s], at);
      start[s][0] = set[s].a;
      start[s][1] = set[s].b;
      start[s][2] = set[s].c;
      start[s][3] = set[s].d;
    }
#define MD5_STEP(a, b, c, d, f, t, k, s)         \
  MD5_SET_STEP(set[0], a, b, c, d, f, t, k, s)   \
  if constexpr (kSets == 2) {                    \
    MD5_SET_STEP(set[1], a, b, c, d, f, t, k, s) \
  }
    MD5_STEPS(MD5_STEP)
#undef MD5_STEP
    for (int s = 0; s < kSets; ++s) {
      set[s].a = Add(set[s].a, start[s][0]);
      set[s].b = Add(set[s].b, start[s][1]);
      set[s].c = Add(set[s].c, start[s][2]);
      set[s].d = Add(set[s].d, start[s][3]);
    }
  }
}

#undef MD5_SET_STEP
#undef MD5_WORD

}  // namespace

MD5_AVX2 void Md5CompressAvx2Lanes(std::uint32_t* const state[], const unsigned char* const data[],
                                   std::size_t lanes, std::size_t blocks) noexcept {
  Set set[2];
  Fill(set[0], state, data, 0, lanes);
  if (lanes <= 8) {
    Compress<1>(set, blocks);
  } else {
    Fill(set[1], state, data, 8, lanes);
    Compress<2>(set, blocks);
    Drain(set[1], state, 8, lanes);
  }
  Drain(set[0], state, 0, lanes);
}

}  // namespace digestbox
#endif
