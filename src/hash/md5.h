// MD5 (RFC 1321), our own: faster than the hash library's, and available where a library in
// FIPS mode treats MD5 as unapproved, though a file's MD5 is still what an md5sum user asks for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hash/block_buffer.h"

namespace digestbox {

struct Md5State {
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  BlockBuffer<64, 8, LengthOrder::kLittleEndian> buffer;
};

void Md5Write(Md5State* s, const void* data, std::size_t size) noexcept;
// The 16-byte digest of everything written; `s` is left unchanged.
void Md5Sum(const Md5State& s, unsigned char digest[16]);

}  // namespace digestbox
