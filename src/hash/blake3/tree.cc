// BLAKE3's tree over the BLAKE3 team's kernels: chunks hashed side by side, then their parents.
#include "hash/blake3/tree.h"

#include <blake3.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "hash/hasher.h"

// The kernels' dispatch, as the library's blake3_impl.h declares it. That header also defines
// static functions for the library's own files, which our warnings reject in a file that does
// not use them all, so the three calls are declared here.
extern "C" {
void blake3_compress_in_place(uint32_t cv[8], const uint8_t block[BLAKE3_BLOCK_LEN],
                              uint8_t block_len, uint64_t counter, uint8_t flags);
void blake3_compress_xof(const uint32_t cv[8], const uint8_t block[BLAKE3_BLOCK_LEN],
                         uint8_t block_len, uint64_t counter, uint8_t flags, uint8_t out[64]);
void blake3_hash_many(const uint8_t* const* inputs, size_t num_inputs, size_t blocks,
                      const uint32_t key[8], uint64_t counter, bool increment_counter,
                      uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out);
size_t blake3_simd_degree(void);
}

namespace digestbox {
namespace {

static_assert(kTreeChunk == BLAKE3_CHUNK_LEN && sizeof(TreeValue) == BLAKE3_OUT_LEN);

constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
// The flags of a compression (the library's enum blake3_flags).
constexpr std::uint8_t kChunkStart = 1, kChunkEnd = 2, kParent = 4, kRoot = 8;
constexpr std::size_t kBlock = BLAKE3_BLOCK_LEN;
constexpr std::size_t kBlocksPerChunk = kTreeChunk / kBlock;

// Chunks hashed by one call of the kernels: as many as the widest (AVX-512's sixteen) takes
// four times over, their values 2 KiB on the stack.
constexpr std::size_t kBatchChunks = 64;

TreeValue ValueOfWords(const std::uint32_t cv[8]) {
  TreeValue v;
  for (int i = 0; i < 8; ++i) {
    for (int b = 0; b < 4; ++b) v.bytes[4 * i + b] = static_cast<unsigned char>(cv[i] >> (8 * b));
  }
  return v;
}

// A chunk of fewer than kTreeChunk bytes (at least one), the input's last, block by block.
TreeValue PartChunkValue(const unsigned char* data, std::size_t size, std::uint64_t chunk) {
  std::uint32_t cv[8];
  std::memcpy(cv, kIv, sizeof cv);
  const std::size_t blocks = (size + kBlock - 1) / kBlock;
  for (std::size_t b = 0; b < blocks; ++b) {
    unsigned char block[kBlock] = {};
    const std::size_t n = std::min(kBlock, size - b * kBlock);
    std::memcpy(block, data + b * kBlock, n);
    const auto flags =
        static_cast<std::uint8_t>((b == 0 ? kChunkStart : 0) | (b + 1 == blocks ? kChunkEnd : 0));
    blake3_compress_in_place(cv, block, static_cast<std::uint8_t>(n), chunk, flags);
  }
  return ValueOfWords(cv);
}

// The parents of the pairs of `values` in place, the odd last one kept as it is: the next level
// up of a subtree whose left subtrees are whole. Gives the new count.
std::size_t ParentLevel(TreeValue* values, std::size_t count) {
  const std::size_t pairs = count / 2;
  for (std::size_t done = 0; done < pairs; done += kBatchChunks) {
    const std::size_t n = std::min(kBatchChunks, pairs - done);
    const std::uint8_t* inputs[kBatchChunks];
    for (std::size_t k = 0; k < n; ++k)
      inputs[k] = reinterpret_cast<const std::uint8_t*>(&values[2 * (done + k)]);
    TreeValue out[kBatchChunks];
    blake3_hash_many(inputs, n, 1, kIv, 0, false, kParent, 0, 0,
                     reinterpret_cast<std::uint8_t*>(out));
    // Written below the pairs still to be read.
    std::memcpy(&values[done], out, n * sizeof(TreeValue));
  }
  if (count % 2 != 0) values[pairs] = values[count - 1];
  return pairs + count % 2;
}

TreeValue Reduced(TreeValue* values, std::size_t count) {
  while (count > 1) count = ParentLevel(values, count);
  return values[0];
}

TreeValue ParentValue(const TreeValue& left, const TreeValue& right) {
  TreeValue pair[2] = {left, right};
  return Reduced(pair, 2);
}

// Up to kBatchChunks chunks: the whole ones side by side, a last partial one alone.
TreeValue BatchValue(const unsigned char* data, std::size_t size, std::uint64_t chunk) {
  const std::size_t whole = size / kTreeChunk;
  const std::size_t rest = size % kTreeChunk;
  assert(whole + (rest != 0) <= kBatchChunks && size > 0);
  TreeValue values[kBatchChunks];
  const std::uint8_t* inputs[kBatchChunks];
  for (std::size_t k = 0; k < whole; ++k) inputs[k] = data + k * kTreeChunk;
  if (whole != 0) {
    blake3_hash_many(inputs, whole, kBlocksPerChunk, kIv, chunk, true, 0, kChunkStart, kChunkEnd,
                     reinterpret_cast<std::uint8_t*>(values));
  }
  if (rest != 0) values[whole] = PartChunkValue(data + whole * kTreeChunk, rest, chunk + whole);
  return Reduced(values, whole + (rest != 0));
}

TreeValue Subtree(const unsigned char* data, std::size_t size, std::uint64_t chunk) {
  const std::size_t chunks = (size + kTreeChunk - 1) / kTreeChunk;
  if (chunks <= kBatchChunks) return BatchValue(data, size, chunk);
  // The left subtree: the most chunks, a power of two, that leave at least one to the right.
  const std::size_t left = std::bit_floor(chunks - 1) * kTreeChunk;
  return ParentValue(Subtree(data, left, chunk),
                     Subtree(data + left, size - left, chunk + left / kTreeChunk));
}

}  // namespace

void ChooseBlake3Kernels() noexcept {
  [[maybe_unused]] static const std::size_t degree = blake3_simd_degree();
}

TreeValue SubtreeValue(const void* data, std::size_t size, std::uint64_t offset) noexcept {
  assert(size > 0 && offset % kTreeChunk == 0);
  ChooseBlake3Kernels();
  return Subtree(static_cast<const unsigned char*>(data), size, offset / kTreeChunk);
}

TreeValue JoinedValue(std::span<TreeValue> values) noexcept {
  assert(!values.empty());
  return Reduced(values.data(), values.size());
}

std::string TreeDigest(std::span<TreeValue> values, std::size_t digest_size) {
  assert(values.size() >= 2 && digest_size >= 1 && digest_size <= 64);
  std::size_t count = values.size();
  while (count > 2) count = ParentLevel(values.data(), count);
  // The root: the top parent's compression with the root flag, whose 64 bytes of output are
  // the longest digest.
  std::uint8_t block[kBlock];
  std::memcpy(block, &values[0], sizeof(TreeValue));
  std::memcpy(block + sizeof(TreeValue), &values[1], sizeof(TreeValue));
  std::uint8_t out[64];
  blake3_compress_xof(kIv, block, kBlock, 0, kParent | kRoot, out);
  return std::string(reinterpret_cast<const char*>(out), digest_size);
}

}  // namespace digestbox
