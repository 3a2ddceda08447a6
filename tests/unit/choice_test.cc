/*
 * Checks which kernels are picked on made-up processors, so the expected answers do not depend on
 * the flags of the machine running the tests. A processor starts out as Everything and loses flags
 * through the Without helpers. ChooseKernels is held first to a table of named cases, then, over
 * makers and missing flags, to the rule that a chosen kernel of ours must run there, which Runs
 * answers. LaneKernelFor is held to a table that adds the number of files, since wide lanes are
 * wasted when few of them are filled.
 */
#include "hash/choice.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace digestbox {
namespace {

// The family stays as Cpu() has it, so a case that turns on a family must set one with OfFamily.
Cpu Everything(CpuMaker maker) {
  Cpu cpu;
  cpu.maker = maker;
  cpu.ssse3 = cpu.sse41 = cpu.sha = cpu.avx2 = cpu.bmi1 = cpu.bmi2 = true;
  cpu.avx512f = cpu.avx512bw = cpu.avx512vl = true;
  return cpu;
}

// Takes the processor by value and returns the changed copy, as the helpers below do, so that
// calls nest: WithoutAvx512(WithoutSha(Everything(maker))). SSSE3 and SSE4.1 stay on.
Cpu WithoutSha(Cpu cpu) {
  cpu.sha = false;
  return cpu;
}

// The three flags go together, while AVX2 and both BMI flags stay, which keeps the AVX2 kernels
// within reach.
Cpu WithoutAvx512(Cpu cpu) {
  cpu.avx512f = cpu.avx512bw = cpu.avx512vl = false;
  return cpu;
}

// Keeps the maker, so one family number can be tried on AMD, where 25 changes the choice for
// SHA-256, and on Intel, where it must not be taken for AMD's.
Cpu OfFamily(unsigned family, Cpu cpu) {
  cpu.family = family;
  return cpu;
}

// Neither AVX-512 nor AVX2: an older x86-64 processor.
Cpu WithoutVectors(Cpu cpu) {
  // The SHA, SSE and BMI flags stay on, which is why SHA-1 on such a processor is still expected
  // to get the four SHA streams.
  cpu = WithoutAvx512(cpu);
  cpu.avx2 = false;
  return cpu;
}

// Whether our own algorithm `algorithm` runs `kernel` on `cpu`.
bool Runs(Algorithm algorithm, Kernel kernel, const Cpu& cpu) {
  // The lambda is called with the algorithm's own type as A and writes its answer here. Starting
  // from false means that an algorithm for which it is not called counts as not running the
  // kernel.
  bool runs = false;
  WithOwnAlgorithm(algorithm, [&]<typename A>() { runs = A::Runs(kernel, cpu); });
  return runs;
}

// The table's kernels are x86-64's; elsewhere only the portable ones and the library run.
#if defined(__x86_64__)
#define X86_ONLY()
#else
// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would end only the helper and the test body would go on.
#define X86_ONLY() GTEST_SKIP() << "the kernels here are x86-64's"
#endif

// Rows come in near pairs that differ in one thing, so that a wrong choice points at its cause.
// SHA-256 on AMD with everything gives sixteen AVX-512 lanes in family 26, the four SHA streams in
// family 25, and sixteen lanes again in family 25 once the SHA extensions are gone.
TEST(ChooseKernels, TakesTheFirstCandidateThatRunsOnTheProcessor) {
  X86_ONLY();
  const struct {
    const char* what;
    Algorithm algorithm;
    Cpu cpu;
    // The kernel for a single stream, then the one for files side by side. In the second place
    // kPortable means no lanes at all.
    KernelChoice want;
  } kCases[] = {
      {"MD5, AVX-512",
       Algorithm::kMd5,
       Everything(CpuMaker::kAmd),
       {Kernel::kPortable, Kernel::kAvx512Lanes}},
      {"MD5, AVX2 without AVX-512",
       Algorithm::kMd5,
       WithoutAvx512(Everything(CpuMaker::kIntel)),
       {Kernel::kPortable, Kernel::kAvx2Lanes}},
      {"SHA-512, AVX2 without AVX-512: the library, AVX2 lanes",
       Algorithm::kSha512,
       WithoutAvx512(Everything(CpuMaker::kAmd)),
       {Kernel::kLibrary, Kernel::kAvx2Lanes}},
      {"SHA-512, neither: the library, no lanes",
       Algorithm::kSha512,
       WithoutVectors(Everything(CpuMaker::kAmd)),
       {Kernel::kLibrary, Kernel::kPortable}},
      {"MD5, neither: no lanes",
       Algorithm::kMd5,
       WithoutVectors(Everything(CpuMaker::kIntel)),
       {Kernel::kPortable, Kernel::kPortable}},
      {"SHA-384 as SHA-512",
       Algorithm::kSha384,
       Everything(CpuMaker::kIntel),
       {Kernel::kAvx512Schedule, Kernel::kAvx512Lanes}},
      {"SHA-256, AVX2 without the SHA extensions: eight AVX2 lanes",
       Algorithm::kSha256,
       WithoutAvx512(WithoutSha(Everything(CpuMaker::kAmd))),
       {Kernel::kLibrary, Kernel::kAvx2Lanes}},
      {"SHA-1, AVX2 with the SHA extensions: the four streams",
       Algorithm::kSha1,
       WithoutAvx512(Everything(CpuMaker::kAmd)),
       {Kernel::kLibrary, Kernel::kShaStreams}},
      {"SHA-1, AVX-512 and the SHA extensions on AMD: sixteen lanes",
       Algorithm::kSha1,
       Everything(CpuMaker::kAmd),
       {Kernel::kLibrary, Kernel::kAvx512Lanes}},
      {"SHA-1, the same on AMD's family 25: sixteen lanes still",
       Algorithm::kSha1,
       OfFamily(25, Everything(CpuMaker::kAmd)),
       {Kernel::kLibrary, Kernel::kAvx512Lanes}},
      {"SHA-256, AVX-512 and the SHA extensions on AMD's family 26: sixteen lanes",
       Algorithm::kSha256,
       OfFamily(26, Everything(CpuMaker::kAmd)),
       {Kernel::kLibrary, Kernel::kAvx512Lanes}},
      {"SHA-256, the same on AMD's family 25: the four streams",
       Algorithm::kSha256,
       OfFamily(25, Everything(CpuMaker::kAmd)),
       {Kernel::kLibrary, Kernel::kShaStreams}},
      {"SHA-256, family 25 on Intel is no AMD row: the four streams as for Intel",
       Algorithm::kSha256,
       OfFamily(25, Everything(CpuMaker::kIntel)),
       {Kernel::kLibrary, Kernel::kShaStreams}},
      {"SHA-256, AMD's family 25 without the SHA extensions: sixteen lanes",
       Algorithm::kSha256,
       OfFamily(25, WithoutSha(Everything(CpuMaker::kAmd))),
       {Kernel::kLibrary, Kernel::kAvx512Lanes}},
      {"SHA-1, the same on Intel: the four streams",
       Algorithm::kSha1,
       Everything(CpuMaker::kIntel),
       {Kernel::kLibrary, Kernel::kShaStreams}},
      {"SHA-256, the same by another maker: as Intel",
       Algorithm::kSha256,
       Everything(CpuMaker::kOther),
       {Kernel::kLibrary, Kernel::kShaStreams}},
      {"SHA-256, AVX-512 without the SHA extensions, Intel: sixteen lanes",
       Algorithm::kSha256,
       WithoutSha(Everything(CpuMaker::kIntel)),
       {Kernel::kLibrary, Kernel::kAvx512Lanes}},
      {"SHA-1, the SHA extensions without AVX2: the four streams",
       Algorithm::kSha1,
       WithoutVectors(Everything(CpuMaker::kIntel)),
       {Kernel::kLibrary, Kernel::kShaStreams}},
      {"SHA-256, neither: no lanes",
       Algorithm::kSha256,
       WithoutVectors(WithoutSha(Everything(CpuMaker::kIntel))),
       {Kernel::kLibrary, Kernel::kPortable}},
      {"SHA3-256, AVX-512F without BW and VL: its eight lanes need F alone",
       Algorithm::kSha3_256,
       [] {
         // Called on the spot to give the row its processor: AVX-512F is left without BW and VL,
         // and SHA3-256 must keep its AVX-512 lanes.
         Cpu cpu = Everything(CpuMaker::kIntel);
         cpu.avx512bw = cpu.avx512vl = false;
         return cpu;
       }(),
       {Kernel::kLibrary, Kernel::kAvx512Lanes}},
      {"MD5, AVX-512F without BW and VL: the AVX2 lanes",
       Algorithm::kMd5,
       [] {
         // The same processor as in the row above, yet MD5 must fall back to AVX2 lanes: what
         // AVX-512 lanes need differs by algorithm.
         Cpu cpu = Everything(CpuMaker::kIntel);
         cpu.avx512bw = cpu.avx512vl = false;
         return cpu;
       }(),
       {Kernel::kPortable, Kernel::kAvx2Lanes}},
      {"SHA-512, AVX-512 without BMI: no vector schedule, eight lanes",
       Algorithm::kSha512,
       [] {
         // Clearing BMI2 alone must cost the stream its AVX-512 schedule, which SHA-384 gets above
         // with everything on, while the lanes stay AVX-512. The two halves of a choice are thus
         // settled separately.
         Cpu cpu = Everything(CpuMaker::kAmd);
         cpu.bmi2 = false;
         return cpu;
       }(),
       {Kernel::kLibrary, Kernel::kAvx512Lanes}},
      {"SHA3-512, nothing", Algorithm::kSha3_512, Cpu(), {Kernel::kLibrary, Kernel::kPortable}},
      {"BLAKE2b is only the library's",
       Algorithm::kBlake2b,
       Everything(CpuMaker::kAmd),
       {Kernel::kLibrary, Kernel::kPortable}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const KernelChoice got = ChooseKernels(c.algorithm, c.cpu);
    // Compared by name, so that a failure prints the kernels' names rather than bare enum values.
    EXPECT_EQ(KernelName(got.stream), KernelName(c.want.stream));
    EXPECT_EQ(KernelName(got.lanes), KernelName(c.want.lanes));
  }
}

// A rule instead of a table, and with no X86_ONLY, since no particular kernel is expected here.
TEST(ChooseKernels, EveryChoiceRunsWhereItIsMade) {
  // On every maker, with every instruction set taken away in turn, each algorithm's choice is
  // one that processor runs: the library, or a kernel of ours whose Runs says so.
  for (CpuMaker maker : {CpuMaker::kIntel, CpuMaker::kAmd, CpuMaker::kOther}) {
    // At -1 the processor keeps everything; 0 to 8 each clear one of the nine flags below. A flag
    // added to the array needs this bound raised with it.
    for (int without = -1; without < 9; ++without) {
      Cpu cpu = Everything(maker);
      // These point into this turn's cpu, which is built afresh each time, so the flag cleared in
      // one turn is back in the next.
      bool* flags[] = {&cpu.ssse3, &cpu.sse41,   &cpu.sha,      &cpu.avx2,    &cpu.bmi1,
                       &cpu.bmi2,  &cpu.avx512f, &cpu.avx512bw, &cpu.avx512vl};
      if (without >= 0) *flags[without] = false;
      for (std::size_t a = 0; a < kAlgorithmCount; ++a) {
        // Counts on the values of Algorithm running from 0 without gaps.
        const auto algorithm = static_cast<Algorithm>(a);
        SCOPED_TRACE(::testing::Message() << "maker " << static_cast<int>(maker) << ", without "
                                          << without << ", algorithm " << a);
        const KernelChoice choice = ChooseKernels(algorithm, cpu);
        // The library is no kernel of ours, so there is no Runs to ask. A portable stream is
        // asked, and must say yes.
        if (choice.stream != Kernel::kLibrary) {
          EXPECT_TRUE(Runs(algorithm, choice.stream, cpu));
        }
        // Lanes are our own code, so the library is never a valid answer here. Unlike for the
        // stream, kPortable is not put to Runs, as it stands for having no lanes.
        EXPECT_NE(choice.lanes, Kernel::kLibrary);
        if (choice.lanes != Kernel::kPortable) {
          EXPECT_TRUE(Runs(algorithm, choice.lanes, cpu));
        }
      }
    }
  }
}

// The number of files decides between the candidates a processor can run. For SHA-256 with
// everything on AMD, 40 files and even 8 take the sixteen lanes, while 5 take the four streams.
// MD5, with nothing narrower to turn to, keeps its AVX-512 lanes even for one file.
TEST(LaneKernelFor, ANarrowerCandidateWhereFewFilesWouldLeaveMostLanesIdle) {
  X86_ONLY();
  const struct {
    const char* what;
    Algorithm algorithm;
    Cpu cpu;
    // The least number worth using lanes for is not their width: four AVX2 lanes want eight files
    // for SHA-512 but only two for SHA3-512.
    std::size_t files;
    // Here kPortable says that files go one at a time, not which code hashes them: SHA-512 without
    // AVX-512 expects it for seven files, though the table above gives its stream to the library.
    Kernel want;
  } kCases[] = {
      {"SHA-256, many files: sixteen lanes", Algorithm::kSha256, Everything(CpuMaker::kAmd), 40,
       Kernel::kAvx512Lanes},
      {"SHA-256, half the lanes filled", Algorithm::kSha256, Everything(CpuMaker::kAmd), 8,
       Kernel::kAvx512Lanes},
      {"SHA-256, five files: four streams", Algorithm::kSha256, Everything(CpuMaker::kAmd), 5,
       Kernel::kShaStreams},
      {"SHA-1, one file: four streams", Algorithm::kSha1, Everything(CpuMaker::kAmd), 1,
       Kernel::kShaStreams},
      {"SHA-1, no SHA extensions, one file: one stream, the AVX2 lanes want three",
       Algorithm::kSha1, WithoutSha(Everything(CpuMaker::kAmd)), 1, Kernel::kPortable},
      {"SHA-1, no SHA extensions, three files: the narrower AVX2 lanes", Algorithm::kSha1,
       WithoutSha(Everything(CpuMaker::kAmd)), 3, Kernel::kAvx2Lanes},
      {"SHA-256, no SHA extensions, eight files: sixteen lanes", Algorithm::kSha256,
       WithoutSha(Everything(CpuMaker::kAmd)), 8, Kernel::kAvx512Lanes},
      {"SHA-256, AVX2 without SHA extensions, two files: one stream", Algorithm::kSha256,
       WithoutAvx512(WithoutSha(Everything(CpuMaker::kIntel))), 2, Kernel::kPortable},
      {"MD5 has nothing narrower", Algorithm::kMd5, Everything(CpuMaker::kAmd), 1,
       Kernel::kAvx512Lanes},
      {"SHA-512, AVX2: four lanes for eight files", Algorithm::kSha512,
       WithoutAvx512(Everything(CpuMaker::kAmd)), 8, Kernel::kAvx2Lanes},
      {"SHA-512, AVX2: one stream for seven", Algorithm::kSha512,
       WithoutAvx512(Everything(CpuMaker::kAmd)), 7, Kernel::kPortable},
      {"SHA3-512, AVX2: four lanes for two files", Algorithm::kSha3_512,
       WithoutAvx512(Everything(CpuMaker::kIntel)), 2, Kernel::kAvx2Lanes},
      {"SHA3-256, AVX2: one stream for one", Algorithm::kSha3_256,
       WithoutAvx512(Everything(CpuMaker::kIntel)), 1, Kernel::kPortable},
      {"MD5, AVX2: the lanes for two files", Algorithm::kMd5,
       WithoutAvx512(Everything(CpuMaker::kAmd)), 2, Kernel::kAvx2Lanes},
      {"SHA-512, AVX-512, three files: not the narrower AVX2 lanes, which want eight",
       Algorithm::kSha512, Everything(CpuMaker::kAmd), 3, Kernel::kPortable},
      {"SHA3-256, AVX-512, one file: not the narrower AVX2 lanes, which want two",
       Algorithm::kSha3_256, Everything(CpuMaker::kIntel), 1, Kernel::kPortable},
      {"no lanes stays no lanes", Algorithm::kSha512, WithoutVectors(Everything(CpuMaker::kAmd)), 1,
       Kernel::kPortable},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(KernelName(LaneKernelFor(c.algorithm, c.cpu, c.files)), KernelName(c.want)) << c.what;
  }
}

}  // namespace
}  // namespace digestbox
