// SHA-512's AVX-512 schedule kernel (AVX2, AVX-512VL, BMI1 and BMI2), one stream.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "hash/sha512/sha512_rounds.h"
#include "hash/x86/kernels.h"

namespace digestbox {
namespace {

using namespace sha512;

// The schedule is laid out across blocks: lane j of vector t holds W[t] of
// block j, so the recurrence W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16] is one vector
// step for four blocks, with no shuffling between lanes. W + K of four blocks goes to a table on
// the stack; the rounds of block j read column j. Each block's 80 rounds carry 16 steps of the
// next four blocks' schedule, which runs in the vector unit beside them.
#define SHA512_SCHEDULE __attribute__((target(DIGESTBOX_TARGET_SHA512_AVX512_SCHEDULE)))
#define SHA512_SCHEDULE_INLINE SHA512_SCHEDULE __attribute__((always_inline)) inline

// W[0..15] of four blocks, byte-swapped and transposed: w[t] lane j = word t of block j.
SHA512_SCHEDULE_INLINE void LoadFour(const unsigned char* p, __m256i* w) {
  const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                        5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  for (int k = 0; k < 4; ++k) {
    __m256i r[4];
    for (int j = 0; j < 4; ++j) {
      r[j] = _mm256_shuffle_epi8(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 128 * j + 32 * k)), swap);
    }
    const __m256i t0 = _mm256_unpacklo_epi64(r[0], r[1]);
    const __m256i t1 = _mm256_unpackhi_epi64(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi64(r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi64(r[2], r[3]);
    w[4 * k + 0] = _mm256_permute2x128_si256(t0, t2, 0x20);
    w[4 * k + 1] = _mm256_permute2x128_si256(t1, t3, 0x20);
    w[4 * k + 2] = _mm256_permute2x128_si256(t0, t2, 0x31);
    w[4 * k + 3] = _mm256_permute2x128_si256(t1, t3, 0x31);
  }
}

SHA512_SCHEDULE_INLINE __m256i PlusK(__m256i x, std::uint64_t k) {
  return _mm256_add_epi64(x, _mm256_set1_epi64x(static_cast<long long>(k)));
}

SHA512_SCHEDULE_INLINE void StoreFirst(const __m256i* w, std::uint64_t* wk) {
  for (int t = 0; t < 16; ++t) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 4 * t), PlusK(w[t], kK[t]));
  }
}

// 0x96: the three-way exclusive or.
SHA512_SCHEDULE_INLINE __m256i VectorSigma0(__m256i x) {
  return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 1), _mm256_ror_epi64(x, 8),
                                   _mm256_srli_epi64(x, 7), 0x96);
}
SHA512_SCHEDULE_INLINE __m256i VectorSigma1(__m256i x) {
  return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 19), _mm256_ror_epi64(x, 61),
                                   _mm256_srli_epi64(x, 6), 0x96);
}

// Step k (0..15) of the 16 that go with block j: t = 16 + 16 j + k, and since t mod 16 = k the
// window `w` of the last 16 vectors is indexed by constants. `sp` is the table's row 16 + 16 j,
// `kp` the constants from K[16 + 16 j].
#define SHA512_STEP(k)                                                                       \
  {                                                                                          \
    const __m256i x = _mm256_add_epi64(                                                      \
        _mm256_add_epi64(VectorSigma1(w[((k) + 14) & 15]), VectorSigma0(w[((k) + 1) & 15])), \
        _mm256_add_epi64(w[((k) + 9) & 15], w[k]));                                          \
    w[k] = x;                                                                                \
    _mm256_store_si256(reinterpret_cast<__m256i*>(sp + 4 * (k)), PlusK(x, kp[k]));           \
  }

#define SHA512_COLUMN(i) wj[4 * (i)]
// Eight rounds with two steps, or with one: ten groups carry the 16 steps.
#define SHA512_GROUP2(i, k)      \
  SHA512_HALF1(SHA512_COLUMN, i) \
  SHA512_STEP(k)                 \
  SHA512_HALF2(SHA512_COLUMN, i) \
  SHA512_STEP(k + 1)
#define SHA512_GROUP1(i, k)      \
  SHA512_HALF1(SHA512_COLUMN, i) \
  SHA512_STEP(k)                 \
  SHA512_HALF2(SHA512_COLUMN, i)

SHA512_SCHEDULE void CompressFours(std::uint64_t st[8], const unsigned char* p, std::size_t fours) {
  alignas(32) std::uint64_t table[2][80 * 4];
  std::uint64_t* current = table[0];
  std::uint64_t* next = table[1];
  __m256i w[16];

  // The first four blocks' schedule, on its own.
  LoadFour(p, w);
  StoreFirst(w, current);
  for (int j = 0; j < 4; ++j) {
    std::uint64_t* sp = current + 4 * (16 + 16 * j);
    const std::uint64_t* kp = kK + 16 + 16 * j;
    // clang-format off
    SHA512_STEP(0) SHA512_STEP(1) SHA512_STEP(2) SHA512_STEP(3)
    SHA512_STEP(4) SHA512_STEP(5) SHA512_STEP(6) SHA512_STEP(7)
    SHA512_STEP(8) SHA512_STEP(9) SHA512_STEP(10) SHA512_STEP(11)
    SHA512_STEP(12) SHA512_STEP(13) SHA512_STEP(14) SHA512_STEP(15)
    // clang-format on
  }

  for (; fours > 0; --fours, p += 512) {
    // Past the last four, the steps run on over their words into the unused table: cheaper
    // than a branch in every group.
    if (fours > 1) {
      LoadFour(p + 512, w);
      StoreFirst(w, next);
    }
    for (int j = 0; j < 4; ++j) {
      std::uint64_t* sp = next + 4 * (16 + 16 * j);
      const std::uint64_t* kp = kK + 16 + 16 * j;
      const std::uint64_t* wj = current + j;
      SHA512_LOAD_STATE(st);
      // clang-format off
      SHA512_GROUP2(0, 0) SHA512_GROUP1(8, 2) SHA512_GROUP2(16, 3) SHA512_GROUP1(24, 5)
      SHA512_GROUP2(32, 6) SHA512_GROUP2(40, 8) SHA512_GROUP1(48, 10) SHA512_GROUP2(56, 11)
      SHA512_GROUP1(64, 13) SHA512_GROUP2(72, 14)
      SHA512_ADD_STATE(st);
      // clang-format on
    }
    std::swap(current, next);
  }
}

}  // namespace

void Sha512CompressAvx512Schedule(std::uint64_t h[8], const unsigned char* data,
                                  std::size_t blocks) noexcept {
  if (blocks >= 4) CompressFours(h, data, blocks / 4);
}

}  // namespace digestbox
#endif
