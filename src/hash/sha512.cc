#include "hash/sha512.h"

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace digestbox {
namespace {

constexpr std::uint64_t kK[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

constexpr std::uint64_t kSha384Start[8] = {
    0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
    0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};

// Message words are big-endian on every host.
inline std::uint64_t Word(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

inline std::uint64_t BigSigma0(std::uint64_t a) {
  return std::rotr(a, 28) ^ std::rotr(a, 34) ^ std::rotr(a, 39);
}
inline std::uint64_t BigSigma1(std::uint64_t e) {
  return std::rotr(e, 14) ^ std::rotr(e, 18) ^ std::rotr(e, 41);
}
inline std::uint64_t SmallSigma0(std::uint64_t x) {
  return std::rotr(x, 1) ^ std::rotr(x, 8) ^ (x >> 7);
}
inline std::uint64_t SmallSigma1(std::uint64_t x) {
  return std::rotr(x, 19) ^ std::rotr(x, 61) ^ (x >> 6);
}

// Keeps the compiler from reassociating a sum across this point; costs no instruction.
#if defined(__GNUC__) && defined(__x86_64__)
#define SHA512_PIN(x) __asm__("" : "+r"(x))
#else
#define SHA512_PIN(x)
#endif

// One round, `wk` being W[t] + K[t]; `d` becomes the new e and `h` the new a. `bc` and `bxc`
// come in as b & c and b ^ c and go out as a & b and a ^ b, for the next round.
//
// The 80 rounds form two chains, through e and through a, and each round is written to keep
// both at four dependent steps where the textbook form has five:
// - new e = d + h + W + K + Ch(e,f,g) + Sigma1(e): d + h + W + K is summed before e is known,
//   Ch = (e & f) + (~e & g) (the two never share a bit) is added next, Sigma1 last.
// - new a = new e - d + Maj(a,b,c) + Sigma0(a), with Maj = (b & c) + (a & (b ^ c)) (again no
//   shared bit): b & c and b ^ c are carried over from the round before, so only a & bxc waits
//   for a, and Sigma0 is added last.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, wk, bc, bxc) \
  {                                                       \
    h += (wk);                                            \
    bc -= d;                                              \
    d += h;                                               \
    SHA512_PIN(d);                                        \
    d += (e & f) + (~e & g);                              \
    SHA512_PIN(d);                                        \
    d += BigSigma1(e);                                    \
    h = d + bc;                                           \
    h += a & bxc;                                         \
    SHA512_PIN(h);                                        \
    bc = a & b;                                           \
    bxc = a ^ b;                                          \
    h += BigSigma0(a);                                    \
  }

// Rounds i to i + 3 and i + 4 to i + 7 on the state SHA512_LOAD_STATE declares, the names
// turning one place each round.
#define SHA512_HALF1(W, i)                                \
  SHA512_ROUND(a, b, c, d, e, f, g, h, W(i + 0), bc, bxc) \
  SHA512_ROUND(h, a, b, c, d, e, f, g, W(i + 1), bc, bxc) \
  SHA512_ROUND(g, h, a, b, c, d, e, f, W(i + 2), bc, bxc) \
  SHA512_ROUND(f, g, h, a, b, c, d, e, W(i + 3), bc, bxc)
#define SHA512_HALF2(W, i)                                \
  SHA512_ROUND(e, f, g, h, a, b, c, d, W(i + 4), bc, bxc) \
  SHA512_ROUND(d, e, f, g, h, a, b, c, W(i + 5), bc, bxc) \
  SHA512_ROUND(c, d, e, f, g, h, a, b, W(i + 6), bc, bxc) \
  SHA512_ROUND(b, c, d, e, f, g, h, a, W(i + 7), bc, bxc)

#define SHA512_LOAD_STATE(st)                                                                \
  std::uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], \
                h = st[7];                                                                   \
  std::uint64_t bc = b & c, bxc = b ^ c
#define SHA512_ADD_STATE(st) \
  st[0] += a;                \
  st[1] += b;                \
  st[2] += c;                \
  st[3] += d;                \
  st[4] += e;                \
  st[5] += f;                \
  st[6] += g;                \
  st[7] += h

void CompressPortable(std::uint64_t st[8], const unsigned char* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += 128) {
    std::uint64_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = Word(p + 8 * t);
    for (int t = 16; t < 80; ++t) {
      w[t] = SmallSigma1(w[t - 2]) + w[t - 7] + SmallSigma0(w[t - 15]) + w[t - 16];
    }
    for (int t = 0; t < 80; ++t) w[t] += kK[t];
    SHA512_LOAD_STATE(st);
#define SHA512_W(i) w[i]
    for (int i = 0; i < 80; i += 8) {
      SHA512_HALF1(SHA512_W, i)
      SHA512_HALF2(SHA512_W, i)
    }
#undef SHA512_W
    SHA512_ADD_STATE(st);
  }
}

#if defined(__x86_64__)
// The vector kernel. The schedule is laid out across blocks: lane j of vector t holds W[t] of
// block j, so the recurrence W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16] is one vector
// step for four blocks, with no shuffling between lanes. W + K of four blocks goes to a table on
// the stack; the rounds of block j read column j. Each block's 80 rounds carry 16 steps of the
// next four blocks' schedule, which runs in the vector unit beside them.
#define SHA512_VECTOR __attribute__((target("avx2,avx512f,avx512vl,bmi,bmi2")))
#define SHA512_VECTOR_INLINE SHA512_VECTOR __attribute__((always_inline)) inline

// W[0..15] of four blocks, byte-swapped and transposed: w[t] lane j = word t of block j.
SHA512_VECTOR_INLINE void LoadFour(const unsigned char* p, __m256i* w) {
  const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                        5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  for (int k = 0; k < 4; ++k) {
    __m256i r[4];
    for (int j = 0; j < 4; ++j) {
      r[j] = _mm256_shuffle_epi8(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 128 * j + 32 * k)), swap);
    }
    const __m256i t0 = _mm256_unpacklo_epi64(r[0], r[1]);
    const __m256i t1 = _mm256_unpackhi_epi64(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi64(r[2], r[3]);
    const __m256i t3 = _mm256_unpackhi_epi64(r[2], r[3]);
    w[4 * k + 0] = _mm256_permute2x128_si256(t0, t2, 0x20);
    w[4 * k + 1] = _mm256_permute2x128_si256(t1, t3, 0x20);
    w[4 * k + 2] = _mm256_permute2x128_si256(t0, t2, 0x31);
    w[4 * k + 3] = _mm256_permute2x128_si256(t1, t3, 0x31);
  }
}

SHA512_VECTOR_INLINE __m256i PlusK(__m256i x, std::uint64_t k) {
  return _mm256_add_epi64(x, _mm256_set1_epi64x(static_cast<long long>(k)));
}

SHA512_VECTOR_INLINE void StoreFirst(const __m256i* w, std::uint64_t* wk) {
  for (int t = 0; t < 16; ++t) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 4 * t), PlusK(w[t], kK[t]));
  }
}

// 0x96: the three-way exclusive or.
SHA512_VECTOR_INLINE __m256i VectorSigma0(__m256i x) {
  return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 1), _mm256_ror_epi64(x, 8),
                                   _mm256_srli_epi64(x, 7), 0x96);
}
SHA512_VECTOR_INLINE __m256i VectorSigma1(__m256i x) {
  return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 19), _mm256_ror_epi64(x, 61),
                                   _mm256_srli_epi64(x, 6), 0x96);
}

// Step k (0..15) of the 16 that go with block j: t = 16 + 16 j + k, and since t mod 16 = k the
// window `w` of the last 16 vectors is indexed by constants. `sp` is the table's row 16 + 16 j,
// `kp` the constants from K[16 + 16 j].
#define SHA512_STEP(k)                                                                       \
  {                                                                                          \
    const __m256i x = _mm256_add_epi64(                                                      \
        _mm256_add_epi64(VectorSigma1(w[((k) + 14) & 15]), VectorSigma0(w[((k) + 1) & 15])), \
        _mm256_add_epi64(w[((k) + 9) & 15], w[k]));                                          \
    w[k] = x;                                                                                \
    _mm256_store_si256(reinterpret_cast<__m256i*>(sp + 4 * (k)), PlusK(x, kp[k]));           \
  }

#define SHA512_COLUMN(i) wj[4 * (i)]
// Eight rounds with two steps, or with one: ten groups carry the 16 steps.
#define SHA512_GROUP2(i, k)      \
  SHA512_HALF1(SHA512_COLUMN, i) \
  SHA512_STEP(k)                 \
  SHA512_HALF2(SHA512_COLUMN, i) \
  SHA512_STEP(k + 1)
#define SHA512_GROUP1(i, k)      \
  SHA512_HALF1(SHA512_COLUMN, i) \
  SHA512_STEP(k)                 \
  SHA512_HALF2(SHA512_COLUMN, i)

SHA512_VECTOR void CompressFours(std::uint64_t st[8], const unsigned char* p, std::size_t fours) {
  alignas(32) std::uint64_t table[2][80 * 4];
  std::uint64_t* current = table[0];
  std::uint64_t* next = table[1];
  __m256i w[16];

  // The first four blocks' schedule, on its own.
  LoadFour(p, w);
  StoreFirst(w, current);
  for (int j = 0; j < 4; ++j) {
    std::uint64_t* sp = current + 4 * (16 + 16 * j);
    const std::uint64_t* kp = kK + 16 + 16 * j;
    // clang-format off
    SHA512_STEP(0) SHA512_STEP(1) SHA512_STEP(2) SHA512_STEP(3)
    SHA512_STEP(4) SHA512_STEP(5) SHA512_STEP(6) SHA512_STEP(7)
    SHA512_STEP(8) SHA512_STEP(9) SHA512_STEP(10) SHA512_STEP(11)
    SHA512_STEP(12) SHA512_STEP(13) SHA512_STEP(14) SHA512_STEP(15)
    // clang-format on
  }

  for (; fours > 0; --fours, p += 512) {
    // Past the last four, the steps run on over their words into the unused table: cheaper
    // than a branch in every group.
    if (fours > 1) {
      LoadFour(p + 512, w);
      StoreFirst(w, next);
    }
    for (int j = 0; j < 4; ++j) {
      std::uint64_t* sp = next + 4 * (16 + 16 * j);
      const std::uint64_t* kp = kK + 16 + 16 * j;
      const std::uint64_t* wj = current + j;
      SHA512_LOAD_STATE(st);
      // clang-format off
      SHA512_GROUP2(0, 0) SHA512_GROUP1(8, 2) SHA512_GROUP2(16, 3) SHA512_GROUP1(24, 5)
      SHA512_GROUP2(32, 6) SHA512_GROUP2(40, 8) SHA512_GROUP1(48, 10) SHA512_GROUP2(56, 11)
      SHA512_GROUP1(64, 13) SHA512_GROUP2(72, 14)
      SHA512_ADD_STATE(st);
      // clang-format on
    }
    std::swap(current, next);
  }
}

void CompressVector(std::uint64_t st[8], const unsigned char* p, std::size_t blocks) {
  if (blocks >= 4) CompressFours(st, p, blocks / 4);
  if (blocks % 4 != 0) CompressPortable(st, p + blocks / 4 * 512, blocks % 4);
}

// Eight states in the eight 64-bit lanes of AVX-512 registers: a to h of every state advance
// together, one vector instruction per scalar one, the message words of the eight blocks
// gathered from their eight addresses and byte-swapped in the register. Ch and Maj are one
// three-input logic instruction each, every rotation one instruction.
#define SHA512_LANES __attribute__((target("avx512f,avx512bw")))
#define SHA512_LANES_INLINE SHA512_LANES __attribute__((always_inline)) inline

SHA512_LANES_INLINE __m512i Xor3(__m512i x, __m512i y, __m512i z) {
  return _mm512_ternarylogic_epi64(x, y, z, 0x96);
}
// (The masked forms, with every lane on, spare g++ 12 a false warning about the unmasked
// forms' undefined start value.)
template <int kCount>
SHA512_LANES_INLINE __m512i Ror(__m512i x) {
  return _mm512_maskz_ror_epi64(0xff, x, kCount);
}

SHA512_LANES_INLINE __m512i Shr(__m512i x, unsigned n) {
  return _mm512_maskz_srli_epi64(0xff, x, n);
}

SHA512_LANES void CompressEight(Sha512State* const states[], const unsigned char* const data[],
                                std::size_t lanes, std::size_t blocks) {
  // Lanes past `lanes` repeat lane 0: computed alongside, never stored.
  alignas(64) std::uint64_t h[8][8];
  alignas(64) long long offset[8];
  const auto start = reinterpret_cast<std::uintptr_t>(data[0]);
  for (std::size_t k = 0; k < 8; ++k) {
    const std::size_t from = k < lanes ? k : 0;
    for (int i = 0; i < 8; ++i) h[i][k] = states[from]->h[i];
    offset[k] = static_cast<long long>(reinterpret_cast<std::uintptr_t>(data[from]) - start);
  }
  __m512i v[8];
  for (int i = 0; i < 8; ++i) v[i] = _mm512_load_si512(h[i]);
  const __m512i index = _mm512_load_si512(offset);
  // Each 64-bit word's bytes reversed.
  const __m512i swap = _mm512_set_epi64(0x08090a0b0c0d0e0f, 0x0001020304050607, 0x08090a0b0c0d0e0f,
                                        0x0001020304050607, 0x08090a0b0c0d0e0f, 0x0001020304050607,
                                        0x08090a0b0c0d0e0f, 0x0001020304050607);
  const unsigned char* p = data[0];
  for (; blocks > 0; --blocks, p += 128) {
    __m512i w[16];  // the last sixteen message words
    __m512i a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], hh = v[7];
    for (int t = 0; t < 80; ++t) {
      __m512i& x = w[t % 16];
      if (t < 16) {
        x = _mm512_shuffle_epi8(
            _mm512_mask_i64gather_epi64(_mm512_setzero_si512(), 0xff, index, p + 8 * t, 1), swap);
      } else {
        const __m512i w15 = w[(t + 1) % 16], w2 = w[(t + 14) % 16];
        const __m512i s0 = Xor3(Ror<1>(w15), Ror<8>(w15), Shr(w15, 7));
        const __m512i s1 = Xor3(Ror<19>(w2), Ror<61>(w2), Shr(w2, 6));
        x = _mm512_add_epi64(_mm512_add_epi64(x, s0), _mm512_add_epi64(w[(t + 9) % 16], s1));
      }
      const __m512i wk = _mm512_add_epi64(x, _mm512_set1_epi64(static_cast<long long>(kK[t])));
      const __m512i t1 = _mm512_add_epi64(
          _mm512_add_epi64(hh, wk), _mm512_add_epi64(Xor3(Ror<14>(e), Ror<18>(e), Ror<41>(e)),
                                                     _mm512_ternarylogic_epi64(e, f, g, 0xca)));
      const __m512i t2 = _mm512_add_epi64(Xor3(Ror<28>(a), Ror<34>(a), Ror<39>(a)),
                                          _mm512_ternarylogic_epi64(a, b, c, 0xe8));
      hh = g;
      g = f;
      f = e;
      e = _mm512_add_epi64(d, t1);
      d = c;
      c = b;
      b = a;
      a = _mm512_add_epi64(t1, t2);
    }
    v[0] = _mm512_add_epi64(v[0], a);
    v[1] = _mm512_add_epi64(v[1], b);
    v[2] = _mm512_add_epi64(v[2], c);
    v[3] = _mm512_add_epi64(v[3], d);
    v[4] = _mm512_add_epi64(v[4], e);
    v[5] = _mm512_add_epi64(v[5], f);
    v[6] = _mm512_add_epi64(v[6], g);
    v[7] = _mm512_add_epi64(v[7], hh);
  }
  for (int i = 0; i < 8; ++i) _mm512_store_si512(h[i], v[i]);
  for (std::size_t k = 0; k < lanes; ++k) {
    for (int i = 0; i < 8; ++i) states[k]->h[i] = h[i][k];
  }
}

bool LaneKernelRuns() {
  static const bool runs = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  }();
  return runs;
}

bool VectorKernelRuns() {
  static const bool runs = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
  }();
  return runs;
}
#endif

void Compress(Sha512Kernel kernel, std::uint64_t st[8], const unsigned char* p,
              std::size_t blocks) {
#if defined(__x86_64__)
  if (kernel == Sha512Kernel::kVectorSchedule) {
    CompressVector(st, p, blocks);
    return;
  }
#endif
  (void)kernel;
  CompressPortable(st, p, blocks);
}

}  // namespace

bool Sha512KernelRuns(Sha512Kernel kernel) {
  switch (kernel) {
    case Sha512Kernel::kPortable:
      return true;
    case Sha512Kernel::kVectorSchedule:
#if defined(__x86_64__)
      return VectorKernelRuns();
#else
      return false;
#endif
  }
  return false;
}

Sha512Kernel FastestSha512Kernel() {
  return Sha512KernelRuns(Sha512Kernel::kVectorSchedule) ? Sha512Kernel::kVectorSchedule
                                                         : Sha512Kernel::kPortable;
}

Sha512State Sha512Start(std::size_t digest_size, Sha512Kernel kernel) {
  assert(digest_size == 48 || digest_size == 64);
  Sha512State s;
  if (digest_size == 48) std::memcpy(s.h, kSha384Start, sizeof s.h);
  s.kernel = kernel;
  return s;
}

void Sha512Write(Sha512State* s, const void* data, std::size_t size) noexcept {
  s->buffer.Write(data, size, [s](const unsigned char* p, std::size_t blocks) {
    Compress(s->kernel, s->h, p, blocks);
  });
}

void Sha512Sum(const Sha512State& state, unsigned char* digest, std::size_t digest_size) {
  assert(digest_size <= sizeof state.h);
  Sha512State s = state;
  s.buffer.Finish(
      [&s](const unsigned char* p, std::size_t blocks) { Compress(s.kernel, s.h, p, blocks); });
  for (std::size_t i = 0; i < digest_size; ++i) {
    digest[i] = static_cast<unsigned char>(s.h[i / 8] >> (56 - 8 * (i % 8)));
  }
}

bool Sha512LaneKernelRuns(Sha512LaneKernel kernel) {
  switch (kernel) {
    case Sha512LaneKernel::kPortable:
      return true;
    case Sha512LaneKernel::kAvx512:
#if defined(__x86_64__)
      return LaneKernelRuns();
#else
      return false;
#endif
  }
  return false;
}

Sha512LaneKernel FastestSha512LaneKernel() {
  return Sha512LaneKernelRuns(Sha512LaneKernel::kAvx512) ? Sha512LaneKernel::kAvx512
                                                         : Sha512LaneKernel::kPortable;
}

void Sha512WriteLanes(Sha512LaneKernel kernel, Sha512State* const states[],
                      const unsigned char* const data[], std::size_t lanes,
                      std::size_t blocks) noexcept {
  assert(lanes <= kSha512MostLanes);
  if (lanes == 0 || blocks == 0) return;
  for (std::size_t k = 0; k < lanes; ++k) {
    assert(states[k]->buffer.length % 128 == 0);
    states[k]->buffer.length += 128 * std::uint64_t{blocks};
  }
#if defined(__x86_64__)
  if (kernel == Sha512LaneKernel::kAvx512) {
    CompressEight(states, data, lanes, blocks);
    return;
  }
#endif
  (void)kernel;
  for (std::size_t k = 0; k < lanes; ++k)
    Compress(states[k]->kernel, states[k]->h, data[k], blocks);
}

}  // namespace digestbox
