/*
 * Folds 64-byte message blocks into SHA-256 state with a plain C++ kernel or an x86 one that
 * interleaves up to four streams. Sha256Write and Sha256Sum pass a callback to the state's block
 * buffer, which leads through Compress to the chosen kernel; Sha256WriteLanes hands whole blocks
 * to the kernel directly and keeps the buffer's length in step. Outside the kernels h is held as
 * eight words in plain order, so the vector kernel rearranges it on entry and back on exit. The
 * kernel argument must be one that Sha256LaneKernelRuns accepts on this processor.
 */
#include "hash/sha256.h"

#include <bit>
#include <cassert>

#include "hash/sha_streams.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace digestbox {
namespace {

// The alignment is required by the vector kernel, which loads four constants at a time with an
// aligned load; kK + 4 * g is then a multiple of 16 bytes for every group.
alignas(16) constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Message words are big-endian on every host.
inline std::uint32_t Word(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

void CompressPortable(std::uint32_t h[8], const unsigned char* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = Word(p + 4 * t);
    // Each new word depends on words up to 16 back, so the schedule is filled in rising order;
    // w[16] comes from w[0], w[1], w[9] and w[14].
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 =
          std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // The eighth working word is called k because h is the state array; the round constants are
    // kK.
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t t1 = k + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) +
                               ((e & f) ^ (~e & g)) + kK[t] + w[t];
      const std::uint32_t t2 =
          (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // Shifted from the last word backwards so that each value is copied before it is
      // overwritten; t1 and t2 were computed from the old values above.
      k = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
  }
}

#if defined(__x86_64__)
// The SHA-extension kernel. Each round instruction does two rounds and must wait for the one
// before it, so one stream leaves the unit idle most of the time; here every step is done for
// each of the N streams in turn, N independent chains the processor runs side by side.
#define SHA256_STREAMS __attribute__((target("sha,sse4.1,ssse3")))
#define SHA256_STREAMS_INLINE SHA256_STREAMS __attribute__((always_inline)) inline

template <std::size_t N>
SHA256_STREAMS void CompressStreams(std::uint32_t* const h[], const unsigned char* const data[],
                                    std::size_t blocks) {
  // Reverses the bytes inside each 32-bit word but leaves the words in order, the first in the
  // lowest lane, so that they line up with the constants loaded from kK.
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // The state as the round instruction holds it: (a, b, e, f) and (c, d, g, h).
  __m128i abef[N], cdgh[N];
  for (std::size_t s = 0; s < N; ++s) {
    // From the lowest lane up, this holds b, a, d, c, and the next load holds h, g, f, e. Joining
    // the halves then gives f, e, b, a in abef and h, g, d, c in cdgh, the lane order the round
    // instruction needs.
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
      // Kept for the addition at the end of the block, since the rounds overwrite both registers.
      abef0[s] = abef[s];
      cdgh0[s] = cdgh[s];
    }
    // Unrolled whole, so that the message words stay in registers and the steps interleave.
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kK + 4 * g));
#pragma GCC unroll 4
      for (std::size_t s = 0; s < N; ++s) {
        // The slot for group g still holds group g - 4, the oldest input of the schedule, until
        // the assignment below replaces it.
        __m128i& x = w[s][g % 4];
        if (g < 4) {
          x = _mm_shuffle_epi8(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[s] + 64 * b + 16 * g)), swap);
        } else {
          // W[g] = msg2(msg1(W[g-4], W[g-3]) + (W[g-2], W[g-1]) moved by a word, W[g-1]).
          const __m128i& w1 = w[s][(g + 3) % 4];
          const __m128i& w2 = w[s][(g + 2) % 4];
          const __m128i& w3 = w[s][(g + 1) % 4];
          // The alignr picks the words seven back from each new one: for g = 4, which makes W[16]
          // to W[19], it yields W[9] to W[12]. The last instruction needs w1 for the words two
          // back, and works out the upper two new words from the lower two.
          x = _mm_sha256msg2_epu32(
              _mm_add_epi32(_mm_sha256msg1_epu32(x, w3), _mm_alignr_epi8(w1, w2, 4)), w1);
        }
        const __m128i m = _mm_add_epi32(x, k);
        // Two rounds turn the old (a, b, e, f) into the new (c, d, g, h), so only the other half
        // is computed. After this line the two variables have swapped roles, and the next line
        // swaps them back; its shuffle brings the upper two words of m down to the lanes the
        // instruction reads.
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
    // Undoes the entry shuffle: from the lowest lane up these are a, b, e, f and g, h, c, d, which
    // the blend and the alignr join into a to d and e to h.
    const __m128i feba = _mm_shuffle_epi32(abef[s], 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh[s], 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h[s]), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h[s] + 4), _mm_alignr_epi8(dchg, feba, 8));
  }
}

#endif

// Wraps a single stream in one-element arrays for the N = 1 kernel. In a build for another
// processor family either kernel value ends in the portable code.
void Compress(Sha256LaneKernel kernel, std::uint32_t h[8], const unsigned char* p,
              std::size_t blocks) {
#if defined(__x86_64__)
  if (kernel == Sha256LaneKernel::kShaStreams) {
    std::uint32_t* const hs[1] = {h};
    const unsigned char* const ps[1] = {p};
    CompressStreams<1>(hs, ps, blocks);
    return;
  }
#endif
  (void)kernel;
  CompressPortable(h, p, blocks);
}

}  // namespace

bool Sha256LaneKernelRuns(Sha256LaneKernel kernel) {
  switch (kernel) {
    case Sha256LaneKernel::kPortable:
      return true;
    case Sha256LaneKernel::kShaStreams:
#if defined(__x86_64__)
      return ShaStreamsRun();
#else
      return false;
#endif
  }
  // Reached for a value that is none of the enumerators.
  return false;
}

Sha256LaneKernel FastestSha256LaneKernel() {
  return Sha256LaneKernelRuns(Sha256LaneKernel::kShaStreams) ? Sha256LaneKernel::kShaStreams
                                                             : Sha256LaneKernel::kPortable;
}

void Sha256Write(Sha256LaneKernel kernel, Sha256State* s, const void* data,
                 std::size_t size) noexcept {
  s->buffer.Write(data, size, [kernel, s](const unsigned char* p, std::size_t blocks) {
    Compress(kernel, s->h, p, blocks);
  });
}

void Sha256Sum(Sha256LaneKernel kernel, const Sha256State& state, unsigned char digest[32]) {
  // Finishing pads and compresses in this copy, so the caller can take a digest midway and go on
  // writing.
  Sha256State s = state;
  s.buffer.Finish([kernel, &s](const unsigned char* p, std::size_t blocks) {
    Compress(kernel, s.h, p, blocks);
  });
  // The top byte of each word comes first: i = 0 takes h[0] >> 24 and i = 31 the low byte of h[7].
  for (int i = 0; i < 32; ++i)
    digest[i] = static_cast<unsigned char>(s.h[i / 4] >> (24 - 8 * (i % 4)));
}

void Sha256WriteLanes(Sha256LaneKernel kernel, Sha256State* const states[],
                      const unsigned char* const data[], std::size_t lanes,
                      std::size_t blocks) noexcept {
  assert(lanes <= kSha256MostLanes);
  if (lanes == 0 || blocks == 0) return;
  std::uint32_t* h[kSha256MostLanes];
  for (std::size_t k = 0; k < lanes; ++k) {
    // A partial block waiting in the buffer would belong before data[k], but this path would
    // compress past it; hence the multiple of 64.
    assert(states[k]->buffer.length % 64 == 0);
    states[k]->buffer.length += 64 * std::uint64_t{blocks};
    h[k] = states[k]->h;
  }
#if defined(__x86_64__)
  if (kernel == Sha256LaneKernel::kShaStreams) {
    WithStreamCount(lanes, [&]<std::size_t N>() { CompressStreams<N>(h, data, blocks); });
    return;
  }
#endif
  (void)kernel;
  for (std::size_t k = 0; k < lanes; ++k) CompressPortable(h[k], data[k], blocks);
}

}  // namespace digestbox
