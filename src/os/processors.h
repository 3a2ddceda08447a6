// How many processors this process may use: its CPU affinity mask, bounded by a CPU quota that
// its control group sets.
#pragma once

#include <string>

namespace digestbox::os {

// The whole processors that the control-group CPU quotas on the way from this process's groups
// up to the hierarchy's root allow (the smallest, each quota over its period rounded up), as the
// files under `root` tell: `root` + /proc/self/cgroup and /proc/self/mountinfo, then cpu.max
// (cgroup v2) and cpu.cfs_quota_us over cpu.cfs_period_us (cgroup v1) in the groups' folders.
// 0 when no quota is set or nothing can be read. "/" for the running system.
int CpuQuotaProcessors(const std::string& root);

// The processors this process may run on (sched_getaffinity), no more than the quota allows;
// at least 1. Looked up once per process.
int UsableProcessors();

}  // namespace digestbox::os
