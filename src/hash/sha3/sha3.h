// SHA-3 (FIPS 202), our own: eight Keccak states in the 64-bit lanes of AVX-512 registers run a
// permutation each in the time one stream takes for far less, for a list engine that hashes
// files side by side; one stream through the portable kernel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hash/own_algorithm.h"

namespace digestbox {

struct Sha3State {
  std::uint64_t a[25] = {};  // the Keccak state, word x + 5y
  std::size_t rate = 136;    // bytes absorbed per permutation: 200 - 2 * digest size
  std::size_t have = 0;      // bytes of `block` waiting for a whole block
  unsigned char block[144];  // up to the largest rate (SHA3-224's)
};

struct Sha3 {
  using State = Sha3State;
  static constexpr std::size_t kBlockSize = 144;  // the largest rate
  static constexpr std::size_t kMostLanes = 8;
  static constexpr std::array kStreamKernels = {Kernel::kPortable};
  // kAvx512Lanes: eight states in one vector step (AVX-512F); kAvx2Lanes: four (AVX2).
  static constexpr std::array kLaneKernels = {Kernel::kPortable, Kernel::kAvx2Lanes,
                                              Kernel::kAvx512Lanes};

  static bool Runs(Kernel kernel, const Cpu& cpu);
  // How many states the lane kernel works on together: how many a caller should hold.
  static constexpr std::size_t LanesOf(Kernel kernel) {
    return kernel == Kernel::kAvx2Lanes ? 4 : kMostLanes;
  }
  // A fresh state for a digest of `digest_size` bytes: 28, 32, 48 or 64.
  static State Start(std::size_t digest_size);
  static std::size_t BlockSize(const State& s) { return s.rate; }
  static void Write(Kernel kernel, State* s, const void* data, std::size_t size) noexcept;
  // The digest of everything written, `digest_size` bytes as given to Start; `s` is left
  // unchanged.
  static void Sum(Kernel kernel, const State& s, unsigned char* digest, std::size_t digest_size);
  // For each k below `lanes` (at most kMostLanes): absorbs `blocks` blocks of the states' rate
  // at data[k] into *states[k], exactly as Write would. Every state must hold no partial block
  // and all must have the same rate; the states must be distinct.
  static void WriteLanes(Kernel kernel, State* const states[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) noexcept;
};
static_assert(HashAlgorithm<Sha3>);

}  // namespace digestbox
