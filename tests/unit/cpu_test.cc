/*
 * Checks how raw CPUID and XCR0 words become the flags, maker and family of a Cpu, and how a
 * kernel's list of target names is looked up in those flags. The CpuFrom tests feed it words made
 * by hand, so every combination can be tried on any machine. The CpuHas test sets flags directly,
 * with no words involved. Only the last test reads the real processor, comparing ThisCpu with what
 * Linux reports in /proc/cpuinfo.
 */
#include "hash/cpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace digestbox {
namespace {

// The vendor must have at least twelve characters: exactly twelve bytes are copied, without a
// terminator. Leaf 1 EAX is not set here, so a test about the family sets it afterwards.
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
// Bit 31 is in use, so the constants are shifted from 1u: the masks stay unsigned and can be
// inverted with ~ to take one bit away.
constexpr std::uint32_t kBmi1 = 1u << 3, kAvx2 = 1u << 5, kBmi2 = 1u << 8, kAvx512f = 1u << 16,
                        kSha = 1u << 29, kAvx512bw = 1u << 30, kAvx512vl = 1u << 31;
// OSXSAVE and AVX have no flag of their own in Cpu, but the AVX2 and AVX-512 flags depend on them.
constexpr std::uint32_t kLeaf1All = kSsse3 | kSse41 | kOsxsave | kAvx;
// A case drops one feature by masking it out, as in kLeaf7All & ~kAvx512f, which must also turn BW
// and VL off.
constexpr std::uint32_t kLeaf7All = kBmi1 | kAvx2 | kBmi2 | kAvx512f | kSha | kAvx512bw | kAvx512vl;

// The last word of each row is XCR0. 0xe7 has bits 0, 1, 2, 5, 6 and 7 set, so all the state asked
// for is saved. 0x67 lacks bit 7 and 0x07 lacks bits 5 to 7, so AVX-512 goes but AVX2 stays; 0x03
// also lacks bit 2, so AVX2 goes too. The SSE, SHA and BMI flags hold throughout.
TEST(CpuFrom, FlagsCountOnlyWhereTheOperatingSystemSavesTheirRegisters) {
  const struct {
    const char* what;
    CpuidWords words;
    // Filled by position: maker, ssse3, sse41, sha, avx2, bmi1, bmi2, avx512f, avx512bw, avx512vl.
    // Reordering the fields of Cpu would silently shift the meaning of every row.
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
      {"AVX2 without the AVX bit, so no AVX-512 either",
       Words("GenuineIntel", kLeaf1All & ~kAvx, kLeaf7All, 0xe7),
       {CpuMaker::kIntel, true, true, true, false, true, true, false, false, false}},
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
    // Field by field, so that a failure names the flag. The family is left out, as the rows do not
    // give one; it has its own test below.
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

TEST(CpuFrom, EachFlagComesFromItsOwnBit) {
  // One CPUID bit at a time (with what the wide registers need: OSXSAVE, AVX and every XCR0
  // state; AVX-512 with AVX2), so that a flag read from another bit shows.
  using Flag = bool Cpu::*;
  const struct {
    const char* what;
    std::uint32_t leaf1_ecx, leaf7_ebx;
    // A pointer to member, so that one loop can read whichever flag the row is about.
    Flag flag;
  } kBits[] = {
      {"SSSE3", kSsse3, 0, &Cpu::ssse3},
      {"SSE4.1", kSse41, 0, &Cpu::sse41},
      {"SHA", 0, kSha, &Cpu::sha},
      {"AVX2", kOsxsave | kAvx, kAvx2, &Cpu::avx2},
      {"BMI1", 0, kBmi1, &Cpu::bmi1},
      {"BMI2", 0, kBmi2, &Cpu::bmi2},
      {"AVX-512F", kOsxsave | kAvx, kAvx2 | kAvx512f, &Cpu::avx512f},
      {"AVX-512BW", kOsxsave | kAvx, kAvx2 | kAvx512f | kAvx512bw, &Cpu::avx512bw},
      {"AVX-512VL", kOsxsave | kAvx, kAvx2 | kAvx512f | kAvx512vl, &Cpu::avx512vl},
  };
  // All nine flags are read for each row, not just the one expected, which also catches a bit that
  // turns on a second flag.
  const Flag kAll[] = {&Cpu::ssse3, &Cpu::sse41,   &Cpu::sha,      &Cpu::avx2,    &Cpu::bmi1,
                       &Cpu::bmi2,  &Cpu::avx512f, &Cpu::avx512bw, &Cpu::avx512vl};
  for (const auto& b : kBits) {
    const Cpu cpu = CpuFrom(Words("AuthenticAMD", b.leaf1_ecx, b.leaf7_ebx, 0xe7));
    for (Flag f : kAll) {
      // Flags that are on only because the row needs them as a base. The AVX-512BW row sets the
      // AVX2, F and BW bits: avx2 and avx512f count as implied, avx512bw is the one tested, and
      // avx512vl must still be off.
      const bool implied = (f == &Cpu::avx2 && (b.leaf7_ebx & kAvx2) != 0) ||
                           (f == &Cpu::avx512f && (b.leaf7_ebx & kAvx512f) != 0);
      EXPECT_EQ(cpu.*f, f == b.flag || implied) << b.what;
    }
  }
}

// For 0x00a10f11 the family field is 0xf, or 15, and the extended family 0x0a, or 10, which makes
// 25. For 0x0ff00611 the family field is 6, so the 0xff above it must be ignored and the answer
// stays 6.
TEST(CpuFrom, TheFamilyTakesItsExtensionOnlyAtFifteen) {
  // Leaf 1 EAX as processors give it: stepping 0-3, model 4-7, family 8-11, extended model
  // 16-19, extended family 20-27.
  const struct {
    const char* what;
    std::uint32_t eax;
    unsigned family;
  } kCases[] = {
      {"AMD EPYC of family 25, model 17", 0x00a10f11, 25},
      {"AMD EPYC of family 26, model 2", 0x00b00f21, 26},
      {"AMD EPYC of family 25, model 1", 0x00a00f11, 25},
      {"Intel Xeon of family 6, model 167", 0x000a0671, 6},
      {"an extended family below 15 is not added", 0x0ff00611, 6},
      {"family 15 with no extension", 0x00000f00, 15},
      {"no leaf 1", 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CpuidWords words = Words("AuthenticAMD", kLeaf1All, kLeaf7All, 0xe7);
    words.leaf1_eax = c.eax;
    EXPECT_EQ(CpuFrom(words).family, c.family);
  }
}

// Taking bit 5 from 0xe7 leaves 0xc7: AVX2 must survive, as it needs bits 1 and 2 alone, while
// AVX-512 must not. Without bit 1 or 2 both go.
TEST(CpuFrom, EveryRegisterStateOfXcr0IsNeeded) {
  // XCR0 bit 1 (SSE), 2 (AVX), 5, 6 and 7 (AVX-512's masks and upper registers), each missing on
  // its own.
  const struct {
    int bit;
    bool avx2, avx512;
  } kStates[] = {
      {1, false, false}, {2, false, false}, {5, true, false}, {6, true, false}, {7, true, false}};
  for (const auto& c : kStates) {
    const Cpu cpu = CpuFrom(Words("GenuineIntel", kLeaf1All, kLeaf7All, 0xe7 & ~(1u << c.bit)));
    EXPECT_EQ(cpu.avx2, c.avx2) << "XCR0 bit " << c.bit;
    EXPECT_EQ(cpu.avx512f, c.avx512) << "XCR0 bit " << c.bit;
    // The expected value is false in every row, so this demands that both flags be off.
    EXPECT_EQ(cpu.avx512bw || cpu.avx512vl, c.avx512) << "XCR0 bit " << c.bit;
    EXPECT_TRUE(cpu.sha && cpu.ssse3) << "XCR0 bit " << c.bit;  // no wide registers needed
  }
}

// A kernel's instruction sets are given as its target attribute spells them, and Runs asks
// CpuHas: every name must map to its own flag, and all of them must be there.
TEST(CpuHas, NeedsEveryNamedInstructionSetAndKnowsEachName) {
  using Flag = bool Cpu::*;
  // The spellings differ from the field names in places: "bmi" stands for bmi1 and "sse4.1" for
  // sse41.
  const struct {
    const char* name;
    Flag flag;
  } kNames[] = {
      {"ssse3", &Cpu::ssse3},     {"sse4.1", &Cpu::sse41},      {"sha", &Cpu::sha},
      {"avx2", &Cpu::avx2},       {"bmi", &Cpu::bmi1},          {"bmi2", &Cpu::bmi2},
      {"avx512f", &Cpu::avx512f}, {"avx512bw", &Cpu::avx512bw}, {"avx512vl", &Cpu::avx512vl},
  };
  for (const auto& n : kNames) {
    // The two processors pin a name to its flag from both sides: with only that flag on the name
    // must be had, so it needs no other, and with every flag but that one it must not, so no other
    // will do.
    Cpu only;
    only.*n.flag = true;
    EXPECT_TRUE(CpuHas(only, n.name)) << n.name;
    Cpu all_but;
    // True for each flag except the one under test.
    for (const auto& m : kNames) all_but.*m.flag = m.flag != n.flag;
    EXPECT_FALSE(CpuHas(all_but, n.name)) << n.name;
  }

  Cpu all;
  for (const auto& n : kNames) all.*n.flag = true;
  const struct {
    const char* targets;
    Flag missing;  // one the list names, left out: then it does not run
    // Whether every name in the list is one that Cpu tracks. On a processor with all flags on,
    // CpuHas must give the same answer, hence the two checks against this value. A trailing comma
    // makes a list unknown.
    bool known;
  } kLists[] = {
      {"sha,sse4.1,ssse3", &Cpu::sse41, true},
      {"avx512f,avx512bw,avx512vl", &Cpu::avx512vl, true},
      {"avx2,avx512f,avx512vl,bmi,bmi2", &Cpu::bmi1, true},
      {"avx512f,avx512dq", nullptr, false},  // a name Cpu does not track is never had
      {"avx2,", nullptr, false},
      {"", nullptr, false},
  };
  for (const auto& l : kLists) {
    EXPECT_EQ(CpuKnows(l.targets), l.known) << l.targets;
    EXPECT_EQ(CpuHas(all, l.targets), l.known) << l.targets;
    // A null member pointer must not be applied, and an unknown list has already been refused with
    // every flag on.
    if (l.missing == nullptr) continue;
    Cpu without = all;
    without.*l.missing = false;
    EXPECT_FALSE(CpuHas(without, l.targets)) << l.targets;
  }
}

// Linux lists a flag in /proc/cpuinfo only where the processor has it and, for the AVX ones,
// the kernel saves its registers: the same rule, applied by someone else.
TEST(ThisCpu, AgreesWithWhatLinuxSaysOfTheProcessor) {
  const Cpu& cpu = ThisCpu();
#if !defined(__x86_64__)
  // Checked before the skip, which returns from the test: on other architectures these flags must
  // be off.
  EXPECT_FALSE(cpu.sha || cpu.ssse3 || cpu.avx2 || cpu.avx512f);
  GTEST_SKIP() << "not x86-64: no flags to compare";
#endif
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  std::set<std::string> flags;
  std::string vendor;
  std::string family;
  // Reads only the first processor's entry. Its vendor and family lines come before its flags
  // line, so both are already in hand when the loop breaks there.
  while (std::getline(in, line)) {
    // The value starts two characters past the colon, after the blank that follows it. The
    // comparison with position 0 accepts only lines that begin with the key.
    if (line.rfind("vendor_id", 0) == 0) vendor = line.substr(line.find(':') + 2);
    if (line.rfind("cpu family", 0) == 0) family = line.substr(line.find(':') + 2);
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string w; words >> w;) flags.insert(w);
    break;
  }
  // Where the file cannot be opened the loop reads nothing, so the test ends up here and is
  // skipped instead of failing.
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags here";
  // Comparing truth values checks both ways: a processor of another maker must be neither of the
  // two.
  EXPECT_EQ(cpu.maker == CpuMaker::kIntel, vendor == "GenuineIntel");
  EXPECT_EQ(cpu.maker == CpuMaker::kAmd, vendor == "AuthenticAMD");
  EXPECT_EQ(std::to_string(cpu.family), family);
  // Whole words are looked up, so one flag's name cannot match inside another's. Linux has its own
  // spelling for some, such as sse4_1 and sha_ni.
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
