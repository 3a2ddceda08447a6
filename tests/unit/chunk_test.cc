#include "check/chunk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "check/options.h"
#include "hash/applets.h"
#include "os/handles.h"
#include "os/io.h"
#include "run_tool.h"

namespace digestbox {
namespace {

using testing::TempDir;
using testing::WriteFile;

// A segment as the test writes it: the algorithm's applet name (a trial: "trial N" for N-byte
// digests), the chunk's index of its first entry, and its names.
struct Seg {
  std::string algorithm;
  std::size_t first;
  std::vector<std::string> names;
  bool operator==(const Seg&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seg& s) {
  os << "{" << s.algorithm << " @" << s.first << ":";
  for (const std::string& n : s.names) os << " " << n;
  return os << "}";
}

std::vector<Seg> SegmentsOf(Chunk& chunk) {
  std::vector<Seg> out;
  for (Segment& s : chunk) {
    Seg seg{
        s.applet != nullptr ? std::string(s.applet->name) : "trial " + std::to_string(s.trial_size),
        s.first,
        {}};
    for (const ListedPath& f : s.files) seg.names.push_back(f.path);
    EXPECT_EQ(s.digests.size(), s.files.size() * s.digest_size());
    out.push_back(seg);
  }
  return out;
}

const std::string kMd5(32, 'a'), kSha256(64, 'b'), kSha1(40, 'c');

// How lines become a chunk's segments: one per run of lines of one algorithm, or of one trial
// size; the list's name tells an untagged line's algorithm where it makes its length; -a does
// for every line; malformed lines leave a warning where they stood. The first chunk of a trial
// size ends kFirstTrialFiles (2) entries after its first line.
TEST(ReadChunk, SegmentsFollowTheLinesAlgorithms) {
  TempDir dir;
  const struct {
    const char* name;
    std::string list_name;
    std::vector<std::string> args;  // -a NAME, -w
    std::string lines;
    std::vector<Seg> want;
    std::vector<std::size_t> warnings_before;
    bool more = false;  // the chunk ended before the list did
  } kCases[] = {
      {"tags alternating",
       "SUMS",
       {},
       "MD5 (a) = " + kMd5 + "\nSHA256 (b) = " + kSha256 + "\nMD5 (c) = " + kMd5 + "\n",
       {{"md5sum", 0, {"a"}}, {"sha256sum", 1, {"b"}}, {"md5sum", 2, {"c"}}},
       {}},
      {"untagged lengths by trial",
       "SUMS",
       {},
       "SHA1 (t) = " + kSha1 + "\n" + kSha256 + "  a\n" + kMd5 + "  b\n" + kSha256 + "  c\n",
       {{"sha1sum", 0, {"t"}}, {"trial 32", 1, {"a"}}, {"trial 16", 2, {"b"}}},
       {},
       true},
      {"a list named for SHA-256",
       "x.SHA256",
       {},
       kSha256 + "  a\n" + kMd5 + "  b\nSHA1 (c) = " + kSha1 + "\n" + kSha256 + "  d\n",
       {{"sha256sum", 0, {"a"}}, {"trial 16", 1, {"b"}}, {"sha1sum", 2, {"c"}}},
       {},
       true},
      {"standard input has no name", "-", {}, kSha256 + "  a\n", {{"trial 32", 0, {"a"}}}, {}},
      {"-a, and malformed lines warned of in their place",
       "SHA256SUMS",
       {"-a", "md5", "-w"},
       "garbage\n" + kMd5 + "  a\n" + kSha256 + "  b\nSHA256 (c) = " + kSha256 + "\n" + kMd5 +
           "  d\n# comment\n\n",
       {{"md5sum", 0, {"a", "d"}}},
       {0, 1, 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "list", c.lines);
    std::vector<std::string> words = c.args;
    words.push_back("x");
    ParsedCheckOptions parsed = ParseCheckOptions(words);
    ASSERT_EQ(parsed.request, ParsedCheckOptions::Request::kRun);
    os::Fd fd = os::OpenForReading(dir / "list");
    ASSERT_TRUE(fd.valid());
    ListReading r(fd.get(), "list",
                  c.list_name == "-" ? nullptr : AlgorithmOfListName(c.list_name));
    Chunk chunk;
    EXPECT_EQ(ReadChunk(parsed.options, &r, &chunk), c.more);
    EXPECT_EQ(SegmentsOf(chunk), c.want);
    std::vector<std::size_t> before;
    for (const Warning& w : chunk.warnings()) before.push_back(w.before);
    EXPECT_EQ(before, c.warnings_before);
  }
}

// A chunk ends kFirstTrialFiles entries after the first line of a trial size while no file of
// that size has matched, the bound doubling at each chunk so ended; once one has, chunks are
// kChunkFiles long.
TEST(ReadChunk, ChunksOfATrialSizeAreShortUntilAFileMatches) {
  TempDir dir;
  std::string lines = "MD5 (t) = " + kMd5 + "\n";
  for (std::size_t i = 0; i < 2 * kChunkFiles; ++i)
    lines += kSha256 + "  f" + std::to_string(i) + "\n";
  WriteFile(dir / "list", lines);
  const ParsedCheckOptions parsed = ParseCheckOptions({"x"});
  for (const bool match_after_first : {false, true}) {
    SCOPED_TRACE(match_after_first);
    os::Fd fd = os::OpenForReading(dir / "list");
    ListReading r(fd.get(), "list", nullptr);
    std::atomic<std::uint64_t> matched{0};
    r.trial_matched = &matched;
    Chunk chunk;
    std::vector<std::size_t> sizes;
    for (bool more = true; more;) {
      more = ReadChunk(parsed.options, &r, &chunk);
      sizes.push_back(chunk.files());
      if (match_after_first) matched = std::uint64_t{1} << 31;  // SHA-256's 32 bytes
    }
    std::vector<std::size_t> want = {1 + kFirstTrialFiles};
    std::size_t left = 2 * kChunkFiles - kFirstTrialFiles;
    for (std::size_t bound = 2 * kFirstTrialFiles; left > 0;
         bound = std::min(2 * bound, kChunkFiles)) {
      const std::size_t n = std::min(match_after_first ? kChunkFiles : bound, left);
      want.push_back(n);
      left -= n;
    }
    EXPECT_EQ(sizes, want);
  }
}

}  // namespace
}  // namespace digestbox
