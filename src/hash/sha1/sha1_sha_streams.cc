// SHA-1's stream kernel: the SHA extensions (with SSSE3 and SSE4.1), up to four streams
// interleaved.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/x86/kernels.h"
#include "hash/x86/sha_streams.h"

namespace digestbox {
namespace {

// The SHA-extension kernel: each step done for each of the N streams in turn, N independent
// chains of the four-round instruction side by side.
#define SHA1_STREAMS __attribute__((target(DIGESTBOX_TARGET_SHA_STREAMS)))

template <int kFunction>
SHA1_STREAMS __attribute__((always_inline)) inline __m128i Rounds4(__m128i abcd, __m128i e) {
  return _mm_sha1rnds4_epu32(abcd, e, kFunction);
}

template <std::size_t N>
SHA1_STREAMS void CompressStreams(std::uint32_t* const h[], const unsigned char* const data[],
                                  std::size_t blocks) {
  const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd[N], e0[N];
  for (std::size_t s = 0; s < N; ++s) {
    abcd[s] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h[s])), 0x1b);
    e0[s] = _mm_set_epi32(static_cast<int>(h[s][4]), 0, 0, 0);
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    __m128i w[N][4];  // the last four groups of four message words
    __m128i abcd0[N], saved[N];
    for (std::size_t s = 0; s < N; ++s) abcd0[s] = saved[s] = abcd[s];
      // Unrolled whole, so that the message words stay in registers and the steps interleave.
#pragma GCC unroll 20
    for (int g = 0; g < 20; ++g) {
#pragma GCC unroll 4
      for (std::size_t s = 0; s < N; ++s) {
        __m128i& x = w[s][g % 4];
        if (g < 4) {
          x = _mm_shuffle_epi8(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[s] + 64 * b + 16 * g)), swap);
        } else {
          // W[g] = msg2(msg1(W[g-4], W[g-3]) ^ W[g-2], W[g-1]).
          x = _mm_sha1msg2_epu32(
              _mm_xor_si128(_mm_sha1msg1_epu32(x, w[s][(g + 1) % 4]), w[s][(g + 2) % 4]),
              w[s][(g + 3) % 4]);
        }
        // The fifth word of the next four rounds: E, from the state four rounds back.
        const __m128i e = g == 0 ? _mm_add_epi32(e0[s], x) : _mm_sha1nexte_epu32(saved[s], x);
        saved[s] = abcd[s];
        switch (g / 5) {
          case 0:
            abcd[s] = Rounds4<0>(abcd[s], e);
            break;
          case 1:
            abcd[s] = Rounds4<1>(abcd[s], e);
            break;
          case 2:
            abcd[s] = Rounds4<2>(abcd[s], e);
            break;
          default:
            abcd[s] = Rounds4<3>(abcd[s], e);
            break;
        }
      }
    }
    for (std::size_t s = 0; s < N; ++s) {
      e0[s] = _mm_sha1nexte_epu32(saved[s], e0[s]);
      abcd[s] = _mm_add_epi32(abcd[s], abcd0[s]);
    }
  }
  for (std::size_t s = 0; s < N; ++s) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h[s]), _mm_shuffle_epi32(abcd[s], 0x1b));
    h[s][4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0[s], 3));
  }
}

}  // namespace

void Sha1CompressShaStreams(std::uint32_t* const h[], const unsigned char* const data[],
                            std::size_t lanes, std::size_t blocks) noexcept {
  WithStreamCount(lanes, [&]<std::size_t N>() { CompressStreams<N>(h, data, blocks); });
}

}  // namespace digestbox
#endif
