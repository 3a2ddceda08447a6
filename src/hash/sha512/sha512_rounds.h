// What SHA-512's one-stream kernels share: the round constants, the message word, the functions
// of the rounds and the round itself, ordered by hand for two short chains. Included only by
// the SHA-512 kernel files.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace digestbox::sha512 {

inline constexpr std::uint64_t kK[80] = {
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

}  // namespace digestbox::sha512
