// SHA-256 (FIPS 180-4), our own. One stream through the processor's SHA instructions waits on
// each round instruction's latency; streams interleaved in one kernel fill the unit, and on
// AVX-512 sixteen messages go side by side, one per 32-bit lane.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hash/block_buffer.h"
#include "hash/own_algorithm.h"

namespace digestbox {

struct Sha256State {
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  BlockBuffer<64, 8, LengthOrder::kBigEndian> buffer;
};

struct Sha256 {
  using State = Sha256State;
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
  // The 32-byte digest of everything written; `s` is left unchanged.
  static void Sum(Kernel kernel, const State& s, unsigned char* digest, std::size_t digest_size);
  // For each k below `lanes` (at most kMostLanes): absorbs the `blocks` whole blocks at data[k]
  // into *states[k], exactly as Write would. Every state must hold no partial block; the states
  // must be distinct.
  static void WriteLanes(Kernel kernel, State* const states[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) noexcept;
};
static_assert(HashAlgorithm<Sha256>);

}  // namespace digestbox
