// The block buffering every Merkle–Damgård hash shares (MD5, SHA-1, SHA-2), written once: the
// bytes of a message gathered into blocks for a compression kernel, then the padding and the
// message length. The kernel gets each write's run of whole blocks straight from the caller's
// bytes, so a kernel that works on several blocks at once sees them together; only the ends of
// a write that do not fill a block are copied.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace digestbox {

enum class LengthOrder : std::uint8_t { kLittleEndian, kBigEndian };

// Blocks of `kBlockSize` bytes; the message length in bits fills the last `kLengthSize` bytes
// of the final block in `kOrder` (MD5: 64, 8, little-endian; SHA-1 and SHA-256: 64, 8,
// big-endian; SHA-384 and SHA-512: 128, 16, big-endian). A kernel is anything callable as
// kernel(const unsigned char* blocks, std::size_t count), absorbing `count` (at least 1) whole
// blocks at any address.
template <std::size_t kBlockSize, std::size_t kLengthSize, LengthOrder kOrder>
struct BlockBuffer {
  static_assert(kLengthSize == 8 || kLengthSize == 16);
  static_assert(kBlockSize > kLengthSize);

  std::uint64_t length = 0;  // bytes written; an 8-byte field holds the bits modulo 2^64
  unsigned char block[kBlockSize] = {};  // its first length % kBlockSize bytes wait for more

  // Adds `size` bytes to the message; every block they complete goes to `kernel`.
  template <typename Kernel>
  void Write(const void* data, std::size_t size, Kernel&& kernel) noexcept {
    if (size == 0) return;  // `data` may then be null, which memcpy must not see
    auto p = static_cast<const unsigned char*>(data);
    const std::size_t have = length % kBlockSize;
    length += size;
    if (have != 0) {
      const std::size_t take = size < kBlockSize - have ? size : kBlockSize - have;
      std::memcpy(block + have, p, take);
      if (have + take < kBlockSize) return;
      kernel(static_cast<const unsigned char*>(block), std::size_t{1});
      p += take;
      size -= take;
    }
    if (size >= kBlockSize) {
      kernel(p, size / kBlockSize);
      p += size / kBlockSize * kBlockSize;
      size %= kBlockSize;
    }
    if (size != 0) std::memcpy(block, p, size);
  }

  // Counts `blocks` whole blocks that a lane kernel absorbed straight from the caller's bytes,
  // as Write would have. The buffer must hold no partial block.
  void CountWholeBlocks(std::size_t blocks) noexcept {
    assert(length % kBlockSize == 0);
    length += kBlockSize * std::uint64_t{blocks};
  }

  // Ends the message: 0x80, zeros to the length field, and the length, given to `kernel` as the
  // last block or two. The buffer is spent; to go on writing, finish a copy.
  template <typename Kernel>
  void Finish(Kernel&& kernel) noexcept {
    std::size_t have = length % kBlockSize;
    block[have++] = 0x80;
    if (have > kBlockSize - kLengthSize) {
      std::memset(block + have, 0, kBlockSize - have);
      kernel(static_cast<const unsigned char*>(block), std::size_t{1});
      have = 0;
    }
    std::memset(block + have, 0, kBlockSize - kLengthSize - have);
    const std::uint64_t bits[2] = {length << 3, length >> 61};  // low, high
    unsigned char* field = block + kBlockSize - kLengthSize;
    for (std::size_t k = 0; k < kLengthSize; ++k) {  // k: the byte's rank, least significant 0
      const auto byte = static_cast<unsigned char>(bits[k / 8] >> (8 * (k % 8)));
      field[kOrder == LengthOrder::kBigEndian ? kLengthSize - 1 - k : k] = byte;
    }
    kernel(static_cast<const unsigned char*>(block), std::size_t{1});
  }
};

}  // namespace digestbox
