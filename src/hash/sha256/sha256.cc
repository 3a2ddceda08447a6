/*
 * Compresses SHA-256 blocks in plain C++, expanding sixteen message words to 64 and mixing them
 * into eight chaining words. A table sets that function beside the x86-64 kernels, and the glue
 * instantiated with it does the work of each member defined here. The caller picks the kernel on
 * each call and owns the state.
 */
#include "hash/sha256/sha256.h"

#include <bit>

#include "hash/md_glue.h"
#include "hash/sha256/sha256_constants.h"
#include "hash/x86/kernels.h"

namespace digestbox {
namespace {

using sha256::kK;

void CompressPortable(std::uint32_t h[8], const unsigned char* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += 64) {
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = md::BigEndian32(p + 4 * t);
    for (int t = 16; t < 64; ++t) {
      // The last term is a shift, not a rotation, so its low bits drop out. For t = 16 the new
      // word draws on w[0], w[1], w[9] and w[14].
      const std::uint32_t s0 =
          std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // k is the eighth working word, as h already names the chaining array; the round constants are
    // kK.
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t t1 = k + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) +
                               ((e & f) ^ (~e & g)) + kK[t] + w[t];
      const std::uint32_t t2 =
          (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      k = g;
      g = f;
      f = e;
      // Must run before d is replaced on the next line; t1 and t2 were likewise taken from the old
      // values.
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

// The kernels the glue drives (hash/md_glue.h).
struct Kernels {
  static constexpr auto Portable = CompressPortable;
#if defined(__x86_64__)
  static constexpr auto ShaStreams = Sha256CompressShaStreams;
  static constexpr auto Avx512Lanes = Sha256CompressAvx512Lanes;
  static constexpr auto Avx2Lanes = Sha256CompressAvx2Lanes;
#endif
};
using Compression = md::ShaCompression<Kernels>;

}  // namespace

bool Sha256::Runs(Kernel kernel, const Cpu& cpu) { return Compression::Runs(kernel, cpu); }

void Sha256::Write(Kernel kernel, State* s, const void* data, std::size_t size) noexcept {
  md::Write<Compression>(kernel, s, data, size);
}

void Sha256::Sum(Kernel kernel, const State& s, unsigned char* digest, std::size_t) {
  // The size argument is ignored: eight 32-bit words make 32 bytes.
  md::Sum<Compression>(kernel, s, digest, 32);
}

void Sha256::WriteLanes(Kernel kernel, State* const states[], const unsigned char* const data[],
                        std::size_t lanes, std::size_t blocks) noexcept {
  md::WriteLanes<Compression, kMostLanes>(kernel, states, data, lanes, blocks);
}

}  // namespace digestbox
