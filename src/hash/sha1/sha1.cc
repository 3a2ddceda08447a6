#include "hash/sha1/sha1.h"

#include <algorithm>
#include <bit>
#include <cassert>

#include "hash/kernels.h"

namespace digestbox {
namespace {

// Message words are big-endian on every host.
inline std::uint32_t Word(const unsigned char* p) {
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
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
}

void Compress(Kernel kernel, std::uint32_t h[5], const unsigned char* p, std::size_t blocks) {
#if defined(__x86_64__)
  if (kernel == Kernel::kShaStreams) {
    std::uint32_t* const hs[1] = {h};
    const unsigned char* const ps[1] = {p};
    Sha1CompressStreams(hs, ps, 1, blocks);
    return;
  }
#endif
  (void)kernel;
  CompressPortable(h, p, blocks);
}

}  // namespace

bool Sha1::Runs(Kernel kernel, const Cpu& cpu) {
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

void Sha1::Write(Kernel kernel, State* s, const void* data, std::size_t size) noexcept {
  s->buffer.Write(data, size, [kernel, s](const unsigned char* p, std::size_t blocks) {
    Compress(kernel, s->h, p, blocks);
  });
}

void Sha1::Sum(Kernel kernel, const State& state, unsigned char* digest, std::size_t) {
  State s = state;
  s.buffer.Finish([kernel, &s](const unsigned char* p, std::size_t blocks) {
    Compress(kernel, s.h, p, blocks);
  });
  for (int i = 0; i < 20; ++i)
    digest[i] = static_cast<unsigned char>(s.h[i / 4] >> (24 - 8 * (i % 4)));
}

void Sha1::WriteLanes(Kernel kernel, State* const states[], const unsigned char* const data[],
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
      Sha1CompressStreams(h + k, data + k, std::min<std::size_t>(4, lanes - k), blocks);
    return;
  }
  if (kernel == Kernel::kAvx512Lanes) {
    Sha1CompressSixteen(h, data, lanes, blocks);
    return;
  }
#endif
  (void)kernel;
  for (std::size_t k = 0; k < lanes; ++k) CompressPortable(h[k], data[k], blocks);
}

}  // namespace digestbox
