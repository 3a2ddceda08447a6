// SHA-3 (FIPS 202), our own, for hashing several files side by side: eight Keccak states in the
// 64-bit lanes of AVX-512 registers run a permutation each in the time one stream takes for
// far less. A single file keeps the hash library's SHA-3.
#pragma once

#include <cstddef>
#include <cstdint>

namespace digestbox {

struct Sha3State {
  std::uint64_t a[25] = {};  // the Keccak state, word x + 5y
  std::size_t rate = 136;    // bytes absorbed per permutation: 200 - 2 * digest size
  std::size_t have = 0;      // bytes of `block` waiting for a whole block
  unsigned char block[144];  // up to the largest rate (SHA3-224's)
};

// A fresh state for a digest of `digest_size` bytes: 28, 32, 48 or 64.
Sha3State Sha3Start(std::size_t digest_size);
void Sha3Write(Sha3State* s, const void* data, std::size_t size) noexcept;
// The digest of everything written, `digest_size` bytes as given to Sha3Start; `s` is left
// unchanged.
void Sha3Sum(const Sha3State& s, unsigned char* digest, std::size_t digest_size);

enum class Sha3LaneKernel : std::uint8_t {
  kPortable,  // one state after another: any host
  kAvx512,    // x86-64 with AVX-512F: eight states in one vector step
};

// The most states one call takes.
inline constexpr std::size_t kSha3MostLanes = 8;

// Whether this processor runs the kernel.
bool Sha3LaneKernelRuns(Sha3LaneKernel kernel);
// The vector kernel where it runs, else the portable one.
Sha3LaneKernel FastestSha3LaneKernel();

// For each k below `lanes` (at most kSha3MostLanes): absorbs `blocks` blocks of the states' rate
// at data[k] into *states[k], exactly as Sha3Write would. Every state must hold no partial block
// and all must have the same rate; the states must be distinct.
void Sha3WriteLanes(Sha3LaneKernel kernel, Sha3State* const states[],
                    const unsigned char* const data[], std::size_t lanes,
                    std::size_t blocks) noexcept;

}  // namespace digestbox
