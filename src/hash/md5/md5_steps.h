// MD5's 64 steps in order, for the kernels that write them out: STEP(a, b, c, d, f, t, k, s)
// adds to `a` the round function `f` (F, G, H or I) of b, c and d, message word `t` and the
// constant `k`, rotates it left by `s` and adds `b`.
#pragma once

// clang-format off
#define MD5_STEPS(STEP)                                                                          \
  STEP(a, b, c, d, F, 0, 0xd76aa478, 7)   STEP(d, a, b, c, F, 1, 0xe8c7b756, 12)                 \
  STEP(c, d, a, b, F, 2, 0x242070db, 17)  STEP(b, c, d, a, F, 3, 0xc1bdceee, 22)                 \
  STEP(a, b, c, d, F, 4, 0xf57c0faf, 7)   STEP(d, a, b, c, F, 5, 0x4787c62a, 12)                 \
  STEP(c, d, a, b, F, 6, 0xa8304613, 17)  STEP(b, c, d, a, F, 7, 0xfd469501, 22)                 \
  STEP(a, b, c, d, F, 8, 0x698098d8, 7)   STEP(d, a, b, c, F, 9, 0x8b44f7af, 12)                 \
  STEP(c, d, a, b, F, 10, 0xffff5bb1, 17) STEP(b, c, d, a, F, 11, 0x895cd7be, 22)                \
  STEP(a, b, c, d, F, 12, 0x6b901122, 7)  STEP(d, a, b, c, F, 13, 0xfd987193, 12)                \
  STEP(c, d, a, b, F, 14, 0xa679438e, 17) STEP(b, c, d, a, F, 15, 0x49b40821, 22)                \
  STEP(a, b, c, d, G, 1, 0xf61e2562, 5)   STEP(d, a, b, c, G, 6, 0xc040b340, 9)                  \
  STEP(c, d, a, b, G, 11, 0x265e5a51, 14) STEP(b, c, d, a, G, 0, 0xe9b6c7aa, 20)                 \
  STEP(a, b, c, d, G, 5, 0xd62f105d, 5)   STEP(d, a, b, c, G, 10, 0x02441453, 9)                 \
  STEP(c, d, a, b, G, 15, 0xd8a1e681, 14) STEP(b, c, d, a, G, 4, 0xe7d3fbc8, 20)                 \
  STEP(a, b, c, d, G, 9, 0x21e1cde6, 5)   STEP(d, a, b, c, G, 14, 0xc33707d6, 9)                 \
  STEP(c, d, a, b, G, 3, 0xf4d50d87, 14)  STEP(b, c, d, a, G, 8, 0x455a14ed, 20)                 \
  STEP(a, b, c, d, G, 13, 0xa9e3e905, 5)  STEP(d, a, b, c, G, 2, 0xfcefa3f8, 9)                  \
  STEP(c, d, a, b, G, 7, 0x676f02d9, 14)  STEP(b, c, d, a, G, 12, 0x8d2a4c8a, 20)                \
  STEP(a, b, c, d, H, 5, 0xfffa3942, 4)   STEP(d, a, b, c, H, 8, 0x8771f681, 11)                 \
  STEP(c, d, a, b, H, 11, 0x6d9d6122, 16) STEP(b, c, d, a, H, 14, 0xfde5380c, 23)                \
  STEP(a, b, c, d, H, 1, 0xa4beea44, 4)   STEP(d, a, b, c, H, 4, 0x4bdecfa9, 11)                 \
  STEP(c, d, a, b, H, 7, 0xf6bb4b60, 16)  STEP(b, c, d, a, H, 10, 0xbebfbc70, 23)                \
  STEP(a, b, c, d, H, 13, 0x289b7ec6, 4)  STEP(d, a, b, c, H, 0, 0xeaa127fa, 11)                 \
  STEP(c, d, a, b, H, 3, 0xd4ef3085, 16)  STEP(b, c, d, a, H, 6, 0x04881d05, 23)                 \
  STEP(a, b, c, d, H, 9, 0xd9d4d039, 4)   STEP(d, a, b, c, H, 12, 0xe6db99e5, 11)                \
  STEP(c, d, a, b, H, 15, 0x1fa27cf8, 16) STEP(b, c, d, a, H, 2, 0xc4ac5665, 23)                 \
  STEP(a, b, c, d, I, 0, 0xf4292244, 6)   STEP(d, a, b, c, I, 7, 0x432aff97, 10)                 \
  STEP(c, d, a, b, I, 14, 0xab9423a7, 15) STEP(b, c, d, a, I, 5, 0xfc93a039, 21)                 \
  STEP(a, b, c, d, I, 12, 0x655b59c3, 6)  STEP(d, a, b, c, I, 3, 0x8f0ccc92, 10)                 \
  STEP(c, d, a, b, I, 10, 0xffeff47d, 15) STEP(b, c, d, a, I, 1, 0x85845dd1, 21)                 \
  STEP(a, b, c, d, I, 8, 0x6fa87e4f, 6)   STEP(d, a, b, c, I, 15, 0xfe2ce6e0, 10)                \
  STEP(c, d, a, b, I, 6, 0xa3014314, 15)  STEP(b, c, d, a, I, 13, 0x4e0811a1, 21)                \
  STEP(a, b, c, d, I, 4, 0xf7537e82, 6)   STEP(d, a, b, c, I, 11, 0xbd3af235, 10)                \
  STEP(c, d, a, b, I, 2, 0x2ad7d2bb, 15)  STEP(b, c, d, a, I, 9, 0xeb86d391, 21)
// clang-format on
