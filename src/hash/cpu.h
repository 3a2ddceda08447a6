// What this processor can run, asked once: the instruction sets our kernels use and who made
// the processor. The only code in the tool that asks the processor.
#pragma once

#include <cstdint>

namespace digestbox {

enum class CpuMaker : std::uint8_t { kOther, kIntel, kAmd };

struct Cpu {
  CpuMaker maker = CpuMaker::kOther;
  bool ssse3 = false, sse41 = false, sha = false;
  bool avx2 = false, bmi1 = false, bmi2 = false;
  bool avx512f = false, avx512bw = false, avx512vl = false;
};

// What the processor says of itself: the CPUID words the flags are read from, and the register
// state the operating system saves (XCR0, read with XGETBV where the OSXSAVE bit allows).
struct CpuidWords {
  std::uint32_t vendor[3] = {};  // leaf 0: EBX, EDX, ECX, the maker's twelve letters in order
  std::uint32_t leaf1_ecx = 0;
  std::uint32_t leaf7_ebx = 0;  // leaf 7, subleaf 0; 0 where the processor has no leaf 7
  std::uint64_t xcr0 = 0;       // 0 where OSXSAVE is off
};

// The instruction sets the words tell of. An instruction set on wide registers counts only
// where the operating system saves those registers: the AVX ones with the SSE and AVX state
// in XCR0, the AVX-512 ones also with the mask and upper-register state (and AVX-512 only with
// AVX2, which every kernel built for it may use).
Cpu CpuFrom(const CpuidWords& words);

// This processor, as CpuFrom reads it (nothing at all on a processor other than x86-64).
const Cpu& ThisCpu();

}  // namespace digestbox
