// SHA-384 and SHA-512 (FIPS 180-4), our own: on processors with AVX-512 a kernel that works out
// the message schedule of four blocks at a time in vector registers while the rounds of the four
// before run in the integer unit, measured faster than the hash library's on AMD EPYC
// (docs/performance.md); elsewhere the library was the faster and the hasher uses it. The
// portable kernel does the last blocks of a write, and runs in the tests on every architecture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hash/block_buffer.h"

namespace digestbox {

enum class Sha512Kernel : std::uint8_t {
  kPortable,       // plain C++, any host, any byte order
  kVectorSchedule  // x86-64 with AVX-512 (VL) and BMI1/2
};

// Whether this processor runs the kernel.
bool Sha512KernelRuns(Sha512Kernel kernel);
// The vector kernel where it runs, else the portable one.
Sha512Kernel FastestSha512Kernel();

struct Sha512State {
  // SHA-512's start; Sha512Start sets SHA-384's.
  std::uint64_t h[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                        0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                        0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  Sha512Kernel kernel = Sha512Kernel::kPortable;
  BlockBuffer<128, 16, LengthOrder::kBigEndian> buffer;
};

// A fresh state for a digest of 64 bytes (SHA-512) or 48 (SHA-384), compressing with `kernel`,
// which must run here.
Sha512State Sha512Start(std::size_t digest_size, Sha512Kernel kernel);
void Sha512Write(Sha512State* s, const void* data, std::size_t size) noexcept;
// The digest of everything written, `digest_size` bytes as given to Sha512Start; `s` is left
// unchanged.
void Sha512Sum(const Sha512State& s, unsigned char* digest, std::size_t digest_size);

// Many digests at once: eight states in the 64-bit lanes of AVX-512 registers, for a list engine
// that hashes files side by side.
enum class Sha512LaneKernel : std::uint8_t {
  kPortable,  // one state after another with each state's own kernel: any host
  kAvx512,    // x86-64 with AVX-512F and BW: eight states in one vector step
};

// The most states one call takes.
inline constexpr std::size_t kSha512MostLanes = 8;

// Whether this processor runs the kernel.
bool Sha512LaneKernelRuns(Sha512LaneKernel kernel);
// The vector kernel where it runs, else the portable one.
Sha512LaneKernel FastestSha512LaneKernel();

// For each k below `lanes` (at most kSha512MostLanes): absorbs the `blocks` 128-byte blocks at
// data[k] into *states[k], exactly as Sha512Write would. Every state must hold no partial block;
// the states must be distinct.
void Sha512WriteLanes(Sha512LaneKernel kernel, Sha512State* const states[],
                      const unsigned char* const data[], std::size_t lanes,
                      std::size_t blocks) noexcept;

}  // namespace digestbox
