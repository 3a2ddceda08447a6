// SHA-256 (FIPS 180-4), our own, for hashing several files side by side: one stream through
// the processor's SHA instructions waits on the latency of each round instruction, so streams
// interleaved in one kernel run several times as many blocks a second. A single file keeps the
// hash library's SHA-256, which is as fast for one stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hash/block_buffer.h"

namespace digestbox {

struct Sha256State {
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  BlockBuffer<64, 8, LengthOrder::kBigEndian> buffer;
};

enum class Sha256LaneKernel : std::uint8_t {
  kPortable,   // plain C++, one state after another: any host
  kShaStreams  // x86-64 with the SHA extensions: up to kSha256MostLanes streams interleaved
};

// The most states one call takes.
inline constexpr std::size_t kSha256MostLanes = 4;

// Whether this processor runs the kernel.
bool Sha256LaneKernelRuns(Sha256LaneKernel kernel);
// The SHA-extension kernel where it runs, else the portable one.
Sha256LaneKernel FastestSha256LaneKernel();

// Writes with `kernel` (one stream through it).
void Sha256Write(Sha256LaneKernel kernel, Sha256State* s, const void* data,
                 std::size_t size) noexcept;
// The 32-byte digest of everything written; `s` is left unchanged.
void Sha256Sum(Sha256LaneKernel kernel, const Sha256State& s, unsigned char digest[32]);

// For each k below `lanes` (at most kSha256MostLanes): absorbs the `blocks` 64-byte blocks at
// data[k] into *states[k], exactly as Sha256Write would. Every state must hold no partial block;
// the states must be distinct.
void Sha256WriteLanes(Sha256LaneKernel kernel, Sha256State* const states[],
                      const unsigned char* const data[], std::size_t lanes,
                      std::size_t blocks) noexcept;

}  // namespace digestbox
