// MD5 (RFC 1321), our own: faster than the hash library's, and available where a library in
// FIPS mode treats MD5 as unapproved, though a file's MD5 is still what an md5sum user asks for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hash/block_buffer.h"

namespace digestbox {

struct Md5State {
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  BlockBuffer<64, 8, LengthOrder::kLittleEndian> buffer;
};

void Md5Write(Md5State* s, const void* data, std::size_t size) noexcept;
// The 16-byte digest of everything written; `s` is left unchanged.
void Md5Sum(const Md5State& s, unsigned char digest[16]);

// Many digests at once. One MD5 stream is a chain of dependent steps that leaves most of a core
// idle; independent streams side by side, one per lane of a vector register, fill it. A lane
// kernel absorbs the same number of whole blocks into each of several states, each from its
// own message.
enum class Md5LaneKernel : std::uint8_t {
  kPortable,  // one state after another with the one-stream kernel: any host
  kAvx512,    // x86-64 with AVX-512F: sixteen states in one vector step
};

// The most states one call takes.
inline constexpr std::size_t kMd5MostLanes = 16;

// Whether this processor runs the kernel.
bool Md5LaneKernelRuns(Md5LaneKernel kernel);
// The vector kernel where it runs, else the portable one.
Md5LaneKernel FastestMd5LaneKernel();

// For each k below `lanes` (at most kMd5MostLanes): absorbs the `blocks` 64-byte blocks at
// data[k] into *states[k], exactly as Md5Write(states[k], data[k], 64 * blocks) would. Every
// state must hold no partial block (a length written that is a multiple of 64); the states must
// be distinct.
void Md5WriteLanes(Md5LaneKernel kernel, Md5State* const states[],
                   const unsigned char* const data[], std::size_t lanes,
                   std::size_t blocks) noexcept;

}  // namespace digestbox
