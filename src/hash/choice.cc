#include "hash/choice.h"

#include <array>
#include <cstdint>

namespace digestbox {
namespace {

// What the table tells processors apart by: the widest vectors they have (AVX-512, AVX2, or
// neither) and whether they have the SHA extensions; then, where measured, the
// maker: a row for AMD before one for any maker (Intel's, and the rest's as Intel's), and one
// for AMD's family 25 before one for AMD's others. Of family 25 only the later models have
// AVX-512, and they run each 512-bit instruction as two halves, which family 26 does not.
enum class Vectors : std::uint8_t { kAvx512, kAvx2, kNone };
enum class Sha : std::uint8_t { kWith, kWithout, kAny };
enum class Maker : std::uint8_t { kAny, kAmd, kAmdFamily25 };

// Candidates in order of preference; the first that runs is taken (a kernel may need more than
// its row's class, as SHA-512's AVX-512 schedule needs BMI), else kLibrary for one stream and
// kPortable, no lanes, for the lanes. kLibrary always runs; kPortable ends a list early.
struct Row {
  Algorithm algorithm;  // SHA-384 and SHA-3 stand for their families
  Vectors vectors;
  Sha sha;
  Maker maker;
  std::array<Kernel, 2> stream;
  std::array<Kernel, 2> lanes;
};

using enum Kernel;
constexpr auto kAvx512 = Vectors::kAvx512, kAvx2 = Vectors::kAvx2, kNone = Vectors::kNone;
constexpr auto kWith = Sha::kWith, kWithout = Sha::kWithout, kAnySha = Sha::kAny;
constexpr auto kAmd = Maker::kAmd, kAmd25 = Maker::kAmdFamily25, kAnyMaker = Maker::kAny;

// The first row of the algorithm that matches the processor decides. Each choice was made by
// measurement in memory on one processor (bench/kernels.sh sets every candidate side by side;
// docs/performance.md gives the figures), on the processor each comment names; a choice for a
// class no processor of which was at hand says whose figures it stands on.
// clang-format off
constexpr Row kTable[] = {
    // MD5: ours for one stream everywhere (faster than the library's on AMD EPYC and Intel
    // Xeon, and the same whatever the library's mode). Sixteen AVX-512 lanes: 6.4 times one
    // stream on AMD EPYC, 6 to 9 GB/s against 0.8 on Intel Xeon. Sixteen AVX2 lanes as two sets
    // of eight: 4.27 GB/s against one stream's 0.71 on an AMD EPYC of family 25 (not measured
    // on Intel).
    {Algorithm::kMd5, kAvx512, kAnySha, kAnyMaker, {kPortable}, {kAvx512Lanes, kAvx2Lanes}},
    {Algorithm::kMd5, kAvx2,   kAnySha, kAnyMaker, {kPortable}, {kAvx2Lanes}},
    {Algorithm::kMd5, kNone,   kAnySha, kAnyMaker, {kPortable}, {kPortable}},

    // SHA-1: the library's one stream everywhere (with the SHA extensions level with our
    // kernel and OpenSSL's on AMD EPYC and Intel Xeon: a chain of dependent round
    // instructions, the same in all three). Lanes with the SHA extensions: on AMD EPYC sixteen
    // AVX-512 lanes, 1.6 times four interleaved SHA-instruction streams; on Intel Xeon the four
    // streams (1.5-1.7 GB/s against one's 1.2-1.5; the sixteen lanes not measured there), and
    // so for other makers. With AVX2 only, the four streams: on an AMD EPYC of family 25 eight
    // AVX2 lanes full run 3.10 GB/s, 1.10 times the four streams' 2.81, but they need twice the
    // files, and one file alone runs 0.40 in them against 1.57 in the streams.
    // Without them: eight AVX2 lanes 3.10 GB/s against the library's 1.10 and OpenSSL's 1.08,
    // both with their SHA-instruction roads turned off, on an AMD EPYC of family 25; AVX-512
    // without the SHA extensions (no such processor at hand) takes the sixteen lanes on AMD
    // EPYC's figures.
    {Algorithm::kSha1, kAvx512, kWith,    kAmd,      {kLibrary}, {kAvx512Lanes, kShaStreams}},
    {Algorithm::kSha1, kAvx512, kWith,    kAnyMaker, {kLibrary}, {kShaStreams}},
    {Algorithm::kSha1, kAvx512, kWithout, kAnyMaker, {kLibrary}, {kAvx512Lanes, kAvx2Lanes}},
    {Algorithm::kSha1, kAvx2,   kWith,    kAnyMaker, {kLibrary}, {kShaStreams}},
    {Algorithm::kSha1, kAvx2,   kWithout, kAnyMaker, {kLibrary}, {kAvx2Lanes}},
    {Algorithm::kSha1, kNone,   kWith,    kAnyMaker, {kLibrary}, {kShaStreams}},
    {Algorithm::kSha1, kNone,   kWithout, kAnyMaker, {kLibrary}, {kPortable}},

    // SHA-256: as SHA-1. Sixteen AVX-512 lanes on an AMD EPYC of family 26 1.25 times the four
    // streams; on one of family 25 (model 17) the four streams, 3.79 GB/s against sixteen
    // AVX-512 lanes' 3.04 and eight's 3.32; on Intel Xeon the streams (1.7-2.0 GB/s against
    // one's 1.5). Without the SHA extensions, eight AVX2 lanes 1.30 GB/s against the library's
    // 0.43 and OpenSSL's 0.48 on an AMD EPYC of family 25 (model 1), measured as for SHA-1.
    {Algorithm::kSha256, kAvx512, kWith,    kAmd25,    {kLibrary}, {kShaStreams}},
    {Algorithm::kSha256, kAvx512, kWith,    kAmd,      {kLibrary}, {kAvx512Lanes, kShaStreams}},
    {Algorithm::kSha256, kAvx512, kWith,    kAnyMaker, {kLibrary}, {kShaStreams}},
    {Algorithm::kSha256, kAvx512, kWithout, kAnyMaker, {kLibrary}, {kAvx512Lanes, kAvx2Lanes}},
    {Algorithm::kSha256, kAvx2,   kWith,    kAnyMaker, {kLibrary}, {kShaStreams}},
    {Algorithm::kSha256, kAvx2,   kWithout, kAnyMaker, {kLibrary}, {kAvx2Lanes}},
    {Algorithm::kSha256, kNone,   kWith,    kAnyMaker, {kLibrary}, {kShaStreams}},
    {Algorithm::kSha256, kNone,   kWithout, kAnyMaker, {kLibrary}, {kPortable}},

    // SHA-384 and SHA-512: the AVX-512 schedule kernel where it runs (AMD EPYC: 1.05 times the
    // library; Intel Xeon: 0.54-0.70 GB/s against the library's 0.49-0.57), else the library;
    // eight AVX-512 lanes. With AVX2 only, four AVX2 lanes: 0.99 GB/s against the library's
    // 0.73 on an AMD EPYC of family 25 (not measured on Intel).
    {Algorithm::kSha384, kAvx512, kAnySha, kAnyMaker, {kAvx512Schedule, kLibrary},
     {kAvx512Lanes, kAvx2Lanes}},
    {Algorithm::kSha384, kAvx2,   kAnySha, kAnyMaker, {kLibrary}, {kAvx2Lanes}},
    {Algorithm::kSha384, kNone,   kAnySha, kAnyMaker, {kLibrary}, {kPortable}},

    // SHA-3: the library's one stream (its own vector permutation); eight AVX-512 lanes. With
    // AVX2 only, four AVX2 lanes: SHA3-256 at 1.07 GB/s against the library's 0.45 on an AMD
    // EPYC of family 25 (not measured on Intel).
    {Algorithm::kSha3_256, kAvx512, kAnySha, kAnyMaker, {kLibrary}, {kAvx512Lanes, kAvx2Lanes}},
    {Algorithm::kSha3_256, kAvx2,   kAnySha, kAnyMaker, {kLibrary}, {kAvx2Lanes}},
    {Algorithm::kSha3_256, kNone,   kAnySha, kAnyMaker, {kLibrary}, {kPortable}},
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

// AVX-512 by its foundation alone: a kernel that needs more of it (BW, VL) falls to the next
// candidate of its row where the processor lacks that, as SHA-3's eight lanes need F only.
Vectors VectorsOf(const Cpu& cpu) {
  if (cpu.avx512f) return kAvx512;
  return cpu.avx2 ? kAvx2 : kNone;
}

// The row for `algorithm` on `cpu`; none for an algorithm without rows.
const Row* RowFor(Algorithm algorithm, const Cpu& cpu) {
  const Vectors vectors = VectorsOf(cpu);
  const Sha sha = cpu.sha ? kWith : kWithout;
  const bool amd = cpu.maker == CpuMaker::kAmd;
  const auto made_by = [&](Maker m) {
    return m == kAnyMaker || (m == kAmd && amd) || (m == kAmd25 && amd && cpu.family == 25);
  };
  for (const Row& row : kTable) {
    if (row.algorithm == Family(algorithm) && row.vectors == vectors &&
        (row.sha == kAnySha || row.sha == sha) && made_by(row.maker))
      return &row;
  }
  return nullptr;
}

}  // namespace

KernelChoice ChooseKernels(Algorithm algorithm, const Cpu& cpu) {
  KernelChoice choice;
  const Row* row = RowFor(algorithm, cpu);
  WithOwnAlgorithm(algorithm, [&]<typename A>() {
    if (row == nullptr) return;
    // An empty place in a list (value-initialised) is kLibrary, which ends a stream list; a
    // lane list ends at kPortable or at its end.
    const auto first = [&](const std::array<Kernel, 2>& list, Kernel otherwise) {
      for (Kernel k : list) {
        if (k == kLibrary || k == kPortable) return k == kLibrary ? otherwise : k;
        if (A::Runs(k, cpu)) return k;
      }
      return otherwise;
    };
    choice = {first(row->stream, kLibrary), first(row->lanes, kPortable)};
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
// two files too. Without the SHA extensions (their roads turned off in the library and in
// OpenSSL), SHA-1's eight AVX2 lanes run 3.10 GB/s against one stream's 1.10, one lane filled
// 0.40, and SHA-256's 1.30 against 0.43, one lane 0.16: from three files each. Every other
// kernel: one.
std::size_t FewestFiles(Algorithm algorithm, Kernel kernel) {
  if (kernel != kAvx2Lanes) return 1;
  switch (Family(algorithm)) {
    case Algorithm::kSha384:
      return 8;
    case Algorithm::kSha3_256:
      return 2;
    case Algorithm::kSha1:
    case Algorithm::kSha256:
      return 3;
    default:
      return 1;
  }
}

Kernel LaneKernelFor(Algorithm algorithm, const Cpu& cpu, std::size_t files) {
  Kernel chosen = ChooseKernels(algorithm, cpu).lanes;
  const Row* row = RowFor(algorithm, cpu);
  WithOwnAlgorithm(algorithm, [&]<typename A>() {
    if (row == nullptr || chosen == kPortable || A::LanesOf(chosen) <= 2 * files) return;
    bool later = false;  // past the chosen one in the row
    for (Kernel k : row->lanes) {
      if (later && k != kPortable && k != kLibrary && A::Runs(k, cpu) &&
          A::LanesOf(k) < A::LanesOf(chosen)) {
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
    std::array<KernelChoice, kAlgorithmCount> all{};
    for (std::size_t a = 0; a < all.size(); ++a)
      all[a] = ChooseKernels(static_cast<Algorithm>(a), ThisCpu());
    return all;
  }();
  return here[static_cast<std::size_t>(algorithm)];
}

}  // namespace digestbox
