// SHA-1 (FIPS 180-4), our own. One stream through the processor's SHA instructions waits on
// each round instruction's latency; streams interleaved in one kernel fill the unit, and on
// AVX-512 sixteen messages go side by side, one per 32-bit lane.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hash/block_buffer.h"
#include "hash/own_algorithm.h"

namespace digestbox {

struct Sha1State {
  std::uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  BlockBuffer<64, 8, LengthOrder::kBigEndian> buffer;
};

struct Sha1 {
  using State = Sha1State;
  static constexpr std::size_t kBlockSize = 64;
  static constexpr std::size_t kMostLanes = 16;
  // kShaStreams: the SHA extensions, one stream or up to four interleaved.
  static constexpr std::array kStreamKernels = {Kernel::kPortable, Kernel::kShaStreams};
  // kAvx512Lanes: sixteen states in one vector step; kAvx2Lanes: eight, for processors
  // without the SHA extensions.
  static constexpr std::array kLaneKernels = {Kernel::kPortable, Kernel::kShaStreams,
                                              Kernel::kAvx2Lanes, Kernel::kAvx512Lanes};

  static bool Runs(Kernel kernel, const Cpu& cpu);
  // How many states the lane kernel works on together: how many a caller should hold.
  static constexpr std::size_t LanesOf(Kernel kernel) {
    return kernel == Kernel::kShaStreams ? 4 : kernel == Kernel::kAvx2Lanes ? 8 : kMostLanes;
  }
  static State Start(std::size_t /*digest_size*/) { return State(); }
  static std::size_t BlockSize(const State&) { return kBlockSize; }
  static void Write(Kernel kernel, State* s, const void* data, std::size_t size) noexcept;
  // The 20-byte digest of everything written; `s` is left unchanged.
  static void Sum(Kernel kernel, const State& s, unsigned char* digest, std::size_t digest_size);
  // For each k below `lanes` (at most kMostLanes): absorbs the `blocks` whole blocks at data[k]
  // into *states[k], exactly as Write would. Every state must hold no partial block; the states
  // must be distinct.
  static void WriteLanes(Kernel kernel, State* const states[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) noexcept;
};
static_assert(HashAlgorithm<Sha1>);

}  // namespace digestbox
