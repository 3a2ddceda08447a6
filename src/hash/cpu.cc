#include "hash/cpu.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace digestbox {

Cpu CpuFrom(const CpuidWords& words) {
  Cpu cpu;
  char vendor[12];
  std::memcpy(vendor, words.vendor, sizeof vendor);
  if (std::memcmp(vendor, "GenuineIntel", 12) == 0) cpu.maker = CpuMaker::kIntel;
  if (std::memcmp(vendor, "AuthenticAMD", 12) == 0) cpu.maker = CpuMaker::kAmd;

  // The family is bits 8 to 11; at 15, the extended family (bits 20 to 27) is added to it.
  const std::uint32_t base = words.leaf1_eax >> 8 & 0xf;
  cpu.family = base == 0xf ? base + (words.leaf1_eax >> 20 & 0xff) : base;

  const auto bit = [](std::uint64_t word, int n) { return (word >> n & 1) != 0; };
  const std::uint32_t c1 = words.leaf1_ecx, b7 = words.leaf7_ebx;
  cpu.ssse3 = bit(c1, 9);
  cpu.sse41 = bit(c1, 19);
  cpu.sha = bit(b7, 29);
  cpu.bmi1 = bit(b7, 3);
  cpu.bmi2 = bit(b7, 8);
  // XCR0: bit 1 the SSE registers, 2 the upper halves of the AVX ones, 5 to 7 the AVX-512
  // masks, upper halves and upper sixteen registers. Without OSXSAVE there is no XCR0 to ask.
  const std::uint64_t xcr0 = bit(c1, 27) ? words.xcr0 : 0;
  const bool avx_state = (xcr0 & 0x06) == 0x06;
  const bool avx512_state = avx_state && (xcr0 & 0xe0) == 0xe0;
  cpu.avx2 = avx_state && bit(c1, 28) && bit(b7, 5);
  cpu.avx512f = avx512_state && cpu.avx2 && bit(b7, 16);  // every kernel built for it uses AVX2 too
  cpu.avx512bw = cpu.avx512f && bit(b7, 30);
  cpu.avx512vl = cpu.avx512f && bit(b7, 31);
  return cpu;
}

namespace {

CpuidWords AskThisProcessor() {
  CpuidWords words;
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return words;
  const unsigned highest = a;
  words.vendor[0] = b;
  words.vendor[1] = d;
  words.vendor[2] = c;
  if (highest >= 1 && __get_cpuid(1, &a, &b, &c, &d) != 0) {
    words.leaf1_eax = a;
    words.leaf1_ecx = c;
  }
  if (highest >= 7 && __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) words.leaf7_ebx = b;
  if ((words.leaf1_ecx >> 27 & 1) != 0) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    words.xcr0 = std::uint64_t{hi} << 32 | lo;
  }
#endif
  return words;
}

}  // namespace

const Cpu& ThisCpu() {
  static const Cpu cpu = [] {
    Cpu asked = CpuFrom(AskThisProcessor());
#if defined(DIGESTBOX_CPU_WITHOUT)
    static_assert(CpuKnows(DIGESTBOX_CPU_WITHOUT), "DIGESTBOX_CPU_WITHOUT names an unknown set");
    ForEachTarget(DIGESTBOX_CPU_WITHOUT, [&asked](bool Cpu::*flag) { asked.*flag = false; });
#endif
    return asked;
  }();
  return cpu;
}

}  // namespace digestbox
