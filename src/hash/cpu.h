// What this processor can run, asked once: the instruction sets our kernels use and who made
// the processor. The only code in the tool that asks the processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace digestbox {

enum class CpuMaker : std::uint8_t { kOther, kIntel, kAmd };

struct Cpu {
  CpuMaker maker = CpuMaker::kOther;
  bool ssse3 = false, sse41 = false, sha = false;
  bool avx2 = false, bmi1 = false, bmi2 = false;
  bool avx512f = false, avx512bw = false, avx512vl = false;
  unsigned family = 0;  // as the maker counts them: CPUID's family, its extension added at 15
};

// The instruction sets above by the names the compiler's target attribute gives them.
struct CpuTarget {
  std::string_view name;
  bool Cpu::*flag;
};
inline constexpr CpuTarget kCpuTargets[] = {
    {"ssse3", &Cpu::ssse3},     {"sse4.1", &Cpu::sse41},      {"sha", &Cpu::sha},
    {"avx2", &Cpu::avx2},       {"bmi", &Cpu::bmi1},          {"bmi2", &Cpu::bmi2},
    {"avx512f", &Cpu::avx512f}, {"avx512bw", &Cpu::avx512bw}, {"avx512vl", &Cpu::avx512vl},
};

// Calls `each` with the flag of every name in `targets`, a comma-separated list as a target
// attribute takes it ("avx512f,avx512bw"), or with nullptr for a name Cpu does not know.
template <typename Each>
constexpr void ForEachTarget(std::string_view targets, Each&& each) {
  if (targets.empty()) return;
  for (;;) {
    const std::size_t comma = targets.find(',');
    const std::string_view name = targets.substr(0, comma);
    bool Cpu::*flag = nullptr;
    for (const CpuTarget& t : kCpuTargets) {
      if (t.name == name) flag = t.flag;
    }
    each(flag);
    if (comma == std::string_view::npos) return;
    targets.remove_prefix(comma + 1);
  }
}

// Whether every name in `targets` is one of kCpuTargets.
constexpr bool CpuKnows(std::string_view targets) {
  bool known = !targets.empty();
  ForEachTarget(targets, [&known](bool Cpu::*flag) { known = known && flag != nullptr; });
  return known;
}

// Whether `cpu` has every instruction set in `targets`; never where a name is unknown.
constexpr bool CpuHas(const Cpu& cpu, std::string_view targets) {
  bool has = CpuKnows(targets);
  ForEachTarget(targets, [&](bool Cpu::*flag) { has = has && flag != nullptr && cpu.*flag; });
  return has;
}

// What the processor says of itself: the CPUID words the flags are read from, and the register
// state the operating system saves (XCR0, read with XGETBV where the OSXSAVE bit allows).
struct CpuidWords {
  std::uint32_t vendor[3] = {};  // leaf 0: EBX, EDX, ECX, the maker's twelve letters in order
  std::uint32_t leaf1_eax = 0;   // the family, model and stepping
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
