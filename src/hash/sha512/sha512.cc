/*
 * Computes SHA-384 and SHA-512 by handing the shared glue in md a Compression type, whose One
 * advances a single state over consecutive blocks and whose Lanes advances several states side by
 * side. Start sets the initial words, Write or WriteLanes then absorbs data, and Sum gives the
 * digest. The kernel is passed with each call and not kept in the state, so a caller must first
 * learn from Runs that the processor has it.
 */
#include "hash/sha512/sha512.h"

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "hash/md_glue.h"
#include "hash/sha512/sha512_rounds.h"
#include "hash/x86/kernels.h"

namespace digestbox {
namespace {

using namespace sha512;

constexpr std::uint64_t kSha384Start[8] = {
    0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
    0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};

void CompressPortable(std::uint64_t st[8], const unsigned char* p, std::size_t blocks) {
  for (; blocks > 0; --blocks, p += 128) {
    std::uint64_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = Word(p + 8 * t);
    for (int t = 16; t < 80; ++t) {
      w[t] = SmallSigma1(w[t - 2]) + w[t - 7] + SmallSigma0(w[t - 15]) + w[t - 16];
    }
    // The constants go in only once all 80 words exist, because the recurrence above reads the
    // plain words.
    for (int t = 0; t < 80; ++t) w[t] += kK[t];
    SHA512_LOAD_STATE(st);
#define SHA512_W(i) w[i]
    for (int i = 0; i < 80; i += 8) {
      SHA512_HALF1(SHA512_W, i)
      SHA512_HALF2(SHA512_W, i)
    }
#undef SHA512_W
    SHA512_ADD_STATE(st);
  }
}

// The compression the glue drives (hash/md_glue.h).
struct Compression {
  using Word = std::uint64_t;
  static constexpr std::endian kOrder = std::endian::big;

  // With the schedule kernel, the blocks after its last run of four go the portable way.
  static void One(Kernel kernel, Word h[8], const unsigned char* p, std::size_t blocks) noexcept {
#if defined(__x86_64__)
    // Any other kernel, the lane ones included, skips this and has all its blocks done by the
    // portable code.
    if (kernel == Kernel::kAvx512Schedule) {
      Sha512CompressAvx512Schedule(h, p, blocks);
      // With 11 blocks, p moves 1024 bytes, past the first 8, and 3 remain. The move comes before
      // the remainder is taken because it needs the full count.
      p += blocks / 4 * 512;
      blocks %= 4;
    }
#endif
    (void)kernel;
    if (blocks != 0) CompressPortable(h, p, blocks);
  }

  static void Lanes(Kernel kernel, Word* const h[], const unsigned char* const data[],
                    std::size_t lanes, std::size_t blocks) noexcept {
#if defined(__x86_64__)
    if (kernel == Kernel::kAvx512Lanes) return Sha512CompressAvx512Lanes(h, data, lanes, blocks);
    if (kernel == Kernel::kAvx2Lanes)
      return md::InGroups<4>(Sha512CompressAvx2Lanes, h, data, lanes, blocks);
#endif
    (void)kernel;
    // Reached for the schedule kernel too, which has no form for lanes here.
    md::EachLane(CompressPortable, h, data, lanes, blocks);
  }
};

}  // namespace

bool Sha512::Runs(Kernel kernel, const Cpu& cpu) {
  switch (kernel) {
    case Kernel::kPortable:
      return true;
    case Kernel::kAvx512Schedule:
      return kX86 && CpuHas(cpu, DIGESTBOX_TARGET_SHA512_AVX512_SCHEDULE);
    case Kernel::kAvx512Lanes:
      return kX86 && CpuHas(cpu, DIGESTBOX_TARGET_SHA512_AVX512_LANES);
    case Kernel::kAvx2Lanes:
      return kX86 && CpuHas(cpu, DIGESTBOX_TARGET_AVX2_LANES);
    default:
      return false;
  }
}

Sha512State Sha512::Start(std::size_t digest_size) {
  assert(digest_size == 48 || digest_size == 64);
  State s;
  // All eight words are replaced, though a 48-byte digest outputs six: the rounds mix all of them.
  if (digest_size == 48) std::memcpy(s.h, kSha384Start, sizeof s.h);
  return s;
}

void Sha512::Write(Kernel kernel, State* s, const void* data, std::size_t size) noexcept {
  md::Write<Compression>(kernel, s, data, size);
}

void Sha512::Sum(Kernel kernel, const State& s, unsigned char* digest, std::size_t digest_size) {
  md::Sum<Compression>(kernel, s, digest, digest_size);
}

void Sha512::WriteLanes(Kernel kernel, State* const states[], const unsigned char* const data[],
                        std::size_t lanes, std::size_t blocks) noexcept {
  md::WriteLanes<Compression, kMostLanes>(kernel, states, data, lanes, blocks);
}

}  // namespace digestbox
