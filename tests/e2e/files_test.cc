// The file road: digest lines for paths and patterns, and what is passed over in silence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hash/applets.h"
#include "run_tool.h"

namespace digestbox::testing {
namespace {

RunResult Digest(const std::string& cwd, std::vector<std::string> args,
                 const std::string& applet = "sha256sum") {
  RunOptions o;
  o.cwd = cwd;
  args.insert(args.begin(), applet);
  o.args = args;
  o.input = "standard input must not be read";
  RunResult r = RunTool(o);
  EXPECT_EQ(r.err, "") << "the file road says nothing on standard error";
  EXPECT_EQ(r.signal, 0);
  return r;
}

// In an unprivileged child, so that permissions are enforced even when the tests run as root.
void DropPrivileges() {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
}

// A copy of the tool inside `dir`, which an unprivileged user can reach wherever the build is.
std::string ReachableTool(const TempDir& dir) {
  WriteFile(dir / "tool", ReadFileBytes(ToolPath()), 0755);
  return dir / "tool";
}

// Files of the given sizes, each named `prefix` and its size, digested under every applet
// through the pattern "prefix*": one line each, in byte order of the names.
void ExpectEveryAlgorithmOverSizes(char prefix, const std::vector<std::size_t>& sizes) {
  TempDir dir;
  std::vector<std::pair<std::string, std::size_t>> files;
  for (std::size_t size : sizes) {
    files.emplace_back(std::to_string(size).insert(0, 1, prefix), size);
    WriteFile(dir / files.back().first, PatternBytes(size));
  }
  std::sort(files.begin(), files.end());
  for (std::string_view applet : HashNames) {
    std::string a(applet);
    std::string expected;
    for (const auto& [name, size] : files) expected += ExpectedLine(a, PatternBytes(size), name);
    RunResult r = Digest(dir.path(), {std::string(1, prefix) + "*"}, a);
    EXPECT_EQ(r.out, expected) << a;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(FileDigest, SizesAroundTheReadSizeUnderEveryAlgorithm) {
  ExpectEveryAlgorithmOverSizes('f', {0, 1, 8191, 8192, 8193, 16384, 100000});
}

TEST(FileDigest, LargeFilesUnderEveryAlgorithm) {
  // Large files are read early while they are hashed: sizes on both sides of where that starts,
  // a last piece that is short, one that is full, and many times the pieces held in flight.
  const std::size_t mib = std::size_t{1} << 20;
  ExpectEveryAlgorithmOverSizes('g',
                                {mib, mib + 1, 3 * mib + 4097, 5 * mib, 5 * mib + 3 * 8192 + 100});
}

// The least address space, in whole MiB, in which the tool digests one small file with SHA-1:
// about 3 MiB when it is linked statically, more when the dynamic loader maps the shared
// libraries too.
rlim_t LeastAddressSpace(const TempDir& dir) {
  WriteFile(dir / "small", "abc");
  const std::string expected = ExpectedLine("sha1sum", "abc", "small");
  for (rlim_t mib = 1; mib <= 256; ++mib) {
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"sha1sum", "small"};
    o.in_child = LimitInChild(RLIMIT_AS, mib << 20);
    if (RunTool(o).out == expected) return mib << 20;
  }
  return 0;
}

TEST(FileDigest, ListAndLargeFileWhenNoSecondThreadCanStart) {
  if (ToolIsInstrumented()) GTEST_SKIP() << "the wrapper around the tool needs more address space";
  // One MiB of address space beyond what the tool needs at all: a long list and a large file are
  // still digested in full, whether or not a second thread and a reader's ring fit beside it.
  TempDir dir;
  const rlim_t least = LeastAddressSpace(dir);
  ASSERT_NE(least, 0u) << "the tool digests nothing under 256 MiB of address space";
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    const std::string name = std::to_string(10 + i).insert(0, 1, 'f');
    const std::string bytes = PatternBytes(i == 20 ? (3u << 20) + 123 : 50u * i);
    WriteFile(dir / name, bytes);
    expected += ExpectedLine("sha1sum", bytes, name);
  }
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"sha1sum", "f*"};
  o.in_child = LimitInChild(RLIMIT_AS, least + (1u << 20));
  RunResult r = RunTool(o);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(FileDigest, LongListKeepsItsOrderAndItsGaps) {
  // A list long enough to be digested two files at a time: lines come in list order, and the
  // entries that give no line (directories, dangling links) leave no trace, wherever they fall.
  TempDir dir;
  std::vector<std::string> args;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    std::string name = std::to_string(1000 + i);
    args.push_back(name);
    if (i % 7 == 3) {
      MakeDir(dir / name);
    } else if (i % 11 == 5) {
      ASSERT_EQ(symlink("missing", (dir / name).c_str()), 0);
    } else {
      const std::size_t size = i % 100 == 42 ? (2u << 20) + 7 : static_cast<std::size_t>(i) * 37;
      std::string bytes = PatternBytes(size);
      bytes.append(name);  // no two files alike
      WriteFile(dir / name, bytes);
      expected += ExpectedLine("md5sum", bytes, name);
    }
  }
  RunResult r = Digest(dir.path(), args, "md5sum");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(FileDigest, PassesOverWhatItCannotDigest) {
  TempDir dir;
  WriteFile(dir / "a", "alpha");
  WriteFile(dir / "z", "zulu");
  WriteFile(dir / "secret", "hidden", 0000);
  MakeDir(dir / "d");
  ASSERT_EQ(symlink("a", (dir / "to_a").c_str()), 0);
  ASSERT_EQ(symlink("d", (dir / "to_d").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir / "dangling").c_str()), 0);
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"md5sum", "z", "d", "missing", "dangling", "to_d", "secret", "to_a", "a", "d/"};
  o.exe = ReachableTool(dir);
  o.in_child = DropPrivileges;
  RunResult r = RunTool(o);
  EXPECT_EQ(r.out, ExpectedLine("md5sum", "alpha", "a") + ExpectedLine("md5sum", "alpha", "to_a") +
                       ExpectedLine("md5sum", "zulu", "z"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(FileDigest, NamesArePrintedRaw) {
  TempDir dir;
  const std::vector<std::string> names = {"-",         "a b",      "100%", "back\\slash",
                                          "new\nline", "\xff\xfe", "./x"};
  for (const auto& n : names) {
    if (n != "./x") WriteFile(dir / n, "[" + n + "]");
  }
  WriteFile(dir / "x", "x");
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"sha1sum", "-", "a b", "100%", "back\\\\slash", "new\nline", "\xff\xfe", "./x"};
  RunResult r = RunTool(o);
  std::string expected = ExpectedLine("sha1sum", "[-]", "-") + ExpectedLine("sha1sum", "x", "./x") +
                         ExpectedLine("sha1sum", "[100%]", "100%") +
                         ExpectedLine("sha1sum", "[a b]", "a b") +
                         ExpectedLine("sha1sum", "[back\\slash]", "back\\slash") +
                         ExpectedLine("sha1sum", "[new\nline]", "new\nline") +
                         ExpectedLine("sha1sum", "[\xff\xfe]", "\xff\xfe");
  EXPECT_EQ(r.out, expected);
}

TEST(FileDigest, ReadErrorGivesNoLineAndTheRunGoesOn) {
  // /proc/self/mem opens, but reading its first page fails with EIO.
  if (access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem here";
  TempDir dir;
  WriteFile(dir / "next", "next");
  RunResult r = Digest(dir.path(), {"/proc/self/mem", "next"});
  EXPECT_EQ(r.out, ExpectedLine("sha256sum", "next", "next"));
  EXPECT_EQ(r.status, 0);
}

TEST(FileDigest, FifoAndCharacterDevice) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  const std::string data = PatternBytes(50000);
  std::thread writer([&] {
    int fd = open((dir / "fifo").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (std::size_t at = 0; at < data.size(); at += 1000) {
      ASSERT_EQ(write(fd, data.data() + at, 1000), 1000);
    }
    close(fd);
  });
  RunResult r = Digest(dir.path(), {"fifo", "/dev/null"});
  writer.join();
  EXPECT_EQ(r.out,
            ExpectedLine("sha256sum", "", "/dev/null") + ExpectedLine("sha256sum", data, "fifo"));
}

TEST(FileDigest, FileWhoseSizeUnderstatesItsContent) {
  // Files under /proc report a size of 0 yet have content: it is read to its real end.
  if (access("/proc/version", R_OK) != 0) GTEST_SKIP() << "no /proc/version here";
  RunResult r = Digest("/", {"/proc/version"});
  EXPECT_EQ(r.out, ExpectedLine("sha256sum", ReadFileBytes("/proc/version"), "/proc/version"));
}

TEST(FileDigest, EmptyListPrintsNothingAndLeavesInputAlone) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"*.none"}, {"missing"}, {"[bad"}, {""}}) {
    RunResult r = Digest(dir.path(), args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(FileDigest, UnreadableDirectoryInAnExpansion) {
  TempDir dir;
  MakeDir(dir / "open1");
  MakeDir(dir / "shut2");
  WriteFile(dir / "open1/f", "1");
  WriteFile(dir / "shut2/f", "2");
  chmod((dir / "shut2").c_str(), 0311);  // may be searched but not read
  RunOptions o;
  o.cwd = dir.path();
  o.exe = ReachableTool(dir);
  o.in_child = DropPrivileges;
  o.args = {"md5sum", "*/f"};
  ExpectRun(o, ExpectedLine("md5sum", "1", "open1/f"));
  o.args = {"md5sum", "*1/f", "shut2/f", "shut*/f"};  // the plain path is found, the pattern not
  ExpectRun(o, ExpectedLine("md5sum", "1", "open1/f") + ExpectedLine("md5sum", "2", "shut2/f"));
  chmod((dir / "shut2").c_str(), 0000);
  o.args = {"md5sum", "*/*"};
  ExpectRun(o, ExpectedLine("md5sum", "1", "open1/f"));
}

}  // namespace
}  // namespace digestbox::testing
