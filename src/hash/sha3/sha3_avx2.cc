// SHA-3's lane kernel for AVX2: four lanes.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/sha3/keccak.h"
#include "hash/x86/kernels.h"

namespace digestbox {
namespace {

using namespace keccak;

// Four states in the four 64-bit lanes of 256-bit registers: every step of the permutation is
// one vector instruction for the four, but AVX2 has no rotation (two shifts and an or) and no
// three-input logic (theta's parities two instructions each, chi an and-not and an exclusive or).
// The 25 words of the four states and the 25 of the step between outnumber the sixteen
// registers, so the compiler keeps part of them in memory.
#define SHA3_AVX2 __attribute__((target(DIGESTBOX_TARGET_AVX2_LANES)))
#define SHA3_AVX2_INLINE SHA3_AVX2 __attribute__((always_inline)) inline

using V = __m256i;

SHA3_AVX2_INLINE V Xor(V x, V y) { return _mm256_xor_si256(x, y); }
SHA3_AVX2_INLINE V Rol(V x, int n) {
  return _mm256_or_si256(_mm256_slli_epi64(x, n), _mm256_srli_epi64(x, 64 - n));
}

// Word i of the four lanes' block at `p` (little-endian, as the state takes it).
SHA3_AVX2_INLINE V Column(const unsigned char* const row[4], std::size_t at) {
  std::uint64_t w[4];
  for (int k = 0; k < 4; ++k) __builtin_memcpy(&w[k], row[k] + at, 8);
  return _mm256_set_epi64x(static_cast<long long>(w[3]), static_cast<long long>(w[2]),
                           static_cast<long long>(w[1]), static_cast<long long>(w[0]));
}

SHA3_AVX2 void AbsorbFour(std::uint64_t* const state[], std::size_t rate,
                          const unsigned char* const data[], std::size_t lanes,
                          std::size_t blocks) {
  // Lanes past `lanes` repeat lane 0: computed alongside, never stored.
  alignas(32) std::uint64_t words[25][4];
  const unsigned char* row[4];
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t from = k < lanes ? k : 0;
    for (int i = 0; i < 25; ++i) words[i][k] = state[from][i];
    row[k] = data[from];
  }
  V a[25];
  for (int i = 0; i < 25; ++i) a[i] = _mm256_load_si256(reinterpret_cast<const V*>(words[i]));
  for (std::size_t at = 0; at < rate * blocks; at += rate) {
    for (std::size_t i = 0; i < rate / 8; ++i) a[i] = Xor(a[i], Column(row, at + 8 * i));
    for (const std::uint64_t rc : kRoundConstants) {
      V c[5], b[25];
      for (int x = 0; x < 5; ++x)
        c[x] = Xor(Xor(Xor(a[x], a[x + 5]), Xor(a[x + 10], a[x + 15])), a[x + 20]);
      for (int x = 0; x < 5; ++x) {
        const V d = Xor(c[(x + 4) % 5], Rol(c[(x + 1) % 5], 1));
        for (int y = 0; y < 25; y += 5) a[x + y] = Xor(a[x + y], d);
      }
      for (int x = 0; x < 5; ++x) {
        for (int y = 0; y < 5; ++y) {
          const int from = x + 5 * y;
          b[y + 5 * ((2 * x + 3 * y) % 5)] =
              kRotation[from] == 0 ? a[from] : Rol(a[from], kRotation[from]);
        }
      }
      for (int y = 0; y < 25; y += 5) {
        for (int x = 0; x < 5; ++x) {
          a[x + y] = Xor(b[x + y], _mm256_andnot_si256(b[(x + 1) % 5 + y], b[(x + 2) % 5 + y]));
        }
      }
      a[0] = Xor(a[0], _mm256_set1_epi64x(static_cast<long long>(rc)));
    }
  }
  for (int i = 0; i < 25; ++i) _mm256_store_si256(reinterpret_cast<V*>(words[i]), a[i]);
  for (std::size_t k = 0; k < lanes; ++k) {
    for (int i = 0; i < 25; ++i) state[k][i] = words[i][k];
  }
}

}  // namespace

void Sha3AbsorbAvx2Lanes(std::uint64_t* const a[], std::size_t rate,
                         const unsigned char* const data[], std::size_t lanes,
                         std::size_t blocks) noexcept {
  AbsorbFour(a, rate, data, lanes, blocks);
}

}  // namespace digestbox
#endif
