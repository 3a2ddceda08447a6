// SHA-1 (FIPS 180-4), our own, for hashing several files side by side: as for SHA-256 (see
// hash/sha256.h), one stream through the processor's SHA instructions waits on each round
// instruction's latency, and streams interleaved in one kernel fill the unit. A single file keeps
// the hash library's SHA-1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hash/block_buffer.h"

namespace digestbox {

struct Sha1State {
  std::uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  BlockBuffer<64, 8, LengthOrder::kBigEndian> buffer;
};

enum class Sha1LaneKernel : std::uint8_t {
  kPortable,   // plain C++, one state after another: any host
  kShaStreams  // x86-64 with the SHA extensions: up to kSha1MostLanes streams interleaved
};

// The most states one call takes.
inline constexpr std::size_t kSha1MostLanes = 4;

// Whether this processor runs the kernel.
bool Sha1LaneKernelRuns(Sha1LaneKernel kernel);
// The SHA-extension kernel where it runs, else the portable one.
Sha1LaneKernel FastestSha1LaneKernel();

// Writes with `kernel` (one stream through it).
void Sha1Write(Sha1LaneKernel kernel, Sha1State* s, const void* data, std::size_t size) noexcept;
// The 20-byte digest of everything written; `s` is left unchanged.
void Sha1Sum(Sha1LaneKernel kernel, const Sha1State& s, unsigned char digest[20]);

// For each k below `lanes` (at most kSha1MostLanes): absorbs the `blocks` 64-byte blocks at
// data[k] into *states[k], exactly as Sha1Write would. Every state must hold no partial block;
// the states must be distinct.
void Sha1WriteLanes(Sha1LaneKernel kernel, Sha1State* const states[],
                    const unsigned char* const data[], std::size_t lanes,
                    std::size_t blocks) noexcept;

}  // namespace digestbox
