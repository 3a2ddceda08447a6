/*
 * Computes SHA-3 by XORing rate-sized message blocks into a 25-word state and permuting it after
 * each one. Sha3Start fixes the rate, Sha3Write absorbs whole blocks and keeps the remainder in
 * the state's block, and Sha3Sum pads a copy and reads the digest from its first words.
 * Sha3WriteLanes takes whole blocks for several states, either in turn or in the eight lanes of
 * AVX-512 registers, with the same result. Between calls a state holds fewer than rate pending
 * bytes, and both the padding and the lane path rely on that bookkeeping.
 */
#include "hash/sha3.h"

#include <bit>
#include <cassert>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace digestbox {
namespace {

constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008};

// The rotation of word x + 5y in rho.
constexpr int kRotation[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                               25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

// Message words are little-endian on every host.
inline std::uint64_t Word(const unsigned char* p) {
  std::uint64_t v = 0;
  // Starts at the last byte so that p[0] ends up lowest: bytes 01 02 followed by six zeros give
  // 0x0201.
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void Permute(std::uint64_t a[25]) {
  for (const std::uint64_t rc : kRoundConstants) {
    std::uint64_t c[5], b[25];
    // All five column parities are taken before any word changes, because each d below mixes the
    // parities of two neighbouring columns.
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      const std::uint64_t d = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[x + y] ^= d;
    }
    // rho and pi: word (x, y) goes to (y, 2x + 3y).
    for (int x = 0; x < 5; ++x) {
      // Written to a separate array because the moves overlap. Word 1 (x = 1, y = 0), for example,
      // goes to b[10], rotated by 1.
      for (int y = 0; y < 5; ++y)
        b[y + 5 * ((2 * x + 3 * y) % 5)] = std::rotl(a[x + 5 * y], kRotation[x + 5 * y]);
    }
    for (int y = 0; y < 25; y += 5) {
      // Reads b and writes a, so a word already replaced in this row cannot feed its neighbours.
      for (int x = 0; x < 5; ++x) a[x + y] = b[x + y] ^ (~b[(x + 1) % 5 + y] & b[(x + 2) % 5 + y]);
    }
    a[0] ^= rc;
  }
}

void AbsorbPortable(std::uint64_t a[25], std::size_t rate, const unsigned char* p,
                    std::size_t blocks) {
  for (; blocks > 0; --blocks, p += rate) {
    // Only the first rate / 8 words meet the message: 17 of the 25 at a rate of 136. The rest
    // change through the permutation alone.
    for (std::size_t i = 0; i < rate / 8; ++i) a[i] ^= Word(p + 8 * i);
    Permute(a);
  }
}

#if defined(__x86_64__)
// Eight states in the eight 64-bit lanes of AVX-512 registers, all 25 words of each in 25
// registers: every step of the permutation is one vector instruction for the eight, the
// three-input ones (theta's parities, chi) a single logic instruction each. The message words
// of the eight blocks are gathered from their eight addresses.
#define SHA3_LANES __attribute__((target("avx512f")))
#define SHA3_LANES_INLINE SHA3_LANES __attribute__((always_inline)) inline

// (The masked forms, with every lane on, spare g++ 12 a false warning about the unmasked forms'
// undefined start value.)
// (The count a vector: a rotation by an immediate needs a constant where the rotations come from
// a table.)
SHA3_LANES_INLINE __m512i Rol(__m512i x, int n) {
  return _mm512_maskz_rolv_epi64(0xff, x, _mm512_set1_epi64(n));
}
// 0x96 is the truth table of a three-way XOR: a result bit is set where an odd number of the
// inputs are.
SHA3_LANES_INLINE __m512i Xor3(__m512i x, __m512i y, __m512i z) {
  return _mm512_ternarylogic_epi64(x, y, z, 0x96);
}

SHA3_LANES void AbsorbEight(Sha3State* const states[], const unsigned char* const data[],
                            std::size_t lanes, std::size_t blocks) {
  // One rate serves every lane, since the blocks advance in step; the caller must pass states that
  // share it.
  const std::size_t rate = states[0]->rate;
  // Lanes past `lanes` repeat lane 0: computed alongside, never stored.
  alignas(64) std::uint64_t words[25][8];
  alignas(64) long long offset[8];
  // The messages may lie in unrelated buffers, so distances are taken on integer addresses rather
  // than pointers. A message 256 bytes below data[0] gets the offset -256, which the gather adds
  // to the address for lane 0.
  const auto start = reinterpret_cast<std::uintptr_t>(data[0]);
  for (std::size_t k = 0; k < 8; ++k) {
    const std::size_t from = k < lanes ? k : 0;
    // Transposes the states: row i collects word i of every lane, ready to load as one register.
    for (int i = 0; i < 25; ++i) words[i][k] = states[from]->a[i];
    offset[k] = static_cast<long long>(reinterpret_cast<std::uintptr_t>(data[from]) - start);
  }
  __m512i a[25];
  for (int i = 0; i < 25; ++i) a[i] = _mm512_load_si512(words[i]);
  const __m512i index = _mm512_load_si512(offset);
  const unsigned char* p = data[0];
  for (; blocks > 0; --blocks, p += rate) {
    for (std::size_t i = 0; i < rate / 8; ++i) {
      // The offsets stay fixed while p moves by rate, so one pointer steps all the messages along.
      // The scale of 1 makes the offsets count bytes, and the gathered words need no swap as x86
      // is little-endian.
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
          // 0xd2 is the truth table of x ^ (~y & z), the same step as in Permute.
          a[x + y] =
              _mm512_ternarylogic_epi64(b[x + y], b[(x + 1) % 5 + y], b[(x + 2) % 5 + y], 0xd2);
        }
      }
      a[0] = _mm512_xor_si512(a[0], _mm512_set1_epi64(static_cast<long long>(rc)));
    }
  }
  for (int i = 0; i < 25; ++i) _mm512_store_si512(words[i], a[i]);
  // Stops at lanes, so the repeated copies of lane 0 in the upper lanes are dropped.
  for (std::size_t k = 0; k < lanes; ++k) {
    for (int i = 0; i < 25; ++i) states[k]->a[i] = words[i][k];
  }
}

bool LaneKernelRuns() {
  // A function-local static, so the processor is queried once and the initialisation is safe when
  // threads arrive together.
  static const bool runs = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return runs;
}
#endif

}  // namespace

Sha3State Sha3Start(std::size_t digest_size) {
  assert(digest_size == 28 || digest_size == 32 || digest_size == 48 || digest_size == 64);
  Sha3State s;
  // Twice the digest size is held back from the message: 32 bytes give a rate of 136 and 64 give
  // 72, always a multiple of 8, as the word-wise absorb needs.
  s.rate = 200 - 2 * digest_size;
  return s;
}

// Tops up a pending block first, then absorbs whole blocks straight from data and stores the tail.
// With a rate of 136, 100 bytes pending and 200 arriving, 36 complete the block, 136 are absorbed
// directly and 28 remain pending.
void Sha3Write(Sha3State* s, const void* data, std::size_t size) noexcept {
  if (size == 0) return;
  auto p = static_cast<const unsigned char*>(data);
  if (s->have != 0) {
    const std::size_t take = size < s->rate - s->have ? size : s->rate - s->have;
    std::memcpy(s->block + s->have, p, take);
    s->have += take;
    p += take;
    size -= take;
    // Still short of a block: all input is already stored and have is up to date, so the tail copy
    // below must not run.
    if (s->have < s->rate) return;
    AbsorbPortable(s->a, s->rate, s->block, 1);
    s->have = 0;
  }
  if (size >= s->rate) {
    AbsorbPortable(s->a, s->rate, p, size / s->rate);
    p += size / s->rate * s->rate;
    size %= s->rate;
  }
  if (size != 0) std::memcpy(s->block, p, size);
  s->have = size;
}

void Sha3Sum(const Sha3State& state, unsigned char* digest, std::size_t digest_size) {
  Sha3State s = state;
  // Clears what earlier blocks may have left behind the pending bytes. At least one byte is free
  // here, because Sha3Write never leaves a full block.
  std::memset(s.block + s.have, 0, s.rate - s.have);
  s.block[s.have] ^= 0x06;  // the SHA-3 domain bits and the first bit of the padding
  // With rate - 1 bytes pending, both marks fall on the same byte; XOR merges them into 0x86.
  s.block[s.rate - 1] ^= 0x80;
  AbsorbPortable(s.a, s.rate, s.block, 1);
  // One permutation yields enough output, since even the 64-byte digest fits in its rate of 72.
  // Bytes leave each word lowest first, so a 28-byte digest ends halfway through a[3].
  for (std::size_t i = 0; i < digest_size; ++i) {
    digest[i] = static_cast<unsigned char>(s.a[i / 8] >> (8 * (i % 8)));
  }
}

bool Sha3LaneKernelRuns(Sha3LaneKernel kernel) {
  switch (kernel) {
    case Sha3LaneKernel::kPortable:
      return true;
    case Sha3LaneKernel::kAvx512:
#if defined(__x86_64__)
      return LaneKernelRuns();
#else
      return false;
#endif
  }
  return false;
}

Sha3LaneKernel FastestSha3LaneKernel() {
  return Sha3LaneKernelRuns(Sha3LaneKernel::kAvx512) ? Sha3LaneKernel::kAvx512
                                                     : Sha3LaneKernel::kPortable;
}

void Sha3WriteLanes(Sha3LaneKernel kernel, Sha3State* const states[],
                    const unsigned char* const data[], std::size_t lanes,
                    std::size_t blocks) noexcept {
  assert(lanes <= kSha3MostLanes);
  if (lanes == 0 || blocks == 0) return;
  for (std::size_t k = 0; k < lanes; ++k) {
    // The lane path never looks at block, so pending bytes would be absorbed out of order. Whole
    // blocks leave have at zero, and there is no length to advance.
    assert(states[k]->have == 0 && states[k]->rate == states[0]->rate);
  }
#if defined(__x86_64__)
  if (kernel == Sha3LaneKernel::kAvx512) {
    AbsorbEight(states, data, lanes, blocks);
    return;
  }
#endif
  (void)kernel;
  for (std::size_t k = 0; k < lanes; ++k)
    AbsorbPortable(states[k]->a, states[k]->rate, data[k], blocks);
}

}  // namespace digestbox
