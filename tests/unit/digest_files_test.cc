#include "digest/digest_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hash/applets.h"
#include "hash/hasher.h"
#include "os/processors.h"
#include "run_tool.h"

namespace digestbox {
namespace {

using digestbox::testing::TempDir;
using digestbox::testing::WriteFile;

// What a list entry should report: the digest of `bytes`, or the errno value `error`.
struct Expected {
  std::string path;
  std::string bytes;
  int error = 0;
};

TEST(DigestFiles, EachEntryReportsItsDigestOrWhyNotInListOrder) {
  TempDir dir;
  std::vector<Expected> kinds = {
      {dir / "empty", "", 0},
      {dir / "text", "hello\n", 0},
      {dir / "missing", "", ENOENT},
      {dir / "folder", "", EISDIR},
      {dir / "big", std::string((1u << 20) + 3, 'x'), 0},
  };
  WriteFile(kinds[0].path, kinds[0].bytes);
  WriteFile(kinds[1].path, kinds[1].bytes);
  ASSERT_EQ(mkdir(kinds[3].path.c_str(), 0755), 0);
  WriteFile(kinds[4].path, kinds[4].bytes);
  // Reading /proc/self/mem fails at its first page, after a successful open.
  if (access("/proc/self/mem", R_OK) == 0) kinds.push_back({"/proc/self/mem", "", EIO});
  const Applet& applet = *FindApplet("sha256sum");
  // A short list is done one at a time; a long one by the workers.
  for (const std::size_t length : {kinds.size(), std::size_t{100}}) {
    SCOPED_TRACE(std::to_string(length) + " entries");
    std::vector<ListedPath> list;
    for (std::size_t i = 0; i < length; ++i) {
      list.push_back({kinds[i % kinds.size()].path, os::EntryKind::kUnknown});
    }
    std::vector<std::size_t> printed;
    DigestFiles(
        applet, list,
        [&](std::size_t i, const FileResult& result, bool, std::string* out) {
          const Expected& e = kinds[i % kinds.size()];
          *out = std::to_string(i) + ":";
          if (result.read) {
            *out += HexText(result.digest);
          } else {
            *out += std::to_string(result.error);
          }
          // Every second missing entry prints nothing.
          if (e.error == ENOENT && i % 2 == 1) out->clear();
        },
        [&](std::size_t i, const std::string& text) {
          const Expected& e = kinds[i % kinds.size()];
          const std::string expected =
              std::to_string(i) + ":" +
              (e.error == 0 ? StrHash("sha256sum", e.bytes) : std::to_string(e.error));
          EXPECT_EQ(text, expected) << list[i].path;
          printed.push_back(i);
        });
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < length; ++i) {
      if (!(kinds[i % kinds.size()].error == ENOENT && i % 2 == 1)) expected.push_back(i);
    }
    EXPECT_EQ(printed, expected);
  }
}

TEST(DigestFiles, FilesHashedSideBySideInLanesGiveTheDigestsOfOneAtATime) {
  // Files of unequal sizes, so that lanes end and are refilled at every point of a round: whole
  // pieces, a byte either side, odd sizes, below and above the size that takes a lane, with
  // entries that cannot be read among them. Every way of using lanes gives the same lines.
  TempDir dir;
  std::vector<Expected> files;
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245 + 12345; };
  const std::size_t sizes[] = {0,     1,     8191,  8192,  8193,  32767,  32768,
                               32769, 65536, 65537, 81920, 81921, 200001, 1 << 20};
  for (std::size_t k = 0; k < 70; ++k) {
    const std::size_t size = k < std::size(sizes) ? sizes[k] : 30000 + next() % 300000;
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(next() >> 16);
    std::string name = "f";
    name += std::to_string(k);
    files.push_back({dir / name, bytes, 0});
    WriteFile(files.back().path, bytes);
    if (k % 9 == 4) files.push_back({dir / (name + ".missing"), "", ENOENT});
  }
  const Applet& applet = *FindApplet("md5sum");
  for (const LaneUse use : {LaneUse::kNever, LaneUse::kAlways, LaneUse::kWhereFaster}) {
    SCOPED_TRACE(::testing::Message() << "lane use " << static_cast<int>(use));
    std::vector<ListedPath> list;
    for (const Expected& e : files) list.push_back({e.path, os::EntryKind::kRegular});
    std::vector<std::size_t> printed;
    DigestFiles(
        applet, list,
        [&](std::size_t, const FileResult& result, bool, std::string* out) {
          *out = result.read ? HexText(result.digest) : std::to_string(result.error);
        },
        [&](std::size_t i, const std::string& text) {
          const Expected& e = files[i];
          EXPECT_EQ(text, e.error == 0 ? StrHash("md5sum", e.bytes) : std::to_string(e.error))
              << e.path << ", " << e.bytes.size() << " bytes";
          printed.push_back(i);
        },
        {.lanes = use});
    ASSERT_EQ(printed.size(), files.size());
    for (std::size_t i = 0; i < printed.size(); ++i) EXPECT_EQ(printed[i], i);
  }
}

// The printing worker never stays inside one long file while lines before it wait: here the
// helper is slow with its small files (its texts take 20 ms each), so the printing worker
// reaches the large file at the end while the helper still holds files before it. Each of those
// lines must come out before the large file's hashing ends.
TEST(DigestFiles, LinesBeforeALongFileAreNotHeldUntilItEnds) {
  if (os::UsableProcessors() < 2) GTEST_SKIP() << "one usable processor: no helper";
  TempDir dir;
  std::vector<ListedPath> list;
  for (int k = 0; k < 40; ++k) {
    list.push_back({dir / ("small" + std::to_string(100 + k)), os::EntryKind::kRegular});
    WriteFile(list.back().path, std::string(1000, static_cast<char>(k)));
  }
  // Sparse: read as zeros, quickly, and hashed in about a second.
  const std::string large = dir / "large";
  list.push_back({large, os::EntryKind::kRegular});
  {
    const int fd = open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
    close(fd);
  }
  using Clock = std::chrono::steady_clock;
  const std::thread::id printing = std::this_thread::get_id();
  std::atomic<Clock::rep> large_done{0};
  std::vector<Clock::rep> printed(list.size(), 0);
  for (const LaneUse use : {LaneUse::kNever, LaneUse::kAlways}) {
    SCOPED_TRACE(::testing::Message() << "lane use " << static_cast<int>(use));
    std::fill(printed.begin(), printed.end(), 0);
    large_done = 0;
    std::vector<ListedPath> copy = list;
    DigestFiles(
        *FindApplet("sha256sum"), copy,
        [&](std::size_t i, const FileResult& result, bool, std::string* out) {
          if (i + 1 == list.size()) {
            large_done = Clock::now().time_since_epoch().count();
          } else if (std::this_thread::get_id() != printing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          *out = result.read ? HexText(result.digest) : "unread";
        },
        [&](std::size_t i, const std::string&) {
          printed[i] = Clock::now().time_since_epoch().count();
        },
        {.lanes = use});
    ASSERT_NE(large_done.load(), 0);
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
      EXPECT_LT(printed[i], large_done.load()) << "line " << i << " waited for the large file";
    }
  }
}

}  // namespace
}  // namespace digestbox
