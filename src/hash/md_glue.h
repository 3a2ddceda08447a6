// What MD5, SHA-1, SHA-256 and SHA-512 do alike around their compression, written once: a
// write through the block buffer, the sum read out of the chaining words, and the lane write's
// bookkeeping before its kernel. Each algorithm gives a compression (below) and its struct's
// Write, Sum and WriteLanes call these. Included only by those four algorithm files.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "hash/cpu.h"
#include "hash/own_algorithm.h"
#include "hash/x86/kernels.h"

namespace digestbox::md {

// A compression is a struct with
//   using Word = ...;                       the chaining word, std::uint32_t or std::uint64_t
//   static constexpr std::endian kOrder;    the byte order of the digest's words
//   static void One(Kernel, Word h[], const unsigned char* blocks, std::size_t count) noexcept;
//   static void Lanes(Kernel, Word* const h[], const unsigned char* const data[],
//                     std::size_t lanes, std::size_t count) noexcept;
// One absorbs `count` whole blocks into one chaining value; Lanes does the same for each of
// `lanes` (at least 1) chaining values at once, `count` (at least 1) blocks each. The state is
// a struct with the chaining words `h` and the block buffer `buffer`.

template <typename Compression, typename State>
void Write(Kernel kernel, State* s, const void* data, std::size_t size) noexcept {
  s->buffer.Write(data, size, [kernel, s](const unsigned char* p, std::size_t blocks) {
    Compression::One(kernel, s->h, p, blocks);
  });
}

// The first `digest_size` bytes of the chaining words once the padding is absorbed; `state` is
// left unchanged.
template <typename Compression, typename State>
void Sum(Kernel kernel, const State& state, unsigned char* digest, std::size_t digest_size) {
  using Word = typename Compression::Word;
  constexpr std::size_t kBytes = sizeof(Word);
  assert(digest_size <= sizeof state.h);
  State s = state;
  s.buffer.Finish([kernel, &s](const unsigned char* p, std::size_t blocks) {
    Compression::One(kernel, s.h, p, blocks);
  });
  for (std::size_t i = 0; i < digest_size; ++i) {
    const std::size_t rank =
        Compression::kOrder == std::endian::big ? kBytes - 1 - i % kBytes : i % kBytes;
    digest[i] = static_cast<unsigned char>(s.h[i / kBytes] >> (8 * rank));
  }
}

// The lane write of an algorithm with at most `kMostLanes` lanes: counts the blocks in each
// state's buffer, then hands the chaining values to the compression's lanes.
template <typename Compression, std::size_t kMostLanes, typename State>
void WriteLanes(Kernel kernel, State* const states[], const unsigned char* const data[],
                std::size_t lanes, std::size_t blocks) noexcept {
  assert(lanes <= kMostLanes);
  if (lanes == 0 || blocks == 0) return;
  typename Compression::Word* h[kMostLanes];
  for (std::size_t k = 0; k < lanes; ++k) {
    states[k]->buffer.CountWholeBlocks(blocks);
    h[k] = states[k]->h;
  }
  Compression::Lanes(kernel, h, data, lanes, blocks);
}

// Runs a kernel of at most `kWidth` lanes over any number, `kWidth` at a time.
template <std::size_t kWidth, typename Word, typename LaneKernel>
void InGroups(LaneKernel&& kernel, Word* const h[], const unsigned char* const data[],
              std::size_t lanes, std::size_t blocks) noexcept {
  for (std::size_t k = 0; k < lanes; k += kWidth)
    kernel(h + k, data + k, std::min(kWidth, lanes - k), blocks);
}

// Runs a lane kernel on one chaining value.
template <typename Word, typename LaneKernel>
void AsOneLane(LaneKernel&& kernel, Word h[], const unsigned char* p, std::size_t blocks) noexcept {
  Word* const hs[1] = {h};
  const unsigned char* const ps[1] = {p};
  kernel(hs, ps, 1, blocks);
}

// Runs the one-stream compression on each chaining value in turn.
template <typename Word, typename Compress>
void EachLane(Compress&& compress, Word* const h[], const unsigned char* const data[],
              std::size_t lanes, std::size_t blocks) noexcept {
  for (std::size_t k = 0; k < lanes; ++k) compress(h[k], data[k], blocks);
}

// The compression of SHA-1 and SHA-256, whose kernels are alike: the portable one, the SHA
// instructions (one stream, or up to four interleaved), sixteen AVX-512 lanes and eight AVX2
// lanes. `K` names them: K::Portable, and on x86-64 K::ShaStreams, K::Avx512Lanes and K::Avx2Lanes,
// each as x86/kernels.h declares them.
template <typename K>
struct ShaCompression {
  using Word = std::uint32_t;
  static constexpr std::endian kOrder = std::endian::big;

  static bool Runs(Kernel kernel, const Cpu& cpu) {
    switch (kernel) {
      case Kernel::kPortable:
        return true;
      case Kernel::kShaStreams:
        return kX86 && CpuHas(cpu, DIGESTBOX_TARGET_SHA_STREAMS);
      case Kernel::kAvx512Lanes:
        return kX86 && CpuHas(cpu, DIGESTBOX_TARGET_AVX512_LANES);
      case Kernel::kAvx2Lanes:
        return kX86 && CpuHas(cpu, DIGESTBOX_TARGET_AVX2_LANES);
      default:
        return false;
    }
  }

  static void One([[maybe_unused]] Kernel kernel, Word h[], const unsigned char* p,
                  std::size_t blocks) noexcept {
    if constexpr (kX86) {
      if (kernel == Kernel::kShaStreams) return AsOneLane(K::ShaStreams, h, p, blocks);
    }
    K::Portable(h, p, blocks);
  }

  static void Lanes([[maybe_unused]] Kernel kernel, Word* const h[],
                    const unsigned char* const data[], std::size_t lanes,
                    std::size_t blocks) noexcept {
    if constexpr (kX86) {
      if (kernel == Kernel::kShaStreams) return InGroups<4>(K::ShaStreams, h, data, lanes, blocks);
      if (kernel == Kernel::kAvx512Lanes) return K::Avx512Lanes(h, data, lanes, blocks);
      if (kernel == Kernel::kAvx2Lanes) return InGroups<8>(K::Avx2Lanes, h, data, lanes, blocks);
    }
    EachLane(K::Portable, h, data, lanes, blocks);
  }
};

// A message word stored big-endian, on any host (SHA-1 and SHA-256).
inline std::uint32_t BigEndian32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

}  // namespace digestbox::md
