// SHA-384 and SHA-512's lane kernel for AVX2: four lanes.
#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "hash/sha512/sha512_rounds.h"
#include "hash/x86/kernels.h"

namespace digestbox {
namespace {

using sha512::kK;

// Four states in the four 64-bit lanes of 256-bit registers, a to h of every state advancing
// together. AVX2 has no rotation and no three-input logic: each rotation is three instructions
// (one shuffle by a whole byte), Ch three and Maj two. Two sets of four interleaved (eight lanes),
// as MD5's AVX2 kernel runs them, took 0.78 GB/s against one set's 0.99 on an AMD EPYC of family
// 25: sixteen working values fill every register and spill.
#define SHA512_AVX2 __attribute__((target(DIGESTBOX_TARGET_AVX2_LANES)))
#define SHA512_AVX2_INLINE \
  __attribute__((target(DIGESTBOX_TARGET_AVX2_LANES), always_inline)) inline

using V = __m256i;

SHA512_AVX2_INLINE V Add(V x, V y) { return _mm256_add_epi64(x, y); }
SHA512_AVX2_INLINE V Xor(V x, V y) { return _mm256_xor_si256(x, y); }
template <int kCount>
SHA512_AVX2_INLINE V Ror(V x) {
  return _mm256_or_si256(_mm256_srli_epi64(x, kCount), _mm256_slli_epi64(x, 64 - kCount));
}
template <int kCount>
SHA512_AVX2_INLINE V Shr(V x) {
  return _mm256_srli_epi64(x, kCount);
}
// A rotation by a whole byte: one shuffle.
SHA512_AVX2_INLINE V Ror8(V x) {
  return _mm256_shuffle_epi8(x, _mm256_set_epi64x(0x080f0e0d0c0b0a09, 0x0007060504030201,
                                                  0x080f0e0d0c0b0a09, 0x0007060504030201));
}
// Ch = e ? f : g.
SHA512_AVX2_INLINE V Ch(V e, V f, V g) { return Xor(g, _mm256_and_si256(e, Xor(f, g))); }
SHA512_AVX2_INLINE V Load(const std::uint64_t* p) {
  return _mm256_load_si256(reinterpret_cast<const V*>(p));
}
SHA512_AVX2_INLINE void Store(std::uint64_t* p, V x) {
  _mm256_store_si256(reinterpret_cast<V*>(p), x);
}

// Four lanes: their state, their rows, and their block's message schedule.
struct Set {
  V v[8];
  const unsigned char* row[4];
  alignas(32) std::uint64_t w[80][4];  // the schedule's words, each with its round's constant
};

// The lanes from `state` and `data`, lanes past `lanes` repeating lane 0 (computed
// alongside, never stored).
SHA512_AVX2_INLINE void Fill(Set& set, std::uint64_t* const state[],
                             const unsigned char* const data[], std::size_t lanes) {
  alignas(32) std::uint64_t h[8][4];
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t from = k < lanes ? k : 0;
    for (int i = 0; i < 8; ++i) h[i][k] = state[from][i];
    set.row[k] = data[from];
  }
  for (int i = 0; i < 8; ++i) set.v[i] = Load(h[i]);
}

SHA512_AVX2_INLINE void Drain(const Set& set, std::uint64_t* const state[], std::size_t lanes) {
  alignas(32) std::uint64_t h[8][4];
  for (int i = 0; i < 8; ++i) Store(h[i], set.v[i]);
  for (std::size_t k = 0; k < lanes; ++k) {
    for (int i = 0; i < 8; ++i) state[k][i] = h[i][k];
  }
}

// The sixteen big-endian words of each lane's block at `at` as columns, word t of the four
// lanes in set.w[t]: for each 32 bytes of the blocks, the four rows' loads and a 4-by-4
// transpose of 64-bit words.
SHA512_AVX2_INLINE void LoadBlock(Set& set, std::size_t at) {
  const V swap = _mm256_set_epi64x(0x08090a0b0c0d0e0f, 0x0001020304050607, 0x08090a0b0c0d0e0f,
                                   0x0001020304050607);
  for (int c = 0; c < 4; ++c) {
    V r[4];
    for (int k = 0; k < 4; ++k)
      r[k] = _mm256_loadu_si256(reinterpret_cast<const V*>(set.row[k] + at + 32 * c));
    const V lo01 = _mm256_unpacklo_epi64(r[0], r[1]), hi01 = _mm256_unpackhi_epi64(r[0], r[1]);
    const V lo23 = _mm256_unpacklo_epi64(r[2], r[3]), hi23 = _mm256_unpackhi_epi64(r[2], r[3]);
    const V col[4] = {
        _mm256_permute2x128_si256(lo01, lo23, 0x20), _mm256_permute2x128_si256(hi01, hi23, 0x20),
        _mm256_permute2x128_si256(lo01, lo23, 0x31), _mm256_permute2x128_si256(hi01, hi23, 0x31)};
    for (int j = 0; j < 4; ++j) Store(set.w[4 * c + j], _mm256_shuffle_epi8(col[j], swap));
  }
}

// The schedule of the block loaded, each word with its round's constant added: a pass of its
// own before the rounds, which then hold only the working values in registers. With the
// schedule among the rounds they spilled: four lanes hashed 0.96 GB/s so, 1.11 so on an AMD
// EPYC of family 25 (in memory, one processor); the two loops unrolled and the constants added
// as each word is made, 1.05. The constant is broadcast from memory, a load alone: a broadcast
// of an immediate takes a move and a shuffle besides (0.96 became 1.03 by that alone).
SHA512_AVX2_INLINE void Schedule(Set& set) {
  for (int t = 16; t < 80; ++t) {
    const V w15 = Load(set.w[t - 15]), w2 = Load(set.w[t - 2]);
    const V s0 = Xor(Xor(Ror<1>(w15), Ror8(w15)), Shr<7>(w15));
    const V s1 = Xor(Xor(Ror<19>(w2), Ror<61>(w2)), Shr<6>(w2));
    Store(set.w[t], Add(Add(Load(set.w[t - 16]), s0), Add(Load(set.w[t - 7]), s1)));
  }
  for (int t = 0; t < 80; ++t) {
    const V k = _mm256_castpd_si256(_mm256_broadcast_sd(reinterpret_cast<const double*>(&kK[t])));
    Store(set.w[t], Add(Load(set.w[t]), k));
  }
}

// Round t of a set. `ab` is a ^ b of the round, kept for the next: Maj(a, b, c) = b ^ ((a ^ b)
// & (b ^ c)), and this round's a ^ b is the next one's b ^ c, so Maj is two instructions.
SHA512_AVX2_INLINE void Round(Set& set, V s[8], V& ab, int t) {
  // s holds a to h with the round's shift: s[(8 - t) % 8] is a.
  V& a = s[(80 - t) % 8];
  V& b = s[(81 - t) % 8];
  V& d = s[(83 - t) % 8];
  V& e = s[(84 - t) % 8];
  V& f = s[(85 - t) % 8];
  V& g = s[(86 - t) % 8];
  V& h = s[(87 - t) % 8];
  const V wk = Load(set.w[t]);
  const V t1 = Add(Add(h, wk), Add(Xor(Xor(Ror<14>(e), Ror<18>(e)), Ror<41>(e)), Ch(e, f, g)));
  const V bc = ab;
  ab = Xor(a, b);
  const V maj = Xor(b, _mm256_and_si256(ab, bc));
  const V t2 = Add(Xor(Xor(Ror<28>(a), Ror<34>(a)), Ror<39>(a)), maj);
  d = Add(d, t1);
  h = Add(t1, t2);  // the new a, where the register after h in the rotation stands
}

// The `blocks` blocks of the set. The eight working values rotate by name rather than by
// moves: round t's a is s[(80 - t) % 8].
SHA512_AVX2 __attribute__((noinline)) void Compress(Set& set, std::size_t blocks) {
  for (std::size_t at = 0; at < 128 * blocks; at += 128) {
    LoadBlock(set, at);
    Schedule(set);
    V s[8];
    for (int i = 0; i < 8; ++i) s[i] = set.v[i];
    V ab = Xor(s[1], s[2]);  // b ^ c of the first round
    // Unrolled whole, so that every index is a constant and the values stay in registers.
#pragma GCC unroll 80
    for (int t = 0; t < 80; ++t) Round(set, s, ab, t);
    for (int i = 0; i < 8; ++i) set.v[i] = Add(set.v[i], s[i]);
  }
}

}  // namespace

SHA512_AVX2 void Sha512CompressAvx2Lanes(std::uint64_t* const state[],
                                         const unsigned char* const data[], std::size_t lanes,
                                         std::size_t blocks) noexcept {
  Set set;
  Fill(set, state, data, lanes);
  Compress(set, blocks);
  Drain(set, state, lanes);
}

}  // namespace digestbox
#endif
