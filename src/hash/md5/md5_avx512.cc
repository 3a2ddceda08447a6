// MD5's lane kernel: sixteen lanes, or eight at half width (AVX-512F, BW and VL).
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/md5/md5_steps.h"
#include "hash/x86/avx512_lanes.h"
#include "hash/x86/kernels.h"

namespace digestbox {
namespace {

// Sixteen states in the sixteen 32-bit lanes of AVX-512 registers, or eight in 256-bit ones:
// a, b, c and d of every state advance together, one vector instruction per scalar one. Each
// round function is one three-input logic instruction, and the rotations are single
// instructions too. The message words of the blocks come in as columns, word t of every block
// in one register.
#define MD5_LANES __attribute__((target(DIGESTBOX_TARGET_AVX512_LANES)))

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
#define MD5_AVX512_STEP(a, b, c, d, f, t, k, s) MD5_LANE_STEP(a, b, c, d, kLane##f, w[t], k, s)
    MD5_STEPS(MD5_AVX512_STEP)
#undef MD5_AVX512_STEP
    a = Add(a, a0);
    b = Add(b, b0);
    c = Add(c, c0);
    d = Add(d, d0);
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

MD5_LANES void Md5CompressAvx512Lanes(std::uint32_t* const state[],
                                      const unsigned char* const data[], std::size_t lanes,
                                      std::size_t blocks) noexcept {
  if (lanes <= Lanes8::kLanes) {
    Compress<Lanes8>(state, data, lanes, blocks);
  } else {
    Compress<Lanes16>(state, data, lanes, blocks);
  }
}

}  // namespace digestbox
#endif
