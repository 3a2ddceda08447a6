/*
 * Checks the processor count that control-group CPU quotas allow, and the count the process may
 * use. Each quota case lays out a throwaway root with its own /proc/self and /sys/fs/cgroup files
 * and passes that root to CpuQuotaProcessors, so the machine's real quotas play no part. The
 * cgroup file names the process's group, mountinfo tells where that hierarchy can be seen, and the
 * quota files there give the numbers. The last test asks the live system instead.
 */
#include "os/processors.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "run_tool.h"

namespace digestbox::os {
namespace {

using testing::MakeDir;
using testing::TempDir;
using testing::WriteFile;

// Writes each file (path relative to the root, parents made as needed) under `root`.
void MakeTree(const TempDir& root, const std::map<std::string, std::string>& files) {
  // Directories made so far, since files of one case share parents and each parent is to be made
  // once.
  std::set<std::string> made;
  for (const auto& [path, bytes] : files) {
    // Starting at 1 skips the leading slash. "/proc/self/cgroup" gives "/proc", then "/proc/self":
    // parents come before children, and the last part is left to WriteFile.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
      if (made.insert(path.substr(0, at)).second) MakeDir(root.path() + path.substr(0, at));
    }
    WriteFile(root.path() + path, bytes);
  }
}

// mountinfo lines as the kernel writes them.
const std::string kV2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
// The optional field "shared:9" stands before the dash here and is absent above, so the fields
// after the dash have no fixed position.
const std::string kV1CpuMount =
    "31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct\n";

TEST(Processors, QuotaFromControlGroupFiles) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    // Quota over period in whole processors, rounded up (250000 / 100000 = 2.5 gives 3); 0 means
    // no quota.
    int expected;
  };
  // The smallest quota on the way up wins: 8 for the inner group and 3 for the outer give 3. Where
  // a mount shows /box, the group /box/job is found as /job below the mount point; the quota of 1
  // under /mnt/other belongs to another group and must not count.
  const Case cases[] = {
      {"no control-group files at all", {}, 0},
      {"v2, no quota",
       {{"/proc/self/cgroup", "0::/user.slice/job\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/user.slice/job/cpu.max", "max 100000\n"}},
       0},
      {"v2, a quota of one and a half processors rounds up",
       {{"/proc/self/cgroup", "0::/job\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/job/cpu.max", "150000 100000\n"}},
       2},
      {"v2, the parent's quota is tighter",
       {{"/proc/self/cgroup", "0::/outer/inner\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/outer/inner/cpu.max", "800000 100000\n"},
        {"/sys/fs/cgroup/outer/cpu.max", "300000 100000\n"}},
       3},
      {"v2, the mount shows a group above the process's: the way goes on from there",
       {{"/proc/self/cgroup", "0::/box/job\n"},
        {"/proc/self/mountinfo",
         "29 23 0:26 /other /mnt/other rw - cgroup2 cgroup2 rw\n"
         "30 23 0:26 /box /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"/mnt/other/cpu.max", "100000 100000\n"},
        {"/sys/fs/cgroup/job/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/cpu.max", "500000 100000\n"}},
       5},
      {"v2, no mount shows the process's group",
       {{"/proc/self/cgroup", "0::/job\n"},
        {"/proc/self/mountinfo", "30 23 0:26 /box /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
       0},
      {"v1, no quota",
       {{"/proc/self/cgroup", "4:cpu,cpuacct:/job\n"},
        {"/proc/self/mountinfo", kV1CpuMount},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       0},
      {"v1, quota over period",
       {{"/proc/self/cgroup", "4:cpu,cpuacct:/job\n"},
        {"/proc/self/mountinfo", kV1CpuMount},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "400000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       4},
      {"v1 cpu beside a v2 hierarchy without the controller: the tighter of the two",
       {{"/proc/self/cgroup", "1:cpu:/\n0::/\n"},
        {"/proc/self/mountinfo",
         "40 23 0:30 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n"
         "41 23 0:31 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "250000\n"},
        {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
        {"/sys/fs/cgroup/unified/cpu.max", "max 100000\n"}},
       3},
      {"a mount point holding a space, as mountinfo escapes it",
       {{"/proc/self/cgroup", "0::/j\n"},
        {"/proc/self/mountinfo", "30 23 0:26 / /cg\\040root rw - cgroup2 cgroup2 rw\n"},
        {"/cg root/j/cpu.max", "200000 100000\n"}},
       2},
      {"unreadable numbers count as no quota",
       {{"/proc/self/cgroup", "0::/j\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/j/cpu.max", "lots 100000\n"}},
       0},
  };
  for (const Case& c : cases) {
    // A new root for each case, so no file of an earlier case is found by a later one.
    TempDir root;
    MakeTree(root, c.files);
    EXPECT_EQ(CpuQuotaProcessors(root.path()), c.expected) << c.what;
  }
}

TEST(Processors, UsableProcessorsIsAtLeastOneAndAtMostTheAffinityMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Without a mask the upper bound below would be 0, so a failure ends the test here.
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_GE(UsableProcessors(), 1);
  EXPECT_LE(UsableProcessors(), CPU_COUNT(&set));
}

}  // namespace
}  // namespace digestbox::os
