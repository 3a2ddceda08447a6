#include "hash/md5/md5.h"

#include <bit>
#include <cstdint>

#include "hash/md_glue.h"
#include "hash/x86/kernels.h"

namespace digestbox {
namespace {

// The 64 steps of a block form one chain through a, b, c and d, so each step is written to
// keep its path from the previous result short: the message word and the constant are added
// into `a` before the round function's value is known, and what does not depend on the
// previous result (`c & ~d`, `~d`) is computed off the chain.
inline std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Message words are little-endian on every host; compilers turn this into one load where the
// host allows it.
inline std::uint32_t Word(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Keeps the compiler from moving the constant's addition back onto the chain, after the round
// function (clang does); costs no instruction.
#if defined(__GNUC__)
#define MD5_EARLY(x) __asm__("" : "+r"(x))
#else
#define MD5_EARLY(x)
#endif

#define MD5_F(a, b, c, d, w, k, s)  \
  do {                              \
    a += (w) + (k);                 \
    MD5_EARLY(a);                   \
    a += (d) ^ ((b) & ((c) ^ (d))); \
    a = Rotl(a, s) + (b);           \
  } while (0)

// G = (b & d) | (c & ~d): the two terms never share a bit, so they are added one by one, and
// the first does not wait for b.
#define MD5_G(a, b, c, d, w, k, s) \
  do {                             \
    a += (w) + (k) + ((c) & ~(d)); \
    MD5_EARLY(a);                  \
    a += (b) & (d);                \
    a = Rotl(a, s) + (b);          \
  } while (0)

#define MD5_H(a, b, c, d, w, k, s) \
  do {                             \
    a += (w) + (k);                \
    MD5_EARLY(a);                  \
    a += (b) ^ ((c) ^ (d));        \
    a = Rotl(a, s) + (b);          \
  } while (0)

#define MD5_I(a, b, c, d, w, k, s) \
  do {                             \
    a += (w) + (k);                \
    MD5_EARLY(a);                  \
    a += (c) ^ ((b) | ~(d));       \
    a = Rotl(a, s) + (b);          \
  } while (0)

void Compress(std::uint32_t h[4], const unsigned char* p, std::size_t blocks) {
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (; blocks > 0; --blocks, p += 64) {
    const std::uint32_t w0 = Word(p), w1 = Word(p + 4), w2 = Word(p + 8), w3 = Word(p + 12);
    const std::uint32_t w4 = Word(p + 16), w5 = Word(p + 20), w6 = Word(p + 24), w7 = Word(p + 28);
    const std::uint32_t w8 = Word(p + 32), w9 = Word(p + 36), w10 = Word(p + 40),
                        w11 = Word(p + 44);
    const std::uint32_t w12 = Word(p + 48), w13 = Word(p + 52), w14 = Word(p + 56),
                        w15 = Word(p + 60);
    const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    // The 64 steps, two to a line, as the rounds are usually laid out.
    // clang-format off
    MD5_F(a, b, c, d, w0, 0xd76aa478, 7);   MD5_F(d, a, b, c, w1, 0xe8c7b756, 12);
    MD5_F(c, d, a, b, w2, 0x242070db, 17);  MD5_F(b, c, d, a, w3, 0xc1bdceee, 22);
    MD5_F(a, b, c, d, w4, 0xf57c0faf, 7);   MD5_F(d, a, b, c, w5, 0x4787c62a, 12);
    MD5_F(c, d, a, b, w6, 0xa8304613, 17);  MD5_F(b, c, d, a, w7, 0xfd469501, 22);
    MD5_F(a, b, c, d, w8, 0x698098d8, 7);   MD5_F(d, a, b, c, w9, 0x8b44f7af, 12);
    MD5_F(c, d, a, b, w10, 0xffff5bb1, 17); MD5_F(b, c, d, a, w11, 0x895cd7be, 22);
    MD5_F(a, b, c, d, w12, 0x6b901122, 7);  MD5_F(d, a, b, c, w13, 0xfd987193, 12);
    MD5_F(c, d, a, b, w14, 0xa679438e, 17); MD5_F(b, c, d, a, w15, 0x49b40821, 22);

    MD5_G(a, b, c, d, w1, 0xf61e2562, 5);   MD5_G(d, a, b, c, w6, 0xc040b340, 9);
    MD5_G(c, d, a, b, w11, 0x265e5a51, 14); MD5_G(b, c, d, a, w0, 0xe9b6c7aa, 20);
    MD5_G(a, b, c, d, w5, 0xd62f105d, 5);   MD5_G(d, a, b, c, w10, 0x02441453, 9);
    MD5_G(c, d, a, b, w15, 0xd8a1e681, 14); MD5_G(b, c, d, a, w4, 0xe7d3fbc8, 20);
    MD5_G(a, b, c, d, w9, 0x21e1cde6, 5);   MD5_G(d, a, b, c, w14, 0xc33707d6, 9);
    MD5_G(c, d, a, b, w3, 0xf4d50d87, 14);  MD5_G(b, c, d, a, w8, 0x455a14ed, 20);
    MD5_G(a, b, c, d, w13, 0xa9e3e905, 5);  MD5_G(d, a, b, c, w2, 0xfcefa3f8, 9);
    MD5_G(c, d, a, b, w7, 0x676f02d9, 14);  MD5_G(b, c, d, a, w12, 0x8d2a4c8a, 20);

    MD5_H(a, b, c, d, w5, 0xfffa3942, 4);   MD5_H(d, a, b, c, w8, 0x8771f681, 11);
    MD5_H(c, d, a, b, w11, 0x6d9d6122, 16); MD5_H(b, c, d, a, w14, 0xfde5380c, 23);
    MD5_H(a, b, c, d, w1, 0xa4beea44, 4);   MD5_H(d, a, b, c, w4, 0x4bdecfa9, 11);
    MD5_H(c, d, a, b, w7, 0xf6bb4b60, 16);  MD5_H(b, c, d, a, w10, 0xbebfbc70, 23);
    MD5_H(a, b, c, d, w13, 0x289b7ec6, 4);  MD5_H(d, a, b, c, w0, 0xeaa127fa, 11);
    MD5_H(c, d, a, b, w3, 0xd4ef3085, 16);  MD5_H(b, c, d, a, w6, 0x04881d05, 23);
    MD5_H(a, b, c, d, w9, 0xd9d4d039, 4);   MD5_H(d, a, b, c, w12, 0xe6db99e5, 11);
    MD5_H(c, d, a, b, w15, 0x1fa27cf8, 16); MD5_H(b, c, d, a, w2, 0xc4ac5665, 23);

    MD5_I(a, b, c, d, w0, 0xf4292244, 6);   MD5_I(d, a, b, c, w7, 0x432aff97, 10);
    MD5_I(c, d, a, b, w14, 0xab9423a7, 15); MD5_I(b, c, d, a, w5, 0xfc93a039, 21);
    MD5_I(a, b, c, d, w12, 0x655b59c3, 6);  MD5_I(d, a, b, c, w3, 0x8f0ccc92, 10);
    MD5_I(c, d, a, b, w10, 0xffeff47d, 15); MD5_I(b, c, d, a, w1, 0x85845dd1, 21);
    MD5_I(a, b, c, d, w8, 0x6fa87e4f, 6);   MD5_I(d, a, b, c, w15, 0xfe2ce6e0, 10);
    MD5_I(c, d, a, b, w6, 0xa3014314, 15);  MD5_I(b, c, d, a, w13, 0x4e0811a1, 21);
    MD5_I(a, b, c, d, w4, 0xf7537e82, 6);   MD5_I(d, a, b, c, w11, 0xbd3af235, 10);
    MD5_I(c, d, a, b, w2, 0x2ad7d2bb, 15);  MD5_I(b, c, d, a, w9, 0xeb86d391, 21);
    // clang-format on

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  h[0] = a;
  h[1] = b;
  h[2] = c;
  h[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_EARLY

// The compression the glue drives (hash/md_glue.h); one stream is always the portable one.
struct Compression {
  using Word = std::uint32_t;
  static constexpr std::endian kOrder = std::endian::little;

  static void One(Kernel, Word h[4], const unsigned char* p, std::size_t blocks) noexcept {
    Compress(h, p, blocks);
  }

  static void Lanes(Kernel kernel, Word* const h[], const unsigned char* const data[],
                    std::size_t lanes, std::size_t blocks) noexcept {
#if defined(__x86_64__)
    if (kernel == Kernel::kAvx512Lanes) return Md5CompressAvx512Lanes(h, data, lanes, blocks);
    if (kernel == Kernel::kAvx2Lanes) return Md5CompressAvx2Lanes(h, data, lanes, blocks);
#endif
    (void)kernel;
    md::EachLane(Compress, h, data, lanes, blocks);
  }
};

}  // namespace

bool Md5::Runs(Kernel kernel, const Cpu& cpu) {
  switch (kernel) {
    case Kernel::kPortable:
      return true;
    case Kernel::kAvx512Lanes:
      return kX86 && CpuHas(cpu, DIGESTBOX_TARGET_AVX512_LANES);
    case Kernel::kAvx2Lanes:
      return kX86 && CpuHas(cpu, DIGESTBOX_TARGET_AVX2_LANES);
    default:
      return false;
  }
}

void Md5::Write(Kernel kernel, State* s, const void* data, std::size_t size) noexcept {
  md::Write<Compression>(kernel, s, data, size);
}

void Md5::Sum(Kernel kernel, const State& s, unsigned char* digest, std::size_t) {
  md::Sum<Compression>(kernel, s, digest, 16);
}

void Md5::WriteLanes(Kernel kernel, State* const states[], const unsigned char* const data[],
                     std::size_t lanes, std::size_t blocks) noexcept {
  md::WriteLanes<Compression, kMostLanes>(kernel, states, data, lanes, blocks);
}

}  // namespace digestbox
