/*
 * Computes SHA-3 by XORing message blocks of `rate` bytes into a 25-word state and permuting it
 * after each. Start fixes the rate from the digest size, Write absorbs whole blocks and buffers
 * the remainder, and Sum pads a copy and reads the digest out. WriteLanes advances several states
 * through a vector kernel, or one by one through the portable code Write and Sum use; it bypasses
 * the buffer, so no state may have bytes waiting there.
 */
#include "hash/sha3/sha3.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "hash/sha3/keccak.h"
#include "hash/x86/kernels.h"

namespace digestbox {
namespace {

using namespace keccak;

// Message words are little-endian on every host.
inline std::uint64_t Word(const unsigned char* p) {
  std::uint64_t v = 0;
  // Starts from the last byte so that p[0] ends lowest: bytes 01 02 and six zeros give 0x0201.
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void Permute(std::uint64_t a[25]) {
  for (const std::uint64_t rc : kRoundConstants) {
    std::uint64_t c[5], b[25];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      const std::uint64_t d = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[x + y] ^= d;
    }
    // rho and pi: word (x, y) goes to (y, 2x + 3y).
    for (int x = 0; x < 5; ++x) {
      for (int y = 0; y < 5; ++y)
        b[y + 5 * ((2 * x + 3 * y) % 5)] = std::rotl(a[x + 5 * y], kRotation[x + 5 * y]);
    }
    for (int y = 0; y < 25; y += 5) {
      // Reads only b, since a row updated in place would feed new words into its later ones.
      for (int x = 0; x < 5; ++x) a[x + y] = b[x + y] ^ (~b[(x + 1) % 5 + y] & b[(x + 2) % 5 + y]);
    }
    a[0] ^= rc;
  }
}

void AbsorbPortable(std::uint64_t a[25], std::size_t rate, const unsigned char* p,
                    std::size_t blocks) {
  for (; blocks > 0; --blocks, p += rate) {
    for (std::size_t i = 0; i < rate / 8; ++i) a[i] ^= Word(p + 8 * i);
    Permute(a);
  }
}

}  // namespace

bool Sha3::Runs(Kernel kernel, const Cpu& cpu) {
  switch (kernel) {
    case Kernel::kPortable:
      return true;
    case Kernel::kAvx512Lanes:
      return kX86 && CpuHas(cpu, DIGESTBOX_TARGET_SHA3_AVX512_LANES);
    case Kernel::kAvx2Lanes:
      return kX86 && CpuHas(cpu, DIGESTBOX_TARGET_AVX2_LANES);
    default:
      return false;
  }
}

Sha3State Sha3::Start(std::size_t digest_size) {
  assert(digest_size == 28 || digest_size == 32 || digest_size == 48 || digest_size == 64);
  Sha3State s;
  s.rate = 200 - 2 * digest_size;
  return s;
}

void Sha3::Write(Kernel, State* s, const void* data, std::size_t size) noexcept {
  if (size == 0) return;
  auto p = static_cast<const unsigned char*>(data);
  if (s->have != 0) {
    // With rate 136, 100 bytes waiting and 50 arriving, 36 complete the block and 14 go on below.
    const std::size_t take = size < s->rate - s->have ? size : s->rate - s->have;
    std::memcpy(s->block + s->have, p, take);
    s->have += take;
    p += take;
    size -= take;
    if (s->have < s->rate) return;
    AbsorbPortable(s->a, s->rate, s->block, 1);
    s->have = 0;
  }
  if (size >= s->rate) {
    AbsorbPortable(s->a, s->rate, p, size / s->rate);
    p += size / s->rate * s->rate;
    size %= s->rate;
  }
  // Fewer than `rate` bytes remain, so `have` stays below the rate between calls, which Sum relies
  // on for room to pad.
  if (size != 0) std::memcpy(s->block, p, size);
  s->have = size;
}

void Sha3::Sum(Kernel, const State& state, unsigned char* digest, std::size_t digest_size) {
  Sha3State s = state;
  std::memset(s.block + s.have, 0, s.rate - s.have);
  s.block[s.have] ^= 0x06;  // the SHA-3 domain bits and the first bit of the padding
  // XOR rather than assignment: with rate - 1 bytes waiting, both marks share the last byte, which
  // becomes 0x86.
  s.block[s.rate - 1] ^= 0x80;
  AbsorbPortable(s.a, s.rate, s.block, 1);
  // One permutation yields enough output, as the longest digest, 64 bytes, is below its rate of
  // 72.
  for (std::size_t i = 0; i < digest_size; ++i) {
    digest[i] = static_cast<unsigned char>(s.a[i / 8] >> (8 * (i % 8)));
  }
}

void Sha3::WriteLanes(Kernel kernel, State* const states[], const unsigned char* const data[],
                      std::size_t lanes, std::size_t blocks) noexcept {
  assert(lanes <= kMostLanes);
  if (lanes == 0 || blocks == 0) return;
  std::uint64_t* a[kMostLanes];
  for (std::size_t k = 0; k < lanes; ++k) {
    assert(states[k]->have == 0 && states[k]->rate == states[0]->rate);
    a[k] = states[k]->a;
  }
#if defined(__x86_64__)
  if (kernel == Kernel::kAvx512Lanes) {
    Sha3AbsorbAvx512Lanes(a, states[0]->rate, data, lanes, blocks);
    return;
  }
  // Six lanes become a call with four and a call with two.
  if (kernel == Kernel::kAvx2Lanes) {
    // Four at a time: the kernel's width.
    for (std::size_t k = 0; k < lanes; k += 4)
      Sha3AbsorbAvx2Lanes(a + k, states[0]->rate, data + k, std::min<std::size_t>(4, lanes - k),
                          blocks);
    return;
  }
#endif
  (void)kernel;
  for (std::size_t k = 0; k < lanes; ++k) AbsorbPortable(a[k], states[k]->rate, data[k], blocks);
}

}  // namespace digestbox
