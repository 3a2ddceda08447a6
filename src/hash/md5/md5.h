// MD5 (RFC 1321), our own: faster than the hash library's, and available where a library in
// FIPS mode treats MD5 as unapproved, though a file's MD5 is still what an md5sum user asks for.
// One MD5 stream is a chain of dependent steps that leaves most of a core idle; sixteen
// streams side by side, one per lane of a vector register, fill it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hash/block_buffer.h"
#include "hash/own_algorithm.h"

namespace digestbox {

struct Md5State {
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  BlockBuffer<64, 8, LengthOrder::kLittleEndian> buffer;
};

struct Md5 {
  using State = Md5State;
  static constexpr std::size_t kBlockSize = 64;
  static constexpr std::size_t kMostLanes = 16;
  static constexpr std::array kStreamKernels = {Kernel::kPortable};
  // kAvx512Lanes: sixteen states in one vector step (AVX-512F, BW and VL).
  static constexpr std::array kLaneKernels = {Kernel::kPortable, Kernel::kAvx2Lanes,
                                              Kernel::kAvx512Lanes};

  static bool Runs(Kernel kernel, const Cpu& cpu);
  // How many states the lane kernel works on together: how many a caller should hold.
  static constexpr std::size_t LanesOf(Kernel) { return kMostLanes; }
  static State Start(std::size_t /*digest_size*/) { return State(); }
  static std::size_t BlockSize(const State&) { return kBlockSize; }
  static void Write(Kernel kernel, State* s, const void* data, std::size_t size) noexcept;
  // The 16-byte digest of everything written; `s` is left unchanged.
  static void Sum(Kernel kernel, const State& s, unsigned char* digest, std::size_t digest_size);
  // For each k below `lanes` (at most kMostLanes): absorbs the `blocks` whole blocks at data[k]
  // into *states[k], exactly as Write would. Every state must hold no partial block; the states
  // must be distinct.
  static void WriteLanes(Kernel kernel, State* const states[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) noexcept;
};
static_assert(HashAlgorithm<Md5>);

}  // namespace digestbox
