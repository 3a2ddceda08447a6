// digestbox-check on the lists b3sum makes: each file's digest, at the sizes around BLAKE3's
// blocks and chunks and across the parts a large file is hashed in on several threads, as b3sum
// --check finds it; b3sum's other lengths; a large file's tree on threads, under any memory.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "hash/applets.h"
#include "os/processors.h"
#include "run_tool.h"

namespace digestbox::testing {
namespace {

constexpr std::size_t kK = 1024, kM = kK * kK;

// What b3sum prints and its status, run in `dir`.
RunResult B3sum(const std::string& dir, const std::vector<std::string>& args) {
  RunOptions o;
  o.exe = "/usr/bin/b3sum";
  o.args = args;
  o.cwd = dir;
  o.env = {{"PATH", "/usr/bin:/bin"}};
  o.host_program = true;
  return RunTool(o);
}

// Files at the sizes that matter to BLAKE3's tree: around its 64-byte block and 1 KiB chunk,
// chunk counts that are and are not powers of two, from 256 KiB on one processor parts of
// 128 KiB, and from 4 MiB files hashed in parts of 1 MiB on threads: part counts that are and
// are not powers of two, the last chunk partial or whole.
std::vector<std::string> TreeFiles(const TempDir& dir, bool large) {
  std::vector<std::size_t> sizes = {0,      1,      63,     64,          65,         1023,
                                    kK,     kK + 1, 2047,   2 * kK,      2 * kK + 1, 3 * kK,
                                    4 * kK, 4097,   5 * kK, 64 * kK - 1, 256 * kK,   300 * kK + 1};
  if (large) {
    for (std::size_t s : {4 * kM, 4 * kM + 1, 5 * kM + kK, 6 * kM - 1, 8 * kM, 8 * kM + 513})
      sizes.push_back(s);
  }
  std::vector<std::string> names;
  for (std::size_t s : sizes) {
    names.push_back(std::string("f").append(std::to_string(s)));
    WriteFile(dir / names.back(), PatternBytes(s));
  }
  return names;
}

std::string Each(const std::vector<std::string>& names, const std::string& verdict) {
  std::string out;
  for (const std::string& n : names) out += n + ": " + verdict + "\n";
  return out;
}

// A fresh list is OK untold, with -a, and by the list's name; one changed file or every one
// FAILED; each time with b3sum --check's output and status.
TEST(CheckBlake3, AB3sumListAsB3sumChecksIt) {
  TempDir dir;
  const std::vector<std::string> names = TreeFiles(dir, true);
  std::vector<std::string> args = names;
  const RunResult made = B3sum(dir.path(), args);
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* list : {"SUMS", "B3SUMS", "BLAKE3SUMS", "all.b3", "all.blake3"})
    WriteFile(dir / list, made.out);
  const std::string ok = Each(names, "OK");
  for (const std::vector<std::string>& check : {std::vector<std::string>{"SUMS"},
                                                {"-a", "blake3", "SUMS"},
                                                {"-a", "b3sum", "SUMS"},
                                                {"B3SUMS"},
                                                {"BLAKE3SUMS"},
                                                {"all.b3"},
                                                {"all.blake3"}}) {
    SCOPED_TRACE(check.back());
    ExpectCheck(check, dir.path(), ok, "", 0);
  }
  const RunResult theirs = B3sum(dir.path(), {"--check", "B3SUMS"});
  EXPECT_EQ(theirs.out, ok);
  EXPECT_EQ(theirs.status, 0);
  // On one processor, the tree's parts are read by the one thread from 256 KiB on.
  RunOptions alone;
  alone.exe = CheckToolPath();
  alone.cwd = dir.path();
  alone.args = {"B3SUMS"};
  alone.in_child = [] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);
  };
  ExpectRun(alone, ok);

  // One byte more in one large file, and in one small one.
  WriteFile(dir / "f8389121", PatternBytes(8 * kM + 513) + "x");
  WriteFile(dir / "f2049", PatternBytes(2 * kK + 1) + "x");
  std::string one;
  for (const std::string& n : names)
    one += n + (n == "f8389121" || n == "f2049" ? ": FAILED\n" : ": OK\n");
  const std::string two_failed = "digestbox-check: WARNING: 2 computed checksums did NOT match\n";
  ExpectCheck({"B3SUMS"}, dir.path(), one, two_failed, 1);
  ExpectCheck({"-a", "blake3", "SUMS"}, dir.path(), one, two_failed, 1);
  const RunResult theirs_one = B3sum(dir.path(), {"--check", "B3SUMS"});
  EXPECT_EQ(theirs_one.out, one);
  EXPECT_EQ(theirs_one.status, 1);

  // Every file changed (the empty one cannot be, and is left out).
  std::string list;
  std::vector<std::string> changed;
  for (std::size_t k = 1; k < names.size(); ++k) {
    const std::string bytes = ReadFileBytes(dir / names[k]);
    WriteFile(dir / names[k],
              bytes.substr(0, bytes.size() - 1) + static_cast<char>(bytes.back() ^ 1));
    changed.push_back(names[k]);
  }
  const std::string out = made.out.substr(made.out.find('\n') + 1);
  WriteFile(dir / "B3SUMS", out);
  const std::string all_failed = Each(changed, "FAILED");
  ExpectCheck({"B3SUMS"}, dir.path(), all_failed,
              "digestbox-check: WARNING: " + std::to_string(changed.size()) +
                  " computed checksums did NOT match\n",
              1);
  const RunResult theirs_all = B3sum(dir.path(), {"--check", "B3SUMS"});
  EXPECT_EQ(theirs_all.out, all_failed);
  EXPECT_EQ(theirs_all.status, 1);
}

// b3sum -l N: lists of N-byte digests, by the list's name or -a; tagged BLAKE3-BITS lines.
TEST(CheckBlake3, OtherLengthsAsB3sumMakesThem) {
  TempDir dir;
  const std::vector<std::string> names = {"f4097", "f5243904"};
  WriteFile(dir / names[0], PatternBytes(4097));
  WriteFile(dir / names[1], PatternBytes(5 * kM + kK));
  const std::string ok = Each(names, "OK");
  for (int length : {1, 16, 20, 33, 48, 64}) {
    SCOPED_TRACE(length);
    const RunResult made = B3sum(dir.path(), {"-l", std::to_string(length), names[0], names[1]});
    ASSERT_EQ(made.status, 0) << made.err;
    WriteFile(dir / "l.b3", made.out);
    WriteFile(dir / "SUMS", made.out);
    ExpectCheck({"l.b3"}, dir.path(), ok, "", 0);
    ExpectCheck({"-a", "b3sum", "SUMS"}, dir.path(), ok, "", 0);
    // The same digests tagged with their size.
    std::string tagged;
    for (std::size_t at = 0; at < made.out.size();) {
      const std::size_t end = made.out.find('\n', at);
      const std::string line = made.out.substr(at, end - at);
      const std::size_t gap = line.find("  ");
      tagged += "BLAKE3-" + std::to_string(8 * length) + " (" + line.substr(gap + 2) +
                ") = " + line.substr(0, gap) + "\n";
      at = end + 1;
    }
    WriteFile(dir / "TAGGED", tagged);
    ExpectCheck({"TAGGED"}, dir.path(), ok, "", 0);
  }
}

// The large file is hashed on threads of the checker, each reading its own parts: seen in the
// reads at offsets of several threads.
TEST(CheckBlake3, ALargeFileIsHashedOnThreads) {
  if (ToolIsInstrumented()) GTEST_SKIP() << "strace follows the tool itself only";
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  TempDir dir;
  WriteFile(dir / "big", PatternBytes(16 * kM + 5));
  const RunResult made = B3sum(dir.path(), {"big"});
  WriteFile(dir / "B3SUMS", made.out);
  RunOptions o;
  o.exe = "/usr/bin/strace";
  o.args = {"-f", "-qq", "-e", "trace=pread64", "-o", dir / "trace", CheckToolPath(), "B3SUMS"};
  o.cwd = dir.path();
  o.host_program = true;
  const RunResult r = RunTool(o);
  EXPECT_EQ(r.out, "big: OK\n");
  EXPECT_EQ(r.status, 0);
  const std::string trace = ReadFileBytes(dir / "trace");
  std::set<std::string> threads;
  std::size_t reads = 0;
  for (std::size_t at = 0; at < trace.size();) {
    const std::size_t end = trace.find('\n', at);
    const std::string line = trace.substr(at, end - at);
    if (line.find("pread64(") != std::string::npos) {
      ++reads;
      threads.insert(line.substr(0, line.find(' ')));
    }
    at = end + 1;
  }
  // 128 KiB a read, and one past the end.
  EXPECT_GE(reads, 16 * kM / (128 * kK) + 1);
  if (os::UsableProcessors() > 1) {
    EXPECT_GT(threads.size(), 1u) << trace;
  }
}

// Short of memory, the threads are fewer or none: a changed file is never OK, an unchanged one
// OK wherever a verdict is printed, and at the largest limit both are.
TEST(CheckBlake3, AnyAddressSpaceGivesTheTrueVerdicts) {
  if (ToolIsInstrumented()) GTEST_SKIP() << "the wrapper around the tool needs more address space";
  TempDir dir;
  WriteFile(dir / "same", PatternBytes(12 * kM + 3));
  WriteFile(dir / "changed", PatternBytes(12 * kM + 3));
  const RunResult made = B3sum(dir.path(), {"same", "changed"});
  WriteFile(dir / "changed", PatternBytes(12 * kM + 2) + "#");  // its last byte was 33, "!"
  WriteFile(dir / "B3SUMS", made.out);
  const rlim_t high = LeastAddressSpaceOfCheck(dir.path());
  for (rlim_t limit = high; limit <= high + (rlim_t{8} << 20); limit += rlim_t{256} << 10) {
    SCOPED_TRACE(limit);
    const RunResult r = CheckInAddressSpace({"B3SUMS"}, dir.path(), limit);
    EXPECT_EQ(r.out.find("changed: OK"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("same: FAILED"), std::string::npos) << r.out;
    if (limit + (rlim_t{256} << 10) > high + (rlim_t{8} << 20)) {
      EXPECT_EQ(r.out, "same: OK\nchanged: FAILED\n");
      EXPECT_EQ(r.status, 1);
    }
  }
}

}  // namespace
}  // namespace digestbox::testing
