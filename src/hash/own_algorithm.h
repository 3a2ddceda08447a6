// The one shape of our own hashes. Each algorithm is a struct of the same few members (its
// state, start, one-stream write and sum, the lane write, its block size and most lanes, its
// kernels and whether this processor runs each), so the hasher, the lane hasher, the tests and
// the benchmarks drive every algorithm through the same code and never ask which one they hold.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hash/cpu.h"

namespace digestbox {

// A way of computing a hash: each algorithm offers some of these. Those for x86-64 are named by
// their instruction set, then by how they run: Lanes, one message per lane of the vector
// registers; Streams, several streams interleaved; Schedule, one stream whose message schedule
// runs in vector registers.
enum class Kernel : std::uint8_t {
  kLibrary,         // the hash library's, for one stream; never a lane kernel
  kPortable,        // plain C++: any host, any byte order; as lanes, one state after another
  kShaStreams,      // x86-64 with the SHA extensions: up to four streams interleaved
  kAvx512Lanes,     // x86-64 with AVX-512: one message per lane of the vector registers
  kAvx512Schedule,  // x86-64 with AVX-512VL and BMI: SHA-512's message schedule in vector
                    // registers while the rounds run in the integer unit, one stream
  kAvx2Lanes,       // x86-64 with AVX2: one message per lane of 256-bit registers
};

// The kernel's name as the tests and the benchmarks print it.
constexpr std::string_view KernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::kLibrary:
      return "Library";
    case Kernel::kPortable:
      return "Portable";
    case Kernel::kShaStreams:
      return "ShaStreams";
    case Kernel::kAvx512Lanes:
      return "Avx512Lanes";
    case Kernel::kAvx512Schedule:
      return "Avx512Schedule";
    case Kernel::kAvx2Lanes:
      return "Avx2Lanes";
  }
  return "?";
}

// What the struct of an algorithm of ours provides, and promises:
//  - State, one running digest as a plain value, and Start(digest_size), a fresh one.
//  - Write(kernel, state, data, size): adds `size` bytes to the state through `kernel`, one of
//    kStreamKernels (listed slowest first); never fails. Sum(kernel, state, digest,
//    digest_size): the digest of everything written, the state left unchanged.
//  - WriteLanes(kernel, states, data, lanes, blocks): adds the `blocks` whole blocks at data[k]
//    to *states[k] for each k below `lanes` (at most kMostLanes), through `kernel`, one of
//    kLaneKernels, leaving each state exactly as Write would; never fails. The states are
//    distinct and hold no partial block.
//  - LanesOf(kernel): how many states a caller should hold for a lane kernel, the most it works
//    on together (kMostLanes for the portable one, which takes them one after another); given
//    more, the kernel takes them that many at a time.
//  - Runs(kernel, cpu): whether `cpu` runs the kernel; a kernel is called only where it runs.
//  - BlockSize(state): the state's block in bytes (SHA-3's depends on the digest size), at most
//    kBlockSize.
template <typename A>
concept HashAlgorithm = requires(typename A::State* state, const typename A::State& held,
                                 Kernel kernel, const void* data, std::size_t size,
                                 unsigned char* digest, typename A::State* const* states,
                                 const unsigned char* const* lanes_data, const Cpu& cpu) {
  { A::kBlockSize } -> std::convertible_to<std::size_t>;
  { A::kMostLanes } -> std::convertible_to<std::size_t>;
  { A::kStreamKernels.size() } -> std::convertible_to<std::size_t>;
  { A::kLaneKernels.size() } -> std::convertible_to<std::size_t>;
  { A::Runs(kernel, cpu) } -> std::same_as<bool>;
  { A::LanesOf(kernel) } -> std::same_as<std::size_t>;
  { A::Start(size) } -> std::same_as<typename A::State>;
  { A::BlockSize(held) } -> std::same_as<std::size_t>;
  { A::Write(kernel, state, data, size) }
  noexcept;
  {A::Sum(kernel, held, digest, size)};
  { A::WriteLanes(kernel, states, lanes_data, size, size) }
  noexcept;
};

}  // namespace digestbox
