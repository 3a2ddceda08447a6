// SHA-384 and SHA-512 (FIPS 180-4), our own: on processors with AVX-512 a kernel that works out
// the message schedule of four blocks at a time in vector registers while the rounds of the four
// before run in the integer unit (docs/performance.md), and eight messages side by side in the
// 64-bit lanes of AVX-512 registers for a list engine that hashes files side by side. The
// portable kernel does the last blocks of a write, and runs in the tests on every architecture.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hash/block_buffer.h"
#include "hash/own_algorithm.h"

namespace digestbox {

struct Sha512State {
  // SHA-512's start; Start(48) sets SHA-384's.
  std::uint64_t h[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                        0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                        0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  BlockBuffer<128, 16, LengthOrder::kBigEndian> buffer;
};

struct Sha512 {
  using State = Sha512State;
  static constexpr std::size_t kBlockSize = 128;
  static constexpr std::size_t kMostLanes = 8;
  // kAvx512Schedule: AVX2, AVX-512VL, BMI1 and BMI2.
  static constexpr std::array kStreamKernels = {Kernel::kPortable, Kernel::kAvx512Schedule};
  // kAvx512Lanes: eight states in one vector step (AVX-512F and BW); kAvx2Lanes: four (AVX2).
  static constexpr std::array kLaneKernels = {Kernel::kPortable, Kernel::kAvx2Lanes,
                                              Kernel::kAvx512Lanes};

  static bool Runs(Kernel kernel, const Cpu& cpu);
  // How many states the lane kernel works on together: how many a caller should hold.
  static constexpr std::size_t LanesOf(Kernel kernel) {
    return kernel == Kernel::kAvx2Lanes ? 4 : kMostLanes;
  }
  // A fresh state for a digest of 64 bytes (SHA-512) or 48 (SHA-384).
  static State Start(std::size_t digest_size);
  static std::size_t BlockSize(const State&) { return kBlockSize; }
  static void Write(Kernel kernel, State* s, const void* data, std::size_t size) noexcept;
  // The digest of everything written, `digest_size` bytes as given to Start; `s` is left
  // unchanged.
  static void Sum(Kernel kernel, const State& s, unsigned char* digest, std::size_t digest_size);
  // For each k below `lanes` (at most kMostLanes): absorbs the `blocks` whole blocks at data[k]
  // into *states[k], exactly as Write would. Every state must hold no partial block; the states
  // must be distinct.
  static void WriteLanes(Kernel kernel, State* const states[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) noexcept;
};
static_assert(HashAlgorithm<Sha512>);

}  // namespace digestbox
