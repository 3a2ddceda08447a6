#include "hash/sha256/sha256.h"

#include <algorithm>
#include <bit>
#include <cassert>

#include "hash/kernels.h"
#include "hash/sha256/sha256_constants.h"

namespace digestbox {
namespace {

using sha256::kK;

// Message words are big-endian on every host.
inline std::uint32_t Word(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

void CompressPortable(std::uint32_t h[8], const unsigned char* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = Word(p + 4 * t);
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 =
          std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t t1 = k + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) +
                               ((e & f) ^ (~e & g)) + kK[t] + w[t];
      const std::uint32_t t2 =
          (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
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

void Compress(Kernel kernel, std::uint32_t h[8], const unsigned char* p, std::size_t blocks) {
#if defined(__x86_64__)
  if (kernel == Kernel::kShaStreams) {
    std::uint32_t* const hs[1] = {h};
    const unsigned char* const ps[1] = {p};
    Sha256CompressStreams(hs, ps, 1, blocks);
    return;
  }
#endif
  (void)kernel;
  CompressPortable(h, p, blocks);
}

}  // namespace

bool Sha256::Runs(Kernel kernel, const Cpu& cpu) {
  switch (kernel) {
    case Kernel::kPortable:
      return true;
    case Kernel::kShaStreams:
      return kX86 && cpu.sha && cpu.ssse3 && cpu.sse41;
    case Kernel::kAvx512Lanes:
      return kX86 && cpu.avx512f && cpu.avx512bw && cpu.avx512vl;
    default:
      return false;
  }
}

void Sha256::Write(Kernel kernel, State* s, const void* data, std::size_t size) noexcept {
  s->buffer.Write(data, size, [kernel, s](const unsigned char* p, std::size_t blocks) {
    Compress(kernel, s->h, p, blocks);
  });
}

void Sha256::Sum(Kernel kernel, const State& state, unsigned char* digest, std::size_t) {
  State s = state;
  s.buffer.Finish([kernel, &s](const unsigned char* p, std::size_t blocks) {
    Compress(kernel, s.h, p, blocks);
  });
  for (int i = 0; i < 32; ++i)
    digest[i] = static_cast<unsigned char>(s.h[i / 4] >> (24 - 8 * (i % 4)));
}

void Sha256::WriteLanes(Kernel kernel, State* const states[], const unsigned char* const data[],
                        std::size_t lanes, std::size_t blocks) noexcept {
  assert(lanes <= kMostLanes);
  if (lanes == 0 || blocks == 0) return;
  std::uint32_t* h[kMostLanes];
  for (std::size_t k = 0; k < lanes; ++k) {
    states[k]->buffer.CountWholeBlocks(blocks);
    h[k] = states[k]->h;
  }
#if defined(__x86_64__)
  if (kernel == Kernel::kShaStreams) {
    // Four streams at a time: the kernel's most.
    for (std::size_t k = 0; k < lanes; k += 4)
      Sha256CompressStreams(h + k, data + k, std::min<std::size_t>(4, lanes - k), blocks);
    return;
  }
  if (kernel == Kernel::kAvx512Lanes) {
    Sha256CompressSixteen(h, data, lanes, blocks);
    return;
  }
#endif
  (void)kernel;
  for (std::size_t k = 0; k < lanes; ++k) CompressPortable(h[k], data[k], blocks);
}

}  // namespace digestbox
