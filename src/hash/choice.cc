#include "hash/choice.h"

#include <array>

namespace digestbox {
namespace {

// Candidates in order of preference; the first that runs is taken. kLibrary always runs, and
// kPortable always does, so each list ends with one of them.
struct Candidates {
  std::array<Kernel, 3> stream;
  std::array<Kernel, 3> lanes;
};

struct Row {
  Algorithm algorithm;  // SHA-384 and SHA-3 stand for their families
  Candidates intel;
  Candidates amd;
  Candidates other;  // neither maker (not measured: as Intel), and processors other than x86-64
};

using enum Kernel;

// Each choice was made by measurement on the maker's processors, in memory on one processor
// (bench/kernels.sh sets every candidate side by side; docs/performance.md gives the figures);
// where a maker's processor was not at hand, its row keeps the earlier choice and says so.
// clang-format off
constexpr Row kTable[] = {
    // MD5: ours for one stream everywhere (faster than the library's on AMD EPYC and Intel Xeon,
    // and the same whatever the library's mode); sixteen lanes 6.4 times one stream on AMD
    // EPYC, 6 to 9 GB/s against 0.8 on Intel Xeon. Without AVX-512, sixteen AVX2 lanes as two
    // sets of eight: 4.27 GB/s against one stream's 0.71 and eight lanes' 3.01 on an AMD EPYC of
    // family 25 (not measured on Intel).
    {Algorithm::kMd5,
     {{kPortable, kPortable, kPortable}, {kAvx512Lanes, kAvx2Lanes, kPortable}},
     {{kPortable, kPortable, kPortable}, {kAvx512Lanes, kAvx2Lanes, kPortable}},
     {{kPortable, kPortable, kPortable}, {kAvx512Lanes, kAvx2Lanes, kPortable}}},
    // SHA-1: the library's one stream, level with our SHA-instruction kernel and with
    // OpenSSL's on AMD EPYC and Intel Xeon (a chain of dependent round instructions, the same in
    // all three). Lanes: on AMD EPYC sixteen in AVX-512 registers, 1.6 times four interleaved
    // SHA-instruction streams; on Intel Xeon the four streams (1.5-1.7 GB/s against one's
    // 1.2-1.5), the sixteen lanes not yet measured there.
    {Algorithm::kSha1,
     {{kLibrary, kLibrary, kLibrary}, {kShaStreams, kPortable, kPortable}},
     {{kLibrary, kLibrary, kLibrary}, {kAvx512Lanes, kShaStreams, kPortable}},
     {{kLibrary, kLibrary, kLibrary}, {kShaStreams, kPortable, kPortable}}},
    // SHA-256: as SHA-1. Lanes on AMD EPYC: sixteen 1.25 times the four streams; on Intel Xeon
    // the streams (1.7-2.0 GB/s against one's 1.5), the sixteen lanes not yet measured there.
    {Algorithm::kSha256,
     {{kLibrary, kLibrary, kLibrary}, {kShaStreams, kPortable, kPortable}},
     {{kLibrary, kLibrary, kLibrary}, {kAvx512Lanes, kShaStreams, kPortable}},
     {{kLibrary, kLibrary, kLibrary}, {kShaStreams, kPortable, kPortable}}},
    // SHA-384 and SHA-512: the vector-schedule kernel where it runs (AMD EPYC: 1.05 times the
    // library; Intel Xeon: 0.54-0.70 GB/s against the library's 0.49-0.57), else the library;
    // eight lanes. Without AVX-512, four AVX2 lanes: 0.99 GB/s against the library's 0.73 on an
    // AMD EPYC of family 25 (not measured on Intel).
    {Algorithm::kSha384,
     {{kVectorSchedule, kLibrary, kLibrary}, {kAvx512Lanes, kAvx2Lanes, kPortable}},
     {{kVectorSchedule, kLibrary, kLibrary}, {kAvx512Lanes, kAvx2Lanes, kPortable}},
     {{kVectorSchedule, kLibrary, kLibrary}, {kAvx512Lanes, kAvx2Lanes, kPortable}}},
    // SHA-3: the library's one stream (its own vector permutation); eight lanes. Without
    // AVX-512, four AVX2 lanes: SHA3-256 at 1.07 GB/s against the library's 0.45 on an AMD EPYC
    // of family 25 (not measured on Intel).
    {Algorithm::kSha3_256,
     {{kLibrary, kLibrary, kLibrary}, {kAvx512Lanes, kAvx2Lanes, kPortable}},
     {{kLibrary, kLibrary, kLibrary}, {kAvx512Lanes, kAvx2Lanes, kPortable}},
     {{kLibrary, kLibrary, kLibrary}, {kAvx512Lanes, kAvx2Lanes, kPortable}}},
};
// clang-format on

Algorithm Family(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kSha512:
      return Algorithm::kSha384;
    case Algorithm::kSha3_224:
    case Algorithm::kSha3_384:
    case Algorithm::kSha3_512:
      return Algorithm::kSha3_256;
    default:
      return algorithm;
  }
}

// The row's candidates for the maker of `cpu`; none for an algorithm without a row.
const Candidates* CandidatesFor(Algorithm algorithm, const Cpu& cpu) {
  for (const Row& row : kTable) {
    if (row.algorithm != Family(algorithm)) continue;
    return cpu.maker == CpuMaker::kIntel ? &row.intel
           : cpu.maker == CpuMaker::kAmd ? &row.amd
                                         : &row.other;
  }
  return nullptr;
}

}  // namespace

KernelChoice ChooseKernels(Algorithm algorithm, const Cpu& cpu) {
  KernelChoice choice;
  const Candidates* candidates = CandidatesFor(algorithm, cpu);
  WithOwnAlgorithm(algorithm, [&]<typename A>() {
    if (candidates == nullptr) return;
    const auto first = [&](const std::array<Kernel, 3>& list) {
      for (Kernel k : list) {
        if (k == kLibrary || A::Runs(k, cpu)) return k;
      }
      return kPortable;
    };
    choice = {first(candidates->stream), first(candidates->lanes)};
  });
  return choice;
}

// The fewest files a worker must have for a lane kernel to beat one stream, where a few lanes
// filled do not: a call costs about as much with them as with all, and a worker's last files
// run with most lanes idle. Measured on an AMD EPYC of family 25: SHA-512's four AVX2 lanes run
// 0.99 GB/s full against the library's one stream at 0.73, but one lane filled 0.25; 40 files
// of 4 MB on 8 workers (five files each) took 42.6 ms in lanes against 38.8 in one stream, so
// the lanes need two sets' worth. SHA3-256's four AVX2 lanes run 1.07 GB/s against 0.45, two
// filled 0.54: from two files. MD5's eight-lane set runs 3.01 GB/s against 0.71, and pays from
// two files too. Every other kernel: one.
std::size_t FewestFiles(Algorithm algorithm, Kernel kernel) {
  if (kernel != kAvx2Lanes) return 1;
  switch (Family(algorithm)) {
    case Algorithm::kSha384:
      return 8;
    case Algorithm::kSha3_256:
      return 2;
    default:
      return 1;
  }
}

Kernel LaneKernelFor(Algorithm algorithm, const Cpu& cpu, std::size_t files) {
  Kernel chosen = ChooseKernels(algorithm, cpu).lanes;
  const Candidates* candidates = CandidatesFor(algorithm, cpu);
  WithOwnAlgorithm(algorithm, [&]<typename A>() {
    if (candidates == nullptr || chosen == kPortable || A::LanesOf(chosen) <= 2 * files) return;
    bool later = false;  // past the chosen one in the row
    for (Kernel k : candidates->lanes) {
      if (later && k != kPortable && A::Runs(k, cpu) && A::LanesOf(k) < A::LanesOf(chosen)) {
        chosen = k;
        return;
      }
      later = later || k == chosen;
    }
  });
  // The kernel taken, the first or a narrower one, must have files enough to pay.
  return files < FewestFiles(algorithm, chosen) ? kPortable : chosen;
}

KernelChoice KernelsHere(Algorithm algorithm) {
  static const auto here = [] {
    std::array<KernelChoice, static_cast<std::size_t>(Algorithm::kSm3) + 1> all{};
    for (std::size_t a = 0; a < all.size(); ++a)
      all[a] = ChooseKernels(static_cast<Algorithm>(a), ThisCpu());
    return all;
  }();
  return here[static_cast<std::size_t>(algorithm)];
}

}  // namespace digestbox
