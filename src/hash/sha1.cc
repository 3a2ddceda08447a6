/*
 * Folds 64-byte message blocks into SHA-1 state, either one stream at a time in plain C++ or up to
 * four interleaved through the x86 SHA instructions. Sha1Write and Sha1Sum reach the compression
 * through a callback they hand to the state's block buffer; Sha1WriteLanes goes round the buffer,
 * advances its length itself and feeds the blocks straight to a kernel. Both kernels read and
 * leave h as the five words in plain order, so one state may pass from one to the other between
 * calls. Callers choose a kernel that Sha1LaneKernelRuns accepts, as the write paths do not ask
 * again.
 */
#include "hash/sha1.h"

#include <bit>
#include <cassert>

#include "hash/sha_streams.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace digestbox {
namespace {

// Message words are big-endian on every host.
inline std::uint32_t Word(const unsigned char* p) {
  // Each byte is widened before its shift: an unsigned char promotes to int, where a byte of 0x80
  // or more would not fit after moving up 24 bits. Bytes 01 02 03 04 give 0x01020304.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

void CompressPortable(std::uint32_t h[5], const unsigned char* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = Word(p + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
      std::uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5a827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
      }
      const std::uint32_t next = std::rotl(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = std::rotl(b, 30);
      b = a;
      a = next;
    }
    // The block's result is added to the state it started from, so h must stay untouched during
    // the 80 rounds.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
}

#if defined(__x86_64__)
// The SHA-extension kernel: each step done for each of the N streams in turn, N independent
// chains of the four-round instruction side by side.
#define SHA1_STREAMS __attribute__((target("sha,sse4.1,ssse3")))

// The function number is a template parameter because the instruction takes it as an immediate; it
// selects both the round function and its constant.
template <int kFunction>
SHA1_STREAMS __attribute__((always_inline)) inline __m128i Rounds4(__m128i abcd, __m128i e) {
  return _mm_sha1rnds4_epu32(abcd, e, kFunction);
}

template <std::size_t N>
SHA1_STREAMS void CompressStreams(std::uint32_t* const h[], const unsigned char* const data[],
                                  std::size_t blocks) {
  // Reverses all 16 bytes, which turns each word big-endian and also puts the first word in the
  // top lane, where the SHA-1 instructions expect it.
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
        // w[s] is a ring of four groups, and x still holds group g - 4 until it is overwritten. At
        // g = 5, slot 1 holds group 1 while slots 2, 3 and 0 hold groups 2, 3 and 4.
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
        // Must come after e is derived from the old value and before the rounds replace abcd: the
        // next group's e is this state's a, rotated by 30.
        saved[s] = abcd[s];
        // Five groups of four rounds make the 20 rounds of one function; g = 7, rounds 28 to 31,
        // falls in case 1.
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
      // The final e is the a from before the last four rounds, rotated by 30; the same instruction
      // adds it to e0, which has kept the block's starting e.
      e0[s] = _mm_sha1nexte_epu32(saved[s], e0[s]);
      abcd[s] = _mm_add_epi32(abcd[s], abcd0[s]);
    }
  }
  for (std::size_t s = 0; s < N; ++s) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h[s]), _mm_shuffle_epi32(abcd[s], 0x1b));
    h[s][4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0[s], 3));
  }
}

#endif

void Compress(Sha1LaneKernel kernel, std::uint32_t h[5], const unsigned char* p,
              std::size_t blocks) {
#if defined(__x86_64__)
  if (kernel == Sha1LaneKernel::kShaStreams) {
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

bool Sha1LaneKernelRuns(Sha1LaneKernel kernel) {
  switch (kernel) {
    case Sha1LaneKernel::kPortable:
      return true;
    case Sha1LaneKernel::kShaStreams:
#if defined(__x86_64__)
      return ShaStreamsRun();
#else
      return false;
#endif
  }
  return false;
}

Sha1LaneKernel FastestSha1LaneKernel() {
  return Sha1LaneKernelRuns(Sha1LaneKernel::kShaStreams) ? Sha1LaneKernel::kShaStreams
                                                         : Sha1LaneKernel::kPortable;
}

void Sha1Write(Sha1LaneKernel kernel, Sha1State* s, const void* data, std::size_t size) noexcept {
  s->buffer.Write(data, size, [kernel, s](const unsigned char* p, std::size_t blocks) {
    Compress(kernel, s->h, p, blocks);
  });
}

void Sha1Sum(Sha1LaneKernel kernel, const Sha1State& state, unsigned char digest[20]) {
  Sha1State s = state;
  s.buffer.Finish([kernel, &s](const unsigned char* p, std::size_t blocks) {
    Compress(kernel, s.h, p, blocks);
  });
  // Big-endian output: i = 5 takes h[1] >> 16, the second byte of the second word.
  for (int i = 0; i < 20; ++i)
    digest[i] = static_cast<unsigned char>(s.h[i / 4] >> (24 - 8 * (i % 4)));
}

void Sha1WriteLanes(Sha1LaneKernel kernel, Sha1State* const states[],
                    const unsigned char* const data[], std::size_t lanes,
                    std::size_t blocks) noexcept {
  assert(lanes <= kSha1MostLanes);
  if (lanes == 0 || blocks == 0) return;
  std::uint32_t* h[kSha1MostLanes];
  for (std::size_t k = 0; k < lanes; ++k) {
    assert(states[k]->buffer.length % 64 == 0);
    // These blocks never pass through buffer.Write, so the byte count that the padding encodes is
    // moved on here; three blocks add 192.
    states[k]->buffer.length += 64 * std::uint64_t{blocks};
    h[k] = states[k]->h;
  }
#if defined(__x86_64__)
  if (kernel == Sha1LaneKernel::kShaStreams) {
    // Turns the run-time lane count into the constant N that sizes the kernel's arrays and lets
    // its inner loops unroll.
    WithStreamCount(lanes, [&]<std::size_t N>() { CompressStreams<N>(h, data, blocks); });
    return;
  }
#endif
  (void)kernel;
  for (std::size_t k = 0; k < lanes; ++k) CompressPortable(h[k], data[k], blocks);
}

}  // namespace digestbox
