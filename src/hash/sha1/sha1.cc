/*
 * Compresses SHA-1 blocks in plain C++ and offers that function, beside the x86-64 kernels where
 * they are built, to the shared glue. The public members defined here hold no logic of their own:
 * each forwards to the glue instantiated with Compression, passing on the kernel its caller chose.
 * The chaining words live in the caller's state and are updated once per block.
 */
#include "hash/sha1/sha1.h"

#include <bit>

#include "hash/md_glue.h"
#include "hash/x86/kernels.h"

namespace digestbox {
namespace {

void CompressPortable(std::uint32_t h[5], const unsigned char* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = md::BigEndian32(p + 4 * t);
    // Ascending order matters, since later words read earlier ones: w[16] comes from w[13], w[8],
    // w[2] and w[0].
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
      // Made before the shifts below overwrite the a and e it reads; the unsigned sum wraps modulo
      // 2^32, as SHA-1 requires.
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

// The kernels the glue drives (hash/md_glue.h).
struct Kernels {
  static constexpr auto Portable = CompressPortable;
#if defined(__x86_64__)
  static constexpr auto ShaStreams = Sha1CompressShaStreams;
  static constexpr auto Avx512Lanes = Sha1CompressAvx512Lanes;
  static constexpr auto Avx2Lanes = Sha1CompressAvx2Lanes;
#endif
};
using Compression = md::ShaCompression<Kernels>;

}  // namespace

bool Sha1::Runs(Kernel kernel, const Cpu& cpu) { return Compression::Runs(kernel, cpu); }

void Sha1::Write(Kernel kernel, State* s, const void* data, std::size_t size) noexcept {
  md::Write<Compression>(kernel, s, data, size);
}

void Sha1::Sum(Kernel kernel, const State& s, unsigned char* digest, std::size_t) {
  // The size argument is ignored: five 32-bit words make 20 bytes.
  md::Sum<Compression>(kernel, s, digest, 20);
}

void Sha1::WriteLanes(Kernel kernel, State* const states[], const unsigned char* const data[],
                      std::size_t lanes, std::size_t blocks) noexcept {
  md::WriteLanes<Compression, kMostLanes>(kernel, states, data, lanes, blocks);
}

}  // namespace digestbox
