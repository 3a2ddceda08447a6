#include "hash/cpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace digestbox {
namespace {

CpuidWords Words(const char* vendor, std::uint32_t leaf1_ecx, std::uint32_t leaf7_ebx,
                 std::uint64_t xcr0) {
  CpuidWords words;
  std::memcpy(words.vendor, vendor, 12);
  words.leaf1_ecx = leaf1_ecx;
  words.leaf7_ebx = leaf7_ebx;
  words.xcr0 = xcr0;
  return words;
}

// CPUID bits: leaf 1 ECX, leaf 7 EBX.
constexpr std::uint32_t kSsse3 = 1u << 9, kSse41 = 1u << 19, kOsxsave = 1u << 27, kAvx = 1u << 28;
constexpr std::uint32_t kBmi1 = 1u << 3, kAvx2 = 1u << 5, kBmi2 = 1u << 8, kAvx512f = 1u << 16,
                        kSha = 1u << 29, kAvx512bw = 1u << 30, kAvx512vl = 1u << 31;
constexpr std::uint32_t kLeaf1All = kSsse3 | kSse41 | kOsxsave | kAvx;
constexpr std::uint32_t kLeaf7All = kBmi1 | kAvx2 | kBmi2 | kAvx512f | kSha | kAvx512bw | kAvx512vl;

TEST(CpuFrom, FlagsCountOnlyWhereTheOperatingSystemSavesTheirRegisters) {
  const struct {
    const char* what;
    CpuidWords words;
    Cpu want;
  } kCases[] = {
      {"everything, every register saved",
       Words("GenuineIntel", kLeaf1All, kLeaf7All, 0xe7),
       {CpuMaker::kIntel, true, true, true, true, true, true, true, true, true}},
      {"AVX-512 state not saved",
       Words("AuthenticAMD", kLeaf1All, kLeaf7All, 0x07),
       {CpuMaker::kAmd, true, true, true, true, true, true, false, false, false}},
      {"only the upper AVX-512 registers not saved",
       Words("AuthenticAMD", kLeaf1All, kLeaf7All, 0x67),
       {CpuMaker::kAmd, true, true, true, true, true, true, false, false, false}},
      {"AVX state not saved",
       Words("AuthenticAMD", kLeaf1All, kLeaf7All, 0x03),
       {CpuMaker::kAmd, true, true, true, false, true, true, false, false, false}},
      {"no OSXSAVE: XCR0 not to be trusted",
       Words("GenuineIntel", kLeaf1All & ~kOsxsave, kLeaf7All, 0xe7),
       {CpuMaker::kIntel, true, true, true, false, true, true, false, false, false}},
      {"AVX2 without the AVX bit",
       Words("GenuineIntel", kLeaf1All & ~kAvx, kLeaf7All, 0xe7),
       {CpuMaker::kIntel, true, true, true, false, true, true, true, true, true}},
      {"BW and VL without F",
       Words("GenuineIntel", kLeaf1All, kLeaf7All & ~kAvx512f, 0xe7),
       {CpuMaker::kIntel, true, true, true, true, true, true, false, false, false}},
      {"another maker",
       Words("HygonGenuine", kSsse3, kSha, 0),
       {CpuMaker::kOther, true, false, true, false, false, false, false, false, false}},
      {"nothing", CpuidWords(), {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Cpu got = CpuFrom(c.words);
    EXPECT_EQ(got.maker, c.want.maker);
    EXPECT_EQ(got.ssse3, c.want.ssse3);
    EXPECT_EQ(got.sse41, c.want.sse41);
    EXPECT_EQ(got.sha, c.want.sha);
    EXPECT_EQ(got.avx2, c.want.avx2);
    EXPECT_EQ(got.bmi1, c.want.bmi1);
    EXPECT_EQ(got.bmi2, c.want.bmi2);
    EXPECT_EQ(got.avx512f, c.want.avx512f);
    EXPECT_EQ(got.avx512bw, c.want.avx512bw);
    EXPECT_EQ(got.avx512vl, c.want.avx512vl);
  }
}

// Linux lists a flag in /proc/cpuinfo only where the processor has it and, for the AVX ones,
// the kernel saves its registers: the same rule, applied by someone else.
TEST(ThisCpu, AgreesWithWhatLinuxSaysOfTheProcessor) {
  const Cpu& cpu = ThisCpu();
#if !defined(__x86_64__)
  EXPECT_FALSE(cpu.sha || cpu.ssse3 || cpu.avx2 || cpu.avx512f);
  GTEST_SKIP() << "not x86-64: no flags to compare";
#endif
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  std::set<std::string> flags;
  std::string vendor;
  while (std::getline(in, line)) {
    if (line.rfind("vendor_id", 0) == 0) vendor = line.substr(line.find(':') + 2);
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string w; words >> w;) flags.insert(w);
    break;
  }
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags here";
  EXPECT_EQ(cpu.maker == CpuMaker::kIntel, vendor == "GenuineIntel");
  EXPECT_EQ(cpu.maker == CpuMaker::kAmd, vendor == "AuthenticAMD");
  EXPECT_EQ(cpu.ssse3, flags.count("ssse3") == 1);
  EXPECT_EQ(cpu.sse41, flags.count("sse4_1") == 1);
  EXPECT_EQ(cpu.sha, flags.count("sha_ni") == 1);
  EXPECT_EQ(cpu.avx2, flags.count("avx2") == 1);
  EXPECT_EQ(cpu.bmi1, flags.count("bmi1") == 1);
  EXPECT_EQ(cpu.bmi2, flags.count("bmi2") == 1);
  EXPECT_EQ(cpu.avx512f, flags.count("avx512f") == 1);
  EXPECT_EQ(cpu.avx512bw, flags.count("avx512bw") == 1);
  EXPECT_EQ(cpu.avx512vl, flags.count("avx512vl") == 1);
}

}  // namespace
}  // namespace digestbox
