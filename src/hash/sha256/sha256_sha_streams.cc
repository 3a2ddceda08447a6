// SHA-256's stream kernel: the SHA extensions (with SSSE3 and SSE4.1), up to four streams
// interleaved.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/sha256/sha256_constants.h"
#include "hash/x86/kernels.h"
#include "hash/x86/sha_streams.h"

namespace digestbox {
namespace {

using sha256::kK;

// The SHA-extension kernel. Each round instruction does two rounds and must wait for the one
// before it, so one stream leaves the unit idle most of the time; here every step is done for
// each of the N streams in turn, N independent chains the processor runs side by side.
#define SHA256_STREAMS __attribute__((target(DIGESTBOX_TARGET_SHA_STREAMS)))
#define SHA256_STREAMS_INLINE SHA256_STREAMS __attribute__((always_inline)) inline

template <std::size_t N>
SHA256_STREAMS void CompressStreams(std::uint32_t* const h[], const unsigned char* const data[],
                                    std::size_t blocks) {
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // The state as the round instruction holds it: (a, b, e, f) and (c, d, g, h).
  __m128i abef[N], cdgh[N];
  for (std::size_t s = 0; s < N; ++s) {
    const __m128i dcba =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h[s])), 0xb1);
    const __m128i efgh =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h[s] + 4)), 0x1b);
    abef[s] = _mm_alignr_epi8(dcba, efgh, 8);
    cdgh[s] = _mm_blend_epi16(efgh, dcba, 0xf0);
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    __m128i w[N][4];  // the last four groups of four message words
    __m128i abef0[N], cdgh0[N];
    for (std::size_t s = 0; s < N; ++s) {
      abef0[s] = abef[s];
      cdgh0[s] = cdgh[s];
    }
    // Unrolled whole, so that the message words stay in registers and the steps interleave.
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kK + 4 * g));
#pragma GCC unroll 4
      for (std::size_t s = 0; s < N; ++s) {
        __m128i& x = w[s][g % 4];
        if (g < 4) {
          x = _mm_shuffle_epi8(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[s] + 64 * b + 16 * g)), swap);
        } else {
          // W[g] = msg2(msg1(W[g-4], W[g-3]) + (W[g-2], W[g-1]) moved by a word, W[g-1]).
          const __m128i& w1 = w[s][(g + 3) % 4];
          const __m128i& w2 = w[s][(g + 2) % 4];
          const __m128i& w3 = w[s][(g + 1) % 4];
          x = _mm_sha256msg2_epu32(
              _mm_add_epi32(_mm_sha256msg1_epu32(x, w3), _mm_alignr_epi8(w1, w2, 4)), w1);
        }
        const __m128i m = _mm_add_epi32(x, k);
        cdgh[s] = _mm_sha256rnds2_epu32(cdgh[s], abef[s], m);
        abef[s] = _mm_sha256rnds2_epu32(abef[s], cdgh[s], _mm_shuffle_epi32(m, 0x0e));
      }
    }
    for (std::size_t s = 0; s < N; ++s) {
      abef[s] = _mm_add_epi32(abef[s], abef0[s]);
      cdgh[s] = _mm_add_epi32(cdgh[s], cdgh0[s]);
    }
  }
  for (std::size_t s = 0; s < N; ++s) {
    const __m128i feba = _mm_shuffle_epi32(abef[s], 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh[s], 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h[s]), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h[s] + 4), _mm_alignr_epi8(dchg, feba, 8));
  }
}

}  // namespace

void Sha256CompressShaStreams(std::uint32_t* const h[], const unsigned char* const data[],
                              std::size_t lanes, std::size_t blocks) noexcept {
  WithStreamCount(lanes, [&]<std::size_t N>() { CompressStreams<N>(h, data, blocks); });
}

}  // namespace digestbox
#endif
