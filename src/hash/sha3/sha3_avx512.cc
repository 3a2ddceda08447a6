// SHA-3's eight-lane kernel (AVX-512F).
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/sha3/keccak.h"
#include "hash/x86/kernels.h"

namespace digestbox {
namespace {

using namespace keccak;

// Eight states in the eight 64-bit lanes of AVX-512 registers, all 25 words of each in 25
// registers: every step of the permutation is one vector instruction for the eight, the
// three-input ones (theta's parities, chi) a single logic instruction each. The message words
// of the eight blocks are gathered from their eight addresses.
#define SHA3_LANES __attribute__((target(DIGESTBOX_TARGET_SHA3_AVX512_LANES)))
#define SHA3_LANES_INLINE SHA3_LANES __attribute__((always_inline)) inline

// Rol and the gather below use the masked forms of their instructions, with every lane on: the
// unmasked forms start from an undefined value, which g++ 12 warns of falsely.

// Each lane rotated left by `n` bits, the count in a vector (rolv): the counts come from a
// table, and the immediate form (rol) takes only a constant.
SHA3_LANES_INLINE __m512i Rol(__m512i x, int n) {
  return _mm512_maskz_rolv_epi64(0xff, x, _mm512_set1_epi64(n));
}
SHA3_LANES_INLINE __m512i Xor3(__m512i x, __m512i y, __m512i z) {
  return _mm512_ternarylogic_epi64(x, y, z, 0x96);
}

SHA3_LANES void AbsorbEight(std::uint64_t* const state[], std::size_t rate,
                            const unsigned char* const data[], std::size_t lanes,
                            std::size_t blocks) {
  // Lanes past `lanes` repeat lane 0: computed alongside, never stored.
  alignas(64) std::uint64_t words[25][8];
  alignas(64) long long offset[8];
  const auto start = reinterpret_cast<std::uintptr_t>(data[0]);
  for (std::size_t k = 0; k < 8; ++k) {
    const std::size_t from = k < lanes ? k : 0;
    for (int i = 0; i < 25; ++i) words[i][k] = state[from][i];
    offset[k] = static_cast<long long>(reinterpret_cast<std::uintptr_t>(data[from]) - start);
  }
  __m512i a[25];
  for (int i = 0; i < 25; ++i) a[i] = _mm512_load_si512(words[i]);
  const __m512i index = _mm512_load_si512(offset);
  const unsigned char* p = data[0];
  for (; blocks > 0; --blocks, p += rate) {
    for (std::size_t i = 0; i < rate / 8; ++i) {
      a[i] = _mm512_xor_si512(
          a[i], _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 0xff, index, p + 8 * i, 1));
    }
    for (const std::uint64_t rc : kRoundConstants) {
      __m512i c[5], b[25];
      for (int x = 0; x < 5; ++x)
        c[x] = Xor3(Xor3(a[x], a[x + 5], a[x + 10]), a[x + 15], a[x + 20]);
      for (int x = 0; x < 5; ++x) {
        const __m512i d = _mm512_xor_si512(c[(x + 4) % 5], Rol(c[(x + 1) % 5], 1));
        for (int y = 0; y < 25; y += 5) a[x + y] = _mm512_xor_si512(a[x + y], d);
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
          a[x + y] =
              _mm512_ternarylogic_epi64(b[x + y], b[(x + 1) % 5 + y], b[(x + 2) % 5 + y], 0xd2);
        }
      }
      a[0] = _mm512_xor_si512(a[0], _mm512_set1_epi64(static_cast<long long>(rc)));
    }
  }
  for (int i = 0; i < 25; ++i) _mm512_store_si512(words[i], a[i]);
  for (std::size_t k = 0; k < lanes; ++k) {
    for (int i = 0; i < 25; ++i) state[k][i] = words[i][k];
  }
}

}  // namespace

void Sha3AbsorbAvx512Lanes(std::uint64_t* const a[], std::size_t rate,
                           const unsigned char* const data[], std::size_t lanes,
                           std::size_t blocks) noexcept {
  AbsorbEight(a, rate, data, lanes, blocks);
}

}  // namespace digestbox
#endif
