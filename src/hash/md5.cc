#include "hash/md5.h"

#include <cassert>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace digestbox {
namespace {

// The 64 steps of a block form one chain through a, b, c and d, so each step is written to
// keep its path from the previous result short: the message word and the constant are added
// into `a` before the round function's value is known, and what does not depend on the
// previous result (`c & ~d`, `~d`) is computed off the chain.
inline std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Message words are little-endian on every host; compilers turn this into one load where the
// host allows it.
inline std::uint32_t Word(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Keeps the compiler from moving the constant's addition back onto the chain, after the round
// function (clang does); costs no instruction.
#if defined(__GNUC__)
#define MD5_EARLY(x) __asm__("" : "+r"(x))
#else
#define MD5_EARLY(x)
#endif

#define MD5_F(a, b, c, d, w, k, s) \
  a += (w) + (k);                  \
  MD5_EARLY(a);                    \
  a += (d) ^ ((b) & ((c) ^ (d)));  \
  a = Rotl(a, s) + (b);

// G = (b & d) | (c & ~d): the two terms never share a bit, so they are added one by one, and
// the first does not wait for b.
#define MD5_G(a, b, c, d, w, k, s) \
  a += (w) + (k) + ((c) & ~(d));   \
  MD5_EARLY(a);                    \
  a += (b) & (d);                  \
  a = Rotl(a, s) + (b);

#define MD5_H(a, b, c, d, w, k, s) \
  a += (w) + (k);                  \
  MD5_EARLY(a);                    \
  a += (b) ^ ((c) ^ (d));          \
  a = Rotl(a, s) + (b);

#define MD5_I(a, b, c, d, w, k, s) \
  a += (w) + (k);                  \
  MD5_EARLY(a);                    \
  a += (c) ^ ((b) | ~(d));         \
  a = Rotl(a, s) + (b);

void Compress(std::uint32_t h[4], const unsigned char* p, std::size_t blocks) {
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (; blocks > 0; --blocks, p += 64) {
    const std::uint32_t w0 = Word(p), w1 = Word(p + 4), w2 = Word(p + 8), w3 = Word(p + 12);
    const std::uint32_t w4 = Word(p + 16), w5 = Word(p + 20), w6 = Word(p + 24), w7 = Word(p + 28);
    const std::uint32_t w8 = Word(p + 32), w9 = Word(p + 36), w10 = Word(p + 40),
                        w11 = Word(p + 44);
    const std::uint32_t w12 = Word(p + 48), w13 = Word(p + 52), w14 = Word(p + 56),
                        w15 = Word(p + 60);
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    // The 64 steps, two to a line, as the rounds are usually laid out.
    // clang-format off
    MD5_F(a, b, c, d, w0, 0xd76aa478, 7)   MD5_F(d, a, b, c, w1, 0xe8c7b756, 12)
    MD5_F(c, d, a, b, w2, 0x242070db, 17)  MD5_F(b, c, d, a, w3, 0xc1bdceee, 22)
    MD5_F(a, b, c, d, w4, 0xf57c0faf, 7)   MD5_F(d, a, b, c, w5, 0x4787c62a, 12)
    MD5_F(c, d, a, b, w6, 0xa8304613, 17)  MD5_F(b, c, d, a, w7, 0xfd469501, 22)
    MD5_F(a, b, c, d, w8, 0x698098d8, 7)   MD5_F(d, a, b, c, w9, 0x8b44f7af, 12)
    MD5_F(c, d, a, b, w10, 0xffff5bb1, 17) MD5_F(b, c, d, a, w11, 0x895cd7be, 22)
    MD5_F(a, b, c, d, w12, 0x6b901122, 7)  MD5_F(d, a, b, c, w13, 0xfd987193, 12)
    MD5_F(c, d, a, b, w14, 0xa679438e, 17) MD5_F(b, c, d, a, w15, 0x49b40821, 22)

    MD5_G(a, b, c, d, w1, 0xf61e2562, 5)   MD5_G(d, a, b, c, w6, 0xc040b340, 9)
    MD5_G(c, d, a, b, w11, 0x265e5a51, 14) MD5_G(b, c, d, a, w0, 0xe9b6c7aa, 20)
    MD5_G(a, b, c, d, w5, 0xd62f105d, 5)   MD5_G(d, a, b, c, w10, 0x02441453, 9)
    MD5_G(c, d, a, b, w15, 0xd8a1e681, 14) MD5_G(b, c, d, a, w4, 0xe7d3fbc8, 20)
    MD5_G(a, b, c, d, w9, 0x21e1cde6, 5)   MD5_G(d, a, b, c, w14, 0xc33707d6, 9)
    MD5_G(c, d, a, b, w3, 0xf4d50d87, 14)  MD5_G(b, c, d, a, w8, 0x455a14ed, 20)
    MD5_G(a, b, c, d, w13, 0xa9e3e905, 5)  MD5_G(d, a, b, c, w2, 0xfcefa3f8, 9)
    MD5_G(c, d, a, b, w7, 0x676f02d9, 14)  MD5_G(b, c, d, a, w12, 0x8d2a4c8a, 20)

    MD5_H(a, b, c, d, w5, 0xfffa3942, 4)   MD5_H(d, a, b, c, w8, 0x8771f681, 11)
    MD5_H(c, d, a, b, w11, 0x6d9d6122, 16) MD5_H(b, c, d, a, w14, 0xfde5380c, 23)
    MD5_H(a, b, c, d, w1, 0xa4beea44, 4)   MD5_H(d, a, b, c, w4, 0x4bdecfa9, 11)
    MD5_H(c, d, a, b, w7, 0xf6bb4b60, 16)  MD5_H(b, c, d, a, w10, 0xbebfbc70, 23)
    MD5_H(a, b, c, d, w13, 0x289b7ec6, 4)  MD5_H(d, a, b, c, w0, 0xeaa127fa, 11)
    MD5_H(c, d, a, b, w3, 0xd4ef3085, 16)  MD5_H(b, c, d, a, w6, 0x04881d05, 23)
    MD5_H(a, b, c, d, w9, 0xd9d4d039, 4)   MD5_H(d, a, b, c, w12, 0xe6db99e5, 11)
    MD5_H(c, d, a, b, w15, 0x1fa27cf8, 16) MD5_H(b, c, d, a, w2, 0xc4ac5665, 23)

    MD5_I(a, b, c, d, w0, 0xf4292244, 6)   MD5_I(d, a, b, c, w7, 0x432aff97, 10)
    MD5_I(c, d, a, b, w14, 0xab9423a7, 15) MD5_I(b, c, d, a, w5, 0xfc93a039, 21)
    MD5_I(a, b, c, d, w12, 0x655b59c3, 6)  MD5_I(d, a, b, c, w3, 0x8f0ccc92, 10)
    MD5_I(c, d, a, b, w10, 0xffeff47d, 15) MD5_I(b, c, d, a, w1, 0x85845dd1, 21)
    MD5_I(a, b, c, d, w8, 0x6fa87e4f, 6)   MD5_I(d, a, b, c, w15, 0xfe2ce6e0, 10)
    MD5_I(c, d, a, b, w6, 0xa3014314, 15)  MD5_I(b, c, d, a, w13, 0x4e0811a1, 21)
    MD5_I(a, b, c, d, w4, 0xf7537e82, 6)   MD5_I(d, a, b, c, w11, 0xbd3af235, 10)
    MD5_I(c, d, a, b, w2, 0x2ad7d2bb, 15)  MD5_I(b, c, d, a, w9, 0xeb86d391, 21)
        // clang-format on

        a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  h[0] = a;
  h[1] = b;
  h[2] = c;
  h[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_EARLY

#if defined(__x86_64__)
// Sixteen states in the sixteen 32-bit lanes of AVX-512 registers: a, b, c and d of every state
// advance together, one vector instruction per scalar one. Each round function is one
// three-input logic instruction, and the rotations are single instructions too. The message
// words of the sixteen blocks are gathered from their sixteen addresses, word t of every block
// into one register.
#define MD5_LANES __attribute__((target("avx512f")))
#define MD5_LANES_INLINE MD5_LANES __attribute__((always_inline)) inline

// The round functions as truth tables of (b, c, d): F = b ? c : d, G = d ? b : c,
// H = b ^ c ^ d, I = c ^ (b | ~d).
constexpr int kLaneF = 0xca, kLaneG = 0xe4, kLaneH = 0x96, kLaneI = 0x39;

// The sixteen words of every lane's block at `at`, word t of all sixteen lanes in w[t]: each
// lane's block is one load, and a 16-by-16 transpose of 32-bit words (four rounds of shuffles)
// turns the sixteen rows into sixteen columns; gathering each word from sixteen addresses took
// twice as long on AMD EPYC. (The masked forms, with every lane on, spare g++ 12 a false warning
// about the unmasked forms' undefined start value.)
MD5_LANES_INLINE void LoadColumns(const unsigned char* const row[16], std::size_t at,
                                  __m512i w[16]) {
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

#define MD5_LANE_STEP(a, b, c, d, f, w, k, s)                                           \
  a = _mm512_add_epi32(a, _mm512_add_epi32(w, _mm512_set1_epi32(static_cast<int>(k)))); \
  a = _mm512_add_epi32(a, _mm512_ternarylogic_epi32(b, c, d, f));                       \
  a = _mm512_add_epi32(_mm512_maskz_rol_epi32(0xffff, a, s), b);

MD5_LANES void CompressSixteen(Md5State* const states[], const unsigned char* const data[],
                               std::size_t lanes, std::size_t blocks) {
  // Lanes past `lanes` repeat lane 0: computed alongside, never stored.
  alignas(64) std::uint32_t h[4][16];
  const unsigned char* row[16];
  for (std::size_t k = 0; k < 16; ++k) {
    const std::size_t from = k < lanes ? k : 0;
    for (int i = 0; i < 4; ++i) h[i][k] = states[from]->h[i];
    row[k] = data[from];
  }
  __m512i a = _mm512_load_si512(h[0]), b = _mm512_load_si512(h[1]);
  __m512i c = _mm512_load_si512(h[2]), d = _mm512_load_si512(h[3]);
  for (std::size_t at = 0; at < 64 * blocks; at += 64) {
    __m512i w[16];
    LoadColumns(row, at, w);
    const __m512i a0 = a, b0 = b, c0 = c, d0 = d;
    // clang-format off
    MD5_LANE_STEP(a, b, c, d, kLaneF, w[0], 0xd76aa478, 7)   MD5_LANE_STEP(d, a, b, c, kLaneF, w[1], 0xe8c7b756, 12)
    MD5_LANE_STEP(c, d, a, b, kLaneF, w[2], 0x242070db, 17)  MD5_LANE_STEP(b, c, d, a, kLaneF, w[3], 0xc1bdceee, 22)
    MD5_LANE_STEP(a, b, c, d, kLaneF, w[4], 0xf57c0faf, 7)   MD5_LANE_STEP(d, a, b, c, kLaneF, w[5], 0x4787c62a, 12)
    MD5_LANE_STEP(c, d, a, b, kLaneF, w[6], 0xa8304613, 17)  MD5_LANE_STEP(b, c, d, a, kLaneF, w[7], 0xfd469501, 22)
    MD5_LANE_STEP(a, b, c, d, kLaneF, w[8], 0x698098d8, 7)   MD5_LANE_STEP(d, a, b, c, kLaneF, w[9], 0x8b44f7af, 12)
    MD5_LANE_STEP(c, d, a, b, kLaneF, w[10], 0xffff5bb1, 17) MD5_LANE_STEP(b, c, d, a, kLaneF, w[11], 0x895cd7be, 22)
    MD5_LANE_STEP(a, b, c, d, kLaneF, w[12], 0x6b901122, 7)  MD5_LANE_STEP(d, a, b, c, kLaneF, w[13], 0xfd987193, 12)
    MD5_LANE_STEP(c, d, a, b, kLaneF, w[14], 0xa679438e, 17) MD5_LANE_STEP(b, c, d, a, kLaneF, w[15], 0x49b40821, 22)

    MD5_LANE_STEP(a, b, c, d, kLaneG, w[1], 0xf61e2562, 5)   MD5_LANE_STEP(d, a, b, c, kLaneG, w[6], 0xc040b340, 9)
    MD5_LANE_STEP(c, d, a, b, kLaneG, w[11], 0x265e5a51, 14) MD5_LANE_STEP(b, c, d, a, kLaneG, w[0], 0xe9b6c7aa, 20)
    MD5_LANE_STEP(a, b, c, d, kLaneG, w[5], 0xd62f105d, 5)   MD5_LANE_STEP(d, a, b, c, kLaneG, w[10], 0x02441453, 9)
    MD5_LANE_STEP(c, d, a, b, kLaneG, w[15], 0xd8a1e681, 14) MD5_LANE_STEP(b, c, d, a, kLaneG, w[4], 0xe7d3fbc8, 20)
    MD5_LANE_STEP(a, b, c, d, kLaneG, w[9], 0x21e1cde6, 5)   MD5_LANE_STEP(d, a, b, c, kLaneG, w[14], 0xc33707d6, 9)
    MD5_LANE_STEP(c, d, a, b, kLaneG, w[3], 0xf4d50d87, 14)  MD5_LANE_STEP(b, c, d, a, kLaneG, w[8], 0x455a14ed, 20)
    MD5_LANE_STEP(a, b, c, d, kLaneG, w[13], 0xa9e3e905, 5)  MD5_LANE_STEP(d, a, b, c, kLaneG, w[2], 0xfcefa3f8, 9)
    MD5_LANE_STEP(c, d, a, b, kLaneG, w[7], 0x676f02d9, 14)  MD5_LANE_STEP(b, c, d, a, kLaneG, w[12], 0x8d2a4c8a, 20)

    MD5_LANE_STEP(a, b, c, d, kLaneH, w[5], 0xfffa3942, 4)   MD5_LANE_STEP(d, a, b, c, kLaneH, w[8], 0x8771f681, 11)
    MD5_LANE_STEP(c, d, a, b, kLaneH, w[11], 0x6d9d6122, 16) MD5_LANE_STEP(b, c, d, a, kLaneH, w[14], 0xfde5380c, 23)
    MD5_LANE_STEP(a, b, c, d, kLaneH, w[1], 0xa4beea44, 4)   MD5_LANE_STEP(d, a, b, c, kLaneH, w[4], 0x4bdecfa9, 11)
    MD5_LANE_STEP(c, d, a, b, kLaneH, w[7], 0xf6bb4b60, 16)  MD5_LANE_STEP(b, c, d, a, kLaneH, w[10], 0xbebfbc70, 23)
    MD5_LANE_STEP(a, b, c, d, kLaneH, w[13], 0x289b7ec6, 4)  MD5_LANE_STEP(d, a, b, c, kLaneH, w[0], 0xeaa127fa, 11)
    MD5_LANE_STEP(c, d, a, b, kLaneH, w[3], 0xd4ef3085, 16)  MD5_LANE_STEP(b, c, d, a, kLaneH, w[6], 0x04881d05, 23)
    MD5_LANE_STEP(a, b, c, d, kLaneH, w[9], 0xd9d4d039, 4)   MD5_LANE_STEP(d, a, b, c, kLaneH, w[12], 0xe6db99e5, 11)
    MD5_LANE_STEP(c, d, a, b, kLaneH, w[15], 0x1fa27cf8, 16) MD5_LANE_STEP(b, c, d, a, kLaneH, w[2], 0xc4ac5665, 23)

    MD5_LANE_STEP(a, b, c, d, kLaneI, w[0], 0xf4292244, 6)   MD5_LANE_STEP(d, a, b, c, kLaneI, w[7], 0x432aff97, 10)
    MD5_LANE_STEP(c, d, a, b, kLaneI, w[14], 0xab9423a7, 15) MD5_LANE_STEP(b, c, d, a, kLaneI, w[5], 0xfc93a039, 21)
    MD5_LANE_STEP(a, b, c, d, kLaneI, w[12], 0x655b59c3, 6)  MD5_LANE_STEP(d, a, b, c, kLaneI, w[3], 0x8f0ccc92, 10)
    MD5_LANE_STEP(c, d, a, b, kLaneI, w[10], 0xffeff47d, 15) MD5_LANE_STEP(b, c, d, a, kLaneI, w[1], 0x85845dd1, 21)
    MD5_LANE_STEP(a, b, c, d, kLaneI, w[8], 0x6fa87e4f, 6)   MD5_LANE_STEP(d, a, b, c, kLaneI, w[15], 0xfe2ce6e0, 10)
    MD5_LANE_STEP(c, d, a, b, kLaneI, w[6], 0xa3014314, 15)  MD5_LANE_STEP(b, c, d, a, kLaneI, w[13], 0x4e0811a1, 21)
    MD5_LANE_STEP(a, b, c, d, kLaneI, w[4], 0xf7537e82, 6)   MD5_LANE_STEP(d, a, b, c, kLaneI, w[11], 0xbd3af235, 10)
    MD5_LANE_STEP(c, d, a, b, kLaneI, w[2], 0x2ad7d2bb, 15)  MD5_LANE_STEP(b, c, d, a, kLaneI, w[9], 0xeb86d391, 21)
        // clang-format on
        a = _mm512_add_epi32(a, a0);
    b = _mm512_add_epi32(b, b0);
    c = _mm512_add_epi32(c, c0);
    d = _mm512_add_epi32(d, d0);
  }
  _mm512_store_si512(h[0], a);
  _mm512_store_si512(h[1], b);
  _mm512_store_si512(h[2], c);
  _mm512_store_si512(h[3], d);
  for (std::size_t k = 0; k < lanes; ++k) {
    for (int i = 0; i < 4; ++i) states[k]->h[i] = h[i][k];
  }
}

#undef MD5_LANE_STEP

bool LaneKernelRuns() {
  static const bool runs = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return runs;
}
#endif

}  // namespace

bool Md5LaneKernelRuns(Md5LaneKernel kernel) {
  switch (kernel) {
    case Md5LaneKernel::kPortable:
      return true;
    case Md5LaneKernel::kAvx512:
#if defined(__x86_64__)
      return LaneKernelRuns();
#else
      return false;
#endif
  }
  return false;
}

Md5LaneKernel FastestMd5LaneKernel() {
  return Md5LaneKernelRuns(Md5LaneKernel::kAvx512) ? Md5LaneKernel::kAvx512
                                                   : Md5LaneKernel::kPortable;
}

void Md5WriteLanes(Md5LaneKernel kernel, Md5State* const states[],
                   const unsigned char* const data[], std::size_t lanes,
                   std::size_t blocks) noexcept {
  assert(lanes <= kMd5MostLanes);
  if (lanes == 0 || blocks == 0) return;
  for (std::size_t k = 0; k < lanes; ++k) {
    assert(states[k]->buffer.length % 64 == 0);
    states[k]->buffer.length += 64 * std::uint64_t{blocks};
  }
#if defined(__x86_64__)
  if (kernel == Md5LaneKernel::kAvx512) {
    CompressSixteen(states, data, lanes, blocks);
    return;
  }
#endif
  (void)kernel;
  for (std::size_t k = 0; k < lanes; ++k) Compress(states[k]->h, data[k], blocks);
}

void Md5Write(Md5State* s, const void* data, std::size_t size) noexcept {
  s->buffer.Write(data, size, [s](const unsigned char* p, std::size_t n) { Compress(s->h, p, n); });
}

void Md5Sum(const Md5State& s, unsigned char digest[16]) {
  Md5State t = s;
  t.buffer.Finish([&t](const unsigned char* p, std::size_t n) { Compress(t.h, p, n); });
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(t.h[i] >> (8 * j));
  }
}

}  // namespace digestbox
