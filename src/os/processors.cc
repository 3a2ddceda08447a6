#include "os/processors.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "os/fs.h"
#include "os/io.h"

namespace digestbox::os {
namespace {

// The whole of a small regular file, or nothing when it cannot be read, is something else (the
// open never waits) or holds more than `limit` bytes.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit = 1 << 16) {
  int error = 0;
  Fd fd = OpenWithoutWaiting(path, &error);
  struct stat st;
  if (!fd.valid() || StatFd(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ReadSome(fd.get(), buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > limit) return std::nullopt;
  }
}

std::vector<std::string_view> Split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = text.find(at);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// A mountinfo field, with the octal escapes (\040 for a space) undone.
std::string Unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] <= '3' && octal(i + 1) &&
        octal(i + 2) && octal(i + 3)) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

bool Parse(std::string_view text, long long* value) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty()) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || v > (1LL << 50)) return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// Whole processors from a quota and its period; 0 for none.
int FromQuota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<int>(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

// cgroup v2: "max 100000" or "<quota> <period>".
int FromCpuMax(const std::optional<std::string>& text) {
  if (!text) return 0;
  const std::vector<std::string_view> fields = Split(*text, ' ');
  long long quota = 0, period = 0;
  if (fields.size() != 2 || !Parse(fields[0], &quota) || !Parse(fields[1], &period)) return 0;
  return FromQuota(quota, period);
}

// cgroup v1: cpu.cfs_quota_us (-1 for none) over cpu.cfs_period_us.
int FromCfs(const std::optional<std::string>& quota_text,
            const std::optional<std::string>& period_text) {
  long long quota = 0, period = 0;
  if (!quota_text || !period_text || !Parse(*quota_text, &quota) || !Parse(*period_text, &period))
    return 0;
  return FromQuota(quota, period);
}

struct Hierarchy {
  std::string mount_point;  // where it is mounted
  std::string mount_root;   // which group the mount point shows
  std::string group;        // this process's group in it
};

// The smaller of two limits, 0 standing for none.
int Tighter(int a, int b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

// Whether the mount showing group `root` shows `group` too.
bool Shows(const std::string& root, const std::string& group) {
  if (root == "/") return true;
  return group.compare(0, root.size(), root) == 0 &&
         (group.size() == root.size() || group[root.size()] == '/');
}

// The tightest quota from the process's group up to the mount's root, `read` giving the quota
// of one folder.
template <typename ReadQuota>
int QuotaAlongTheWay(const std::string& root, const Hierarchy& h, ReadQuota read) {
  std::string group = h.mount_root == "/" ? h.group : h.group.substr(h.mount_root.size());
  const std::string base = (root == "/" ? std::string() : root) + h.mount_point;
  int limit = 0;
  for (;;) {
    while (!group.empty() && group.back() == '/') group.pop_back();
    limit = Tighter(limit, read(base + group + "/"));
    if (group.empty()) return limit;
    group.erase(group.rfind('/') == std::string::npos ? 0 : group.rfind('/'));
  }
}

}  // namespace

int CpuQuotaProcessors(const std::string& root) {
  const std::string prefix = root == "/" ? std::string() : root;
  const std::optional<std::string> groups = ReadSmallFile(prefix + "/proc/self/cgroup");
  const std::optional<std::string> mounts = ReadSmallFile(prefix + "/proc/self/mountinfo", 4 << 20);
  if (!groups || !mounts) return 0;

  std::optional<Hierarchy> v1, v2;
  for (std::string_view line : Split(*groups, '\n')) {
    // "<id>:<controllers>:<path>"; the path may hold ':'.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string group(line.substr(second + 1));
    if (id == "0" && controllers.empty()) {
      v2 = Hierarchy{"", "", group};
    } else {
      for (std::string_view c : Split(controllers, ',')) {
        if (c == "cpu") v1 = Hierarchy{"", "", group};
      }
    }
  }
  bool v1_mounted = false, v2_mounted = false;
  for (std::string_view line : Split(*mounts, '\n')) {
    // "<id> <parent> <dev> <root> <mount point> <options> [optional...] - <type> <source> <super>"
    const std::vector<std::string_view> fields = Split(line, ' ');
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 3 >= fields.size()) continue;
    // The first mount of each hierarchy that shows the process's group.
    const std::string_view type = fields[dash + 1];
    const std::string mount_root = Unescape(fields[3]);
    if (type == "cgroup2" && v2 && !v2_mounted && Shows(mount_root, v2->group)) {
      v2->mount_root = mount_root;
      v2->mount_point = Unescape(fields[4]);
      v2_mounted = true;
    } else if (type == "cgroup" && v1 && !v1_mounted && Shows(mount_root, v1->group)) {
      for (std::string_view option : Split(fields[dash + 3], ',')) {
        if (option == "cpu") {
          v1->mount_root = mount_root;
          v1->mount_point = Unescape(fields[4]);
          v1_mounted = true;
        }
      }
    }
  }
  int limit = 0;
  if (v2_mounted) {
    limit = Tighter(limit, QuotaAlongTheWay(root, *v2, [](const std::string& dir) {
                      return FromCpuMax(ReadSmallFile(dir + "cpu.max", 256));
                    }));
  }
  if (v1_mounted) {
    limit = Tighter(limit, QuotaAlongTheWay(root, *v1, [](const std::string& dir) {
                      return FromCfs(ReadSmallFile(dir + "cpu.cfs_quota_us", 256),
                                     ReadSmallFile(dir + "cpu.cfs_period_us", 256));
                    }));
  }
  return limit;
}

int UsableProcessors() {
  static const int processors = [] {
    int count = 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
      count = std::max(1, CPU_COUNT(&set));
    } else if (long online = sysconf(_SC_NPROCESSORS_ONLN); online > 0) {
      count = static_cast<int>(std::min(online, 1L << 20));  // more than cpu_set_t holds
    }
    // One processor needs no quota to be read: it cannot be fewer.
    if (count > 1) count = Tighter(count, CpuQuotaProcessors("/"));
    return std::max(1, count);
  }();
  return processors;
}

}  // namespace digestbox::os
