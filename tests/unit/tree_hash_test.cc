#include "digest/tree_hash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>

#include "hash/applets.h"
#include "hash/hasher.h"
#include "os/handles.h"
#include "run_tool.h"

namespace digestbox {
namespace {

using testing::PatternBytes;
using testing::TempDir;
using testing::WriteFile;

constexpr std::size_t kK = 1024;

// The library's own digest of `bytes`, written whole into one hasher.
std::string OneStream(const Applet& applet, const std::string& bytes) {
  std::optional<Hasher> h = NewHasher(applet);
  h->Write(bytes);
  return h->Finish();
}

struct TreeFile {
  TempDir dir;
  os::Fd fd;
  struct stat st {};
  explicit TreeFile(const std::string& bytes) {
    WriteFile(dir / "f", bytes);
    fd = os::Fd(open((dir / "f").c_str(), O_RDONLY));
    EXPECT_EQ(fstat(fd.get(), &st), 0);
  }
};

// Every split of the tree gives the one stream's digest: parts of one chunk to 256 KiB (whose
// units of 128 KiB go past the 64 chunks the kernels take at once), part counts that are and are
// not powers of two, the last chunk whole or partial, each with 1 to 8 threads.
TEST(DigestTree, EveryPartSizeAndThreadCountGivesTheOneStreamDigest) {
  const struct {
    std::size_t part;
    std::size_t size;
  } kCases[] = {
      {kK, kK + 1},
      {kK, 2 * kK - 1},
      {kK, 2 * kK + 1},
      {kK, 3 * kK},
      {kK, 4 * kK},
      {kK, 4 * kK + 64},
      {kK, 5 * kK - 63},
      {kK, 8 * kK},
      {kK, 9 * kK - 1},
      {kK, 65 * kK + 1},
      {2 * kK, 2 * kK + 1},
      {2 * kK, 6 * kK},
      {2 * kK, 7 * kK + 65},
      {4 * kK, 16 * kK},
      {4 * kK, 17 * kK + 1},
      {64 * kK, 129 * kK},
      {256 * kK, 1 << 20},
      {256 * kK, (1 << 20) + 1},
      {256 * kK, 3 * 256 * kK + 1000},
  };
  for (std::size_t digest_size : {std::size_t{32}, std::size_t{1}, std::size_t{64}}) {
    const Applet& applet = *CheckedApplet(Algorithm::kBlake3, digest_size);
    for (const auto& c : kCases) {
      const std::string bytes = PatternBytes(c.size);
      const std::string want = OneStream(applet, bytes);
      TreeFile file(bytes);
      for (int threads = 1; threads <= 8; ++threads) {
        SCOPED_TRACE(::testing::Message() << "size " << c.size << ", part " << c.part << ", "
                                          << threads << " threads, digest " << digest_size);
        std::string digest;
        const std::optional<FileResult> r =
            DigestTree(applet, file.fd.get(), file.st, &digest, {threads, c.part});
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->read);
        EXPECT_TRUE(r->regular);
        EXPECT_EQ(r->digest, want);
      }
    }
  }
}

// The hash library's face alone: an input cut in two where its tree's root splits, each side
// hashed whole, at sizes that take the subtree past the kernels' 64 chunks at a time.
TEST(SubtreeValue, TheRootsTwoSidesGiveTheOneStreamDigest) {
  const Applet& applet = *CheckedApplet(Algorithm::kBlake3, 32);
  for (std::size_t size : {kK + 1, 65 * kK, 129 * kK + 3, 200 * kK, 512 * kK + 1, 1025 * kK}) {
    SCOPED_TRACE(size);
    const std::string bytes = PatternBytes(size);
    const std::size_t left = std::bit_floor((size + kK - 1) / kK - 1) * kK;
    TreeValue sides[2] = {SubtreeValue(bytes.data(), left, 0),
                          SubtreeValue(bytes.data() + left, size - left, left)};
    EXPECT_EQ(TreeDigest(sides, 32), OneStream(applet, bytes));
  }
}

// A file of one part is left to the one stream.
TEST(DigestTree, AFileOfOnePartIsNotTaken) {
  const Applet& applet = *CheckedApplet(Algorithm::kBlake3, 32);
  TreeFile file(PatternBytes(4 * kK));
  std::string digest;
  EXPECT_FALSE(DigestTree(applet, file.fd.get(), file.st, &digest, {4, 4 * kK}).has_value());
  EXPECT_TRUE(DigestTree(applet, file.fd.get(), file.st, &digest, {4, 2 * kK}).has_value());
}

// The file's faults, from the reads: from kFaultAt on, a read fails (EIO) or finds the end.
std::atomic<off_t> fault_at{0};
ssize_t FailingFrom(int fd, void* buf, std::size_t size, off_t offset) {
  if (offset >= fault_at) {
    errno = EIO;
    return -1;
  }
  return pread(fd, buf, std::min<std::size_t>(size, static_cast<std::size_t>(fault_at - offset)),
               offset);
}
ssize_t EndingAt(int fd, void* buf, std::size_t size, off_t offset) {
  if (offset >= fault_at) return 0;
  return pread(fd, buf, std::min<std::size_t>(size, static_cast<std::size_t>(fault_at - offset)),
               offset);
}

// A read that fails anywhere gives its error, with no digest; a file found shorter than its
// status said, or longer, is left to be read again from its start, as the one stream reads it.
TEST(DigestTree, AFailingOrChangingFileGivesNoDigest) {
  const Applet& applet = *CheckedApplet(Algorithm::kBlake3, 32);
  const std::size_t size = 40 * kK + 7;
  TreeFile file(PatternBytes(size));
  for (const off_t at : {off_t{0}, off_t{1}, off_t{5 * kK}, off_t{23 * kK + 100},
                         static_cast<off_t>(size - 1), static_cast<off_t>(size)}) {
    SCOPED_TRACE(at);
    fault_at = at;
    for (int threads : {1, 3, 8}) {
      std::string digest;
      TreeWay way{threads, 2 * kK, FailingFrom};
      const std::optional<FileResult> failed =
          DigestTree(applet, file.fd.get(), file.st, &digest, way);
      ASSERT_TRUE(failed.has_value());
      EXPECT_FALSE(failed->read);
      EXPECT_EQ(failed->error, EIO);
      way.read_at = EndingAt;
      if (at < static_cast<off_t>(size)) {
        EXPECT_FALSE(DigestTree(applet, file.fd.get(), file.st, &digest, way).has_value());
      }
    }
  }
  // The file holds more than its status says: it grew.
  struct stat shorter = file.st;
  shorter.st_size -= 1;
  std::string digest;
  EXPECT_FALSE(DigestTree(applet, file.fd.get(), shorter, &digest, {4, 2 * kK}).has_value());
  EXPECT_TRUE(DigestTree(applet, file.fd.get(), file.st, &digest, {4, 2 * kK}).has_value());
}

}  // namespace
}  // namespace digestbox
