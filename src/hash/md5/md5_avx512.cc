// MD5's lane kernel: sixteen lanes, or eight at half width (AVX-512F, BW and VL).
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/kernels.h"
#include "hash/x86/avx512_lanes.h"

namespace digestbox {
namespace {

// Sixteen states in the sixteen 32-bit lanes of AVX-512 registers, or eight in 256-bit ones:
// a, b, c and d of every state advance together, one vector instruction per scalar one. Each
// round function is one three-input logic instruction, and the rotations are single
// instructions too. The message words of the blocks come in as columns, word t of every block
// in one register.
#define MD5_LANES __attribute__((target("avx512f,avx512bw,avx512vl")))

// The round functions as truth tables of (b, c, d): F = b ? c : d, G = d ? b : c,
// H = b ^ c ^ d, I = c ^ (b | ~d).
constexpr int kLaneF = 0xca, kLaneG = 0xe4, kLaneH = 0x96, kLaneI = 0x39;

#define MD5_LANE_STEP(a, b, c, d, f, w, k, s) \
  a = Add(a, Add(w, L::Set1(k)));             \
  a = Add(a, Ternlog<f>(b, c, d));            \
  a = Add(Rol<s>(a), b);

// The whole call at the width of L (Lanes16 or Lanes8, `lanes` at most L::kLanes). Each width
// is a function of its own, so that the registers of the one are allotted as if the other were
// not there.
template <typename L>
MD5_LANES __attribute__((noinline)) void Compress(std::uint32_t* const state[],
                                                  const unsigned char* const data[],
                                                  std::size_t lanes, std::size_t blocks) {
  using V = typename L::V;
  constexpr std::size_t kLanes = L::kLanes;
  // Lanes past `lanes` repeat lane 0: computed alongside, never stored.
  alignas(64) std::uint32_t h[4][kLanes];
  const unsigned char* row[kLanes];
  for (std::size_t k = 0; k < kLanes; ++k) {
    const std::size_t from = k < lanes ? k : 0;
    for (int i = 0; i < 4; ++i) h[i][k] = state[from][i];
    row[k] = data[from];
  }
  V a = L::Load(h[0]), b = L::Load(h[1]);
  V c = L::Load(h[2]), d = L::Load(h[3]);
  for (std::size_t at = 0; at < 64 * blocks; at += 64) {
    V w[16];
    L::LoadColumns(row, at, w);
    const V a0 = a, b0 = b, c0 = c, d0 = d;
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
    a = Add(a, a0);
    b = Add(b, b0);
    c = Add(c, c0);
    d = Add(d, d0);
    // clang-format on
  }
  L::Store(h[0], a);
  L::Store(h[1], b);
  L::Store(h[2], c);
  L::Store(h[3], d);
  for (std::size_t k = 0; k < lanes; ++k) {
    for (int i = 0; i < 4; ++i) state[k][i] = h[i][k];
  }
}

#undef MD5_LANE_STEP

}  // namespace

MD5_LANES void Md5CompressSixteen(std::uint32_t* const state[], const unsigned char* const data[],
                                  std::size_t lanes, std::size_t blocks) noexcept {
  if (lanes <= Lanes8::kLanes) {
    Compress<Lanes8>(state, data, lanes, blocks);
  } else {
    Compress<Lanes16>(state, data, lanes, blocks);
  }
}

}  // namespace digestbox
#endif
