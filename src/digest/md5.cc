/*
 * Computes MD5 incrementally. Md5Write gathers input into 64-byte blocks and runs each full one
 * through Compress, keeping the remainder in the state; Md5Sum pads a copy of that state and reads
 * the digest from it, so the original can take more data afterwards.
 */
#include "digest/md5.h"

#include <cstring>

namespace digestbox {
namespace {

constexpr std::uint32_t kK[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Row is the round of 16 steps, column the step modulo 4: step 17 rotates by kShift[1][1], 9 bits.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// `n` must be 1 to 31, as a shift by 32 is undefined; kShift stays within 4 to 23.
std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Compress(std::uint32_t h[4], const unsigned char* p) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    // Assembling words byte by byte gives little-endian order on every machine and needs no
    // alignment of `p`.
    m[i] = std::uint32_t{p[4 * i]} | std::uint32_t{p[4 * i + 1]} << 8 | std::uint32_t{p[4 * i + 2]} << 16 |
           std::uint32_t{p[4 * i + 3]} << 24;
  }
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    // Unsigned sums wrap modulo 2^32, as MD5 requires.
    std::uint32_t next = b + Rotl(a + f + kK[i] + m[g], kShift[i / 16][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}

}  // namespace

void Md5Write(Md5State* s, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  // The bytes waiting in `block` follow from the length: with 60 waiting, a write of 10 fills the
  // block with 4, compresses it and keeps 6.
  std::size_t used = s->length % 64;
  s->length += size;
  if (used > 0) {
    std::size_t take = size < 64 - used ? size : 64 - used;
    std::memcpy(s->block + used, p, take);
    p += take;
    size -= take;
    if (used + take < 64) return;
    Compress(s->h, s->block);
  }
  for (; size >= 64; p += 64, size -= 64) Compress(s->h, p);
  std::memcpy(s->block, p, size);
}

void Md5Sum(const Md5State& s, unsigned char digest[16]) {
  Md5State t = s;
  const std::uint64_t bits = s.length * 8;
  static const unsigned char kPad[64] = {0x80};
  // Pads to 56 bytes modulo 64, leaving room for the 8-byte bit count: a remainder of 55 takes 1
  // byte, 56 takes 64.
  Md5Write(&t, kPad, 1 + (119 - s.length % 64) % 64);
  unsigned char len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(bits >> (8 * i));
  Md5Write(&t, len, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<unsigned char>(t.h[i] >> (8 * j));
  }
}

}  // namespace digestbox
