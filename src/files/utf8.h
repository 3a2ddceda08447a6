// UTF-8 decoding as RFC 3629 defines it: no overlong forms, no surrogates, nothing past
// U+10FFFF. A byte that begins no valid sequence decodes as itself, one byte wide.
#pragma once

#include <cstddef>
#include <cstdint>

namespace digestbox {

struct Utf8Char {
  char32_t code;       // the code point, or U+FFFD for an invalid byte
  std::uint8_t width;  // bytes taken: 1 to 4
  bool valid;          // false: a single byte that begins no valid sequence
};

// Decodes the character at the start of `p` (n >= 1 bytes available).
inline Utf8Char DecodeUtf8(const unsigned char* p, std::size_t n) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  constexpr Utf8Char kInvalid{0xFFFD, 1, false};
  unsigned width;
  char32_t code;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    code = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    code = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  if (n < width) return kInvalid;
  if (p[1] < lo || p[1] > hi) return kInvalid;
  code = (code << 6) | (p[1] & 0x3F);
  for (unsigned i = 2; i < width; ++i) {
    if ((p[i] & 0xC0) != 0x80) return kInvalid;
    code = (code << 6) | (p[i] & 0x3F);
  }
  return {code, static_cast<std::uint8_t>(width), true};
}

// True when the `n` bytes at `p` (n >= 1) could still become a valid multi-byte sequence if
// more bytes followed: a decoder reading in pieces holds such a tail back.
inline bool IsUtf8Prefix(const unsigned char* p, std::size_t n) {
  const unsigned char second = p[0] == 0xE0 ? 0xA0 : p[0] == 0xF0 ? 0x90 : 0x80;
  unsigned char buf[4] = {p[0], second, 0x80, 0x80};
  for (std::size_t i = 1; i < n && i < 4; ++i) buf[i] = p[i];
  Utf8Char c = DecodeUtf8(buf, 4);
  return c.valid && c.width > n;
}

}  // namespace digestbox
