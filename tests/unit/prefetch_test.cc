// The prefetch threads: which files they open (for the hint), watched through
// inotify. Looking up a place (O_PATH) opens nothing and is not seen; opening a regular file for
// the hint is.
#include "digest/prefetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "run_tool.h"

namespace digestbox {
namespace {

using namespace std::chrono_literals;

class Watched {
 public:
  Watched() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) { EXPECT_GE(fd_, 0); }
  ~Watched() { close(fd_); }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  void Watch() { ASSERT_GE(inotify_add_watch(fd_, dir_.path().c_str(), IN_OPEN), 0); }

  // The names opened, gathered until `want` of them are or `wait` has passed with none new.
  std::set<std::string> Opened(std::size_t want, std::chrono::milliseconds wait) {
    std::set<std::string> names;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
      pollfd p{fd_, POLLIN, 0};
      const int timeout = names.size() >= want ? static_cast<int>(wait.count()) : 100;
      if (poll(&p, 1, timeout) <= 0) {
        if (names.size() >= want) break;
        continue;
      }
      alignas(inotify_event) char buf[4096];
      const ssize_t n = read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0) names.insert(e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return names;
  }

 private:
  digestbox::testing::TempDir dir_;
  int fd_ = -1;
};

// Within the window only, never the FIFO nor anything past it until the window has passed it,
// and nothing at all until the workers are seen waiting on most files.
TEST(Prefetcher, AsksForRegularFilesInTheWindowAndStopsAtAFifo) {
  Watched dir;
  std::vector<ListedPath> list;
  std::vector<std::string> names;
  for (int k = 0; k < 20; ++k) {
    std::string name = k == 10 ? "fifo" : k < 10 ? "f" : "g";
    if (k != 10) name += std::to_string(100 + k);
    names.push_back(name);
    // Untyped, as names read from a list are: what each leads to is for the threads to find.
    list.push_back({dir / name, os::EntryKind::kUnknown});
    if (k == 10) {
      ASSERT_EQ(mkfifo(list.back().path.c_str(), 0644), 0);
    } else {
      digestbox::testing::WriteFile(list.back().path, "bytes");
    }
  }
  dir.Watch();
  auto expect = [&](int from, int to) {
    std::set<std::string> s;
    for (int k = from; k < to; ++k) s.insert(names[static_cast<std::size_t>(k)]);
    return s;
  };
  Prefetcher prefetcher(list);
  prefetcher.Window(0, 5);
  EXPECT_EQ(dir.Opened(0, 300ms), std::set<std::string>()) << "asked before any wait";
  // A slow file now and then among quick ones (a worker preempted, a first open) is no disk.
  for (int k = 0; k < 40; ++k) prefetcher.Waited(k % 4 == 0 ? 10ms : 0ms);
  EXPECT_EQ(dir.Opened(0, 300ms), std::set<std::string>()) << "asked after a few slow files";
  for (int k = 0; k < 8; ++k) prefetcher.Waited(10ms);
  EXPECT_EQ(dir.Opened(5, 300ms), expect(0, 5)) << "the window [0, 5)";
  prefetcher.Window(2, 20);
  EXPECT_EQ(dir.Opened(5, 300ms), expect(5, 10)) << "up to the FIFO";
  // The FIFO done in its turn: the window passes it.
  prefetcher.Window(11, 20);
  EXPECT_EQ(dir.Opened(9, 300ms), expect(11, 20)) << "past the FIFO";
  prefetcher.Stop();
}

}  // namespace
}  // namespace digestbox
