#include "hash/block_buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "hash/hasher.h"

namespace digestbox {
namespace {

// What a compression kernel gets from a BlockBuffer: each call's first block and count, and
// every byte it saw.
template <std::size_t kBlockSize>
struct KernelLog {
  std::vector<std::pair<const unsigned char*, std::size_t>> calls;
  std::string bytes;

  auto Kernel() {
    return [this](const unsigned char* p, std::size_t blocks) {
      calls.emplace_back(p, blocks);
      bytes.append(reinterpret_cast<const char*>(p), blocks * kBlockSize);
    };
  }
};

TEST(BlockBuffer, PadsWithABigEndianEightByteLength) {
  // The layout of SHA-1 and SHA-256 (SHA-512's is the same with 16 bytes): the message, 0x80,
  // zeros up to 8 bytes before a block's end, then the length in bits, most significant byte
  // first. Every length over three blocks, written in two pieces.
  std::string message;
  for (std::size_t len = 0; len <= 3 * 64; ++len) {
    std::string padded = message + '\x80';
    while (padded.size() % 64 != 56) padded += '\0';
    for (int i = 7; i >= 0; --i) padded += static_cast<char>((len * 8) >> (8 * i));

    BlockBuffer<64, 8, LengthOrder::kBigEndian> buffer;
    KernelLog<64> log;
    buffer.Write(message.data(), len / 3, log.Kernel());
    buffer.Write(message.data() + len / 3, len - len / 3, log.Kernel());
    buffer.Finish(log.Kernel());
    ASSERT_EQ(HexText(log.bytes), HexText(padded)) << "length " << len;
    message.push_back(static_cast<char>(len * 7 + 1));
  }
}

TEST(BlockBuffer, WholeBlocksGoToTheKernelStraightFromTheWrite) {
  // A kernel that does several blocks at once (SHA-512's does four) is only fast if each
  // write's whole blocks reach it in one run from the caller's bytes: the digests come out the
  // same when they go one by one or through the buffer, so the hash tests cannot tell.
  const std::string source(12 * 128, 'x');
  const auto* in = reinterpret_cast<const unsigned char*>(source.data());
  const struct {
    std::size_t pending;  // bytes already in the buffer
    std::size_t size;     // the write
    bool completes;       // whether the write fills the buffer's block
    std::size_t offset;   // where the run from the write starts in it
    std::size_t run;      // whole blocks in that run
  } kCases[] = {
      {0, 127, false, 0, 0},
      {0, 128, false, 0, 1},
      {0, 4 * 128, false, 0, 4},
      {0, 10 * 128 + 5, false, 0, 10},
      {5, 100, false, 0, 0},
      {1, 127, true, 0, 0},
      {1, 127 + 4 * 128, true, 127, 4},
      {127, 1 + 8 * 128 + 3, true, 1, 8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.pending << " pending, a write of " << c.size);
    BlockBuffer<128, 16, LengthOrder::kBigEndian> buffer;
    KernelLog<128> log;
    buffer.Write(in, c.pending, log.Kernel());
    ASSERT_TRUE(log.calls.empty());
    buffer.Write(in + 1, c.size, log.Kernel());
    std::vector<std::pair<const unsigned char*, std::size_t>> expected;
    if (c.completes) expected.emplace_back(buffer.block, 1);
    if (c.run > 0) expected.emplace_back(in + 1 + c.offset, c.run);
    EXPECT_EQ(log.calls, expected);
  }
}

}  // namespace
}  // namespace digestbox
