// Faults and load: vanishing entries, huge directories, long names, deep working directories,
// bounded memory and descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hash/hasher.h"
#include "run_tool.h"

namespace digestbox::testing {
namespace {

std::size_t CountLines(const std::string& s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(Faults, EntryVanishingBetweenListingAndDigest) {
  // The list is a_fifo, b, c. Opening a_fifo (first in order) releases the writer, which removes
  // b before the tool reaches it: b is passed over, c still gets its line.
  TempDir dir;
  MakeDir(dir / "d");
  ASSERT_EQ(mkfifo((dir / "d/a_fifo").c_str(), 0644), 0);
  WriteFile(dir / "d/b", "b");
  WriteFile(dir / "d/c", "c");
  std::thread writer([&] {
    int fd = open((dir / "d/a_fifo").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(unlink((dir / "d/b").c_str()), 0);
    ASSERT_EQ(write(fd, "fifo", 4), 4);
    close(fd);
  });
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"sha1sum", "d/*"};
  const std::string expected =
      ExpectedLine("sha1sum", "fifo", "d/a_fifo") + ExpectedLine("sha1sum", "c", "d/c");
  ExpectRun(o, expected);
  writer.join();
}

TEST(Faults, FileGrowingWhileRead) {
  // A writer appends page-sized chunks while the tool reads: the line printed must be the digest
  // of a prefix of the final content, at a chunk boundary, at least as long as the start.
  TempDir dir;
  const std::string path = dir / "grow";
  const std::size_t chunk = 4096, initial = 256 * chunk;
  WriteFile(path, PatternBytes(initial));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    std::string piece(chunk, 'g');
    for (int i = 0; i < 20000 && !done; ++i) {
      piece[0] = static_cast<char>(i);
      ASSERT_EQ(write(fd, piece.data(), chunk), static_cast<ssize_t>(chunk));
    }
    close(fd);
  });
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"sha256sum", "grow"};
  RunResult r = RunTool(o);
  done = true;
  writer.join();
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string final_bytes = ReadFileBytes(path);
  auto h = NewHasher("sha256sum");
  h->Write(final_bytes.data(), initial);
  bool found = false;
  for (std::size_t len = initial; !found; len += chunk) {
    found = r.out == HexText(h->Sum()) + "  grow\n";
    if (len >= final_bytes.size()) break;
    h->Write(final_bytes.data() + len, chunk);
  }
  EXPECT_TRUE(found) << r.out;
}

TEST(Faults, DirectoryOfAHundredThousandEntries) {
  TempDir dir;
  MakeDir(dir / "big");
  int d = open((dir / "big").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(d, 0);
  for (int i = 0; i < 100000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "e%06d", i);
    int fd = openat(d, name, O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  close(d);
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"md5sum", "big/*"};
  RunResult r = RunTool(o);
  ASSERT_EQ(CountLines(r.out), 100000u);
  EXPECT_EQ(r.err, "");
  const std::string empty = ReferenceDigest("md5sum", "");
  EXPECT_EQ(r.out.substr(0, empty.size() + 14), empty + "  big/e000000\n");
  EXPECT_EQ(r.out.substr(r.out.size() - 14), "  big/e099999\n");
  o.args = {"md5sum", "big/*z"};
  ExpectRun(o, "");
}

TEST(Faults, NamesOf255Bytes) {
  TempDir dir;
  const std::string ascii(255, 'n');
  std::string utf8;
  while (utf8.size() + 3 <= 255) utf8 += "\xe4\xb8\xad";
  WriteFile(dir / ascii, "a");
  WriteFile(dir / utf8, "u");
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"sha256sum", ascii, "*", "?*"};
  ExpectRun(o, ExpectedLine("sha256sum", "a", ascii) + ExpectedLine("sha256sum", "u", utf8));
}

TEST(Faults, WorkingDirectoryDeeperThanThePathLimit) {
  TempDir dir;
  const std::string name(200, 'd');
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const int depth = 30;  // about 6000 bytes, past PATH_MAX
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
  }
  int file = openat(fd, "f", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(file, "deep", 4), 4);
  close(file);
  close(fd);
  RunOptions o;
  o.cwd = dir.path();
  o.in_child = [name] {
    for (int i = 0; i < depth; ++i) {
      if (chdir(name.c_str()) != 0) _exit(126);
    }
  };
  o.args = {"md5sum", "*", "./f", "./?"};
  ExpectRun(o, ExpectedLine("md5sum", "deep", "./f") + ExpectedLine("md5sum", "deep", "f"));
}

TEST(Faults, StandardInputInConstantMemory) {
  if (ToolIsInstrumented()) GTEST_SKIP() << "the wrapper around the tool needs more address space";
  // 256 MiB through a process limited to 64 MiB of address space: it can only work if the input
  // is never held whole. Leading and trailing white space exercises the trimming on the way.
  std::string input(256u << 20, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
  std::fill(input.begin(), input.begin() + 1000, ' ');
  std::fill(input.end() - 300000, input.end(), '\n');
  RunOptions o;
  o.args = {"sha256sum"};
  o.input = input;
  o.in_child = LimitInChild(RLIMIT_AS, 64u << 20);
  ExpectRun(o,
            ReferenceDigest("sha256sum", input.substr(1000, input.size() - 1000 - 300000)) + "\n");
}

TEST(Faults, FewDescriptorsSufficeForManyFiles) {
  if (ToolIsInstrumented())
    GTEST_SKIP() << "the wrapper around the tool needs descriptors of its own";
  // Files f1000, f1001, ..., each its name and then `size` pattern bytes, under a limit of one
  // or two descriptors beyond the standard three: no file may lose its line because another
  // worker holds the spare one, neither a file read early nor one done in its turn (such as the
  // output file listed first). A loss depends on timing, so a row may run many times.
  struct Case {
    const char* what;
    const char* applet;
    int files;
    std::size_t size;
    rlim_t limit;
    bool to_file;       // standard output to the file 0out, in the folder
    bool output_first;  // 0out named before the files, so that it is digested (empty) first
    int runs;
  };
  const Case cases[] = {
      {"many small files, two spare descriptors", "sha1sum", 200, 0, 5, false, false, 1},
      {"large files, one spare descriptor", "sha256sum", 20, 4000000, 4, true, false, 3},
      {"the output file listed first", "sha256sum", 20, 4000000, 4, true, true, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string lines;
    for (int i = 0; i < c.files; ++i) {
      std::string name(1, 'f');  // not "f" + ...: g++ 12 takes that for an overlapping copy
      name += std::to_string(1000 + i);
      const std::string bytes = name + PatternBytes(c.size);
      WriteFile(dir / name, bytes);
      lines += ExpectedLine(c.applet, bytes, name);
    }
    RunOptions o;
    o.cwd = dir.path();
    o.args = {c.applet, "f*"};
    if (c.output_first) {
      o.args.insert(o.args.begin() + 1, "0out");
      lines.insert(0, ExpectedLine(c.applet, "", "0out"));
    }
    if (c.to_file) o.stdout_file = dir / "0out";
    o.in_child = LimitInChild(RLIMIT_NOFILE, c.limit);
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      if (c.to_file) {
        ExpectRun(o, "");
        ASSERT_EQ(ReadFileBytes(dir / "0out"), lines);
      } else {
        ExpectRun(o, lines);
      }
    }
  }
}

}  // namespace
}  // namespace digestbox::testing
