// digestbox-check's trial against the built program: an untagged line of a length several
// algorithms make, in a list whose name says none, is OK when its file matches any of them and
// FAILED when it matches none, whatever the other lines are, where it stands and how fast the list
// comes; a file that cannot be read twice is read once; the list's name tells like a tag; and a
// list no line of which matched is told as perhaps foreign.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "hash/applets.h"
#include "run_tool.h"

namespace digestbox::testing {
namespace {

// The check of `list` arriving through a FIFO a line at a time, each line written only once the
// report of the one before it is out: the slowest a list can come, every line a chunk of its own.
// Each line must print a report. A minute without one fails the run.
RunResult CheckLineByLine(const std::string& dir, const std::string& list,
                          const std::string& input = "") {
  const std::string in = dir + "/LIST.fifo", out_path = dir + "/OUT.fifo";
  EXPECT_EQ(mkfifo(in.c_str(), 0644), 0);
  EXPECT_EQ(mkfifo(out_path.c_str(), 0644), 0);
  std::string out;
  std::thread feeder([&] {
    // The checker opens its standard output first, then the list.
    const int from = open(out_path.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = open(in.c_str(), O_WRONLY | O_CLOEXEC);
    if (from < 0 || to < 0) return;
    char buf[4096];
    std::size_t lines = 0;
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t end = list.find('\n', at) + 1;
      EXPECT_EQ(write(to, list.data() + at, end - at), static_cast<ssize_t>(end - at));
      at = end;
      ++lines;
      while (static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) < lines) {
        struct pollfd p = {from, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1) break;
        const ssize_t n = read(from, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
      }
    }
    close(to);
    for (ssize_t n; (n = read(from, buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    close(from);
  });
  RunOptions o;
  o.exe = CheckToolPath();
  o.cwd = dir;
  o.args = {"LIST.fifo"};
  o.input = input;
  o.stdout_file = out_path;
  RunResult r = RunTool(o);
  feeder.join();
  r.out = out;
  unlink(in.c_str());
  unlink(out_path.c_str());
  return r;
}

// The closing note of a list none of whose lines of `hex_digits` matched any algorithm tried.
std::string ForeignNote(const std::string& list, std::size_t hex_digits, const std::string& tried) {
  return "digestbox-check: " + list + ": no file matched its digest of " +
         std::to_string(hex_digits) + " hex digits under " + tried +
         ": the list may be of an algorithm not tried untold, to be named with -a, or not checked "
         "here\n";
}

const Applet& Of(const char* name, std::size_t size) {
  return *CheckedApplet(CheckedAlgorithmNamed(name)->algorithm, size);
}

// Lists that two makers' lines make together, in either order and interleaved, one file of
// each maker's changed: every intact file is OK and each changed one FAILED, from a file and
// from a list that arrives a line at a time. The first case is a trial's worst: one line of a
// later candidate, then lines of the most used past the first chunk's 256.
TEST(Trial, EveryLineOfAMixedListIsJudgedOnItsOwn) {
  const struct {
    const char* name;
    const char* first;
    const char* second;
    std::size_t size;
    int firsts, seconds;
    bool interleaved;
  } kCases[] = {
      {"one SHA3-256 line, then 299 SHA-256 lines", "sha3-256", "sha256", 32, 1, 299, false},
      {"SHA-256, then SHA3-256", "sha256", "sha3-256", 32, 20, 20, false},
      {"SHA3-256, then SHA-256", "sha3-256", "sha256", 32, 20, 20, false},
      {"SHA-256 and SHA3-256 interleaved", "sha256", "sha3-256", 32, 20, 20, true},
      {"SHA-512, then BLAKE2b-512", "sha512", "b2sum", 64, 20, 20, false},
      {"BLAKE2b-512, then SHA-512", "b2sum", "sha512", 64, 20, 20, false},
      {"SHA-224, then SHA3-224", "sha224", "sha3-224", 28, 20, 20, false},
      {"SHA3-224 and SHA-224 interleaved", "sha3-224", "sha224", 28, 20, 20, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const int count = c.firsts + c.seconds;
    // Which maker made line i, and which file of each maker's is changed (the last of each).
    auto second = [&c](int i) { return c.interleaved ? i % 2 == 1 : i >= c.firsts; };
    int last_first = -1, last_second = -1;
    for (int i = 0; i < count; ++i) (second(i) ? last_second : last_first) = i;
    std::string list, want;
    for (int i = 0; i < count; ++i) {
      std::string f = "f";  // not "f" + ...: g++ 12 takes that for an overlapping copy
      f += std::to_string(i);
      const std::string bytes = i % 97 == 3 ? PatternBytes(100000 + i) : f + "\n";
      const bool changed = i == last_first || i == last_second;
      WriteFile(dir / f, changed ? "changed" : bytes);
      list += HexDigestOf(Of(second(i) ? c.second : c.first, c.size), bytes) + "  " + f + "\n";
      want += f + (changed ? ": FAILED\n" : ": OK\n");
    }
    WriteFile(dir / "SUMS", list);
    const std::string err = "digestbox-check: WARNING: 2 computed checksums did NOT match\n";
    ExpectCheck({"SUMS"}, dir.path(), want, err, 1);
    // Under an emulator a process forked while the feeder thread runs may hang before it runs
    // the checker; the list from a file is checked there all the same.
    if (ToolIsInstrumented()) continue;
    const RunResult slow = CheckLineByLine(dir.path(), list);
    EXPECT_EQ(slow.out, want);
    EXPECT_EQ(slow.err, err);
    EXPECT_EQ(slow.status, 1);
  }
}

// A FIFO and standard input (a pipe) in a SHA3-256 list, which give their bytes once, are each
// read once, in their turn, and hashed from that read under every candidate of their length:
// OK wherever they stand, whatever was found before them and however fast the list comes, and
// FAILED when their bytes match none. Never opened again, which would wait for a writer or
// read nothing.
TEST(Trial, AFifoOrAPipeIsReadOnceUnderEveryCandidate) {
  TempDir dir;
  const Applet& sha3 = *FindApplet("sha3sum256");
  WriteFile(dir / "a", "a");
  WriteFile(dir / "b", "b");
  ASSERT_EQ(mkfifo((dir / "p").c_str(), 0644), 0);
  const std::string list =
      HexDigestOf(sha3, "a") + "  a\n" + HexDigestOf(sha3, "through the fifo") + "  p\n" +
      HexDigestOf(sha3, "from the pipe") + "  /dev/stdin\n" + HexDigestOf(sha3, "b") + "  b\n";
  WriteFile(dir / "SUMS", list);
  WriteFile(dir / "list.sha3-256", list);
  WriteFile(dir / "FIRST", HexDigestOf(sha3, "through the fifo") + "  p\n" +
                               HexDigestOf(sha3, "a") + "  a\n" +
                               HexDigestOf(sha3, "from the pipe") + "  /dev/stdin\n");
  const char* all_ok = "a: OK\np: OK\n/dev/stdin: OK\nb: OK\n";
  const struct {
    std::vector<std::string> args;
    std::string fifo_bytes;
    std::string out;
    std::string err;
    int status;
  } kCases[] = {
      {{"SUMS"}, "through the fifo", all_ok, "", 0},
      {{"-a", "sha3-256", "SUMS"}, "through the fifo", all_ok, "", 0},
      {{"list.sha3-256"}, "through the fifo", all_ok, "", 0},
      {{"SUMS"},
       "changed",
       "a: OK\np: FAILED\n/dev/stdin: OK\nb: OK\n",
       "digestbox-check: WARNING: 1 computed checksum did NOT match\n",
       1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args.back() + " " + c.fifo_bytes);
    std::thread writer = FifoWriter(dir / "p", c.fifo_bytes);
    ExpectCheck(c.args, dir.path(), c.out, c.err, c.status, "from the pipe");
    writer.join();
  }
  // The FIFO first of all, and the list arriving a line at a time.
  std::thread first = FifoWriter(dir / "p", "through the fifo");
  ExpectCheck({"FIRST"}, dir.path(), "p: OK\na: OK\n/dev/stdin: OK\n", "", 0, "from the pipe");
  first.join();
  if (ToolIsInstrumented()) return;  // see EveryLineOfAMixedListIsJudgedOnItsOwn
  std::thread slow = FifoWriter(dir / "p", "through the fifo");
  const RunResult r = CheckLineByLine(dir.path(), list, "from the pipe");
  slow.join();
  EXPECT_EQ(r.out, all_ok);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A list's file name tells its algorithm as a tag would, in the spellings of every maker and in
// any case: a line of another algorithm of its length is FAILED without a trial (and without
// the note on foreign lists), a line of another length goes by trial, a tagged line by its tag.
// Standard input has no name.
TEST(Trial, AListsNameTellsItsAlgorithm) {
  TempDir dir;
  WriteFile(dir / "f", "f");
  const struct {
    const char* list;
    const char* algorithm;
    std::size_t size;
    const char* other;  // another of the same length
  } kCases[] = {
      {"SHA256SUMS", "sha256", 32, "sha3-256"},   {"sha256sums", "sha256", 32, "sm3"},
      {"f.sha256", "sha256", 32, "sha3-256"},     {"f.SHA256SUM", "sha256", 32, "blake2s"},
      {"MD5SUMS", "md5", 16, "blake2b"},          {"f.md5", "md5", 16, "blake2b"},
      {"SHA1SUMS", "sha1", 20, "blake2b"},        {"SHA512SUMS", "sha512", 64, "b2sum"},
      {"f.sha3-256", "sha3-256", 32, "sha256"},   {"B2SUMS", "b2sum", 64, "sha512"},
      {"f.b2", "b2sum", 64, "sha3-512"},          {"SHA224SUMS", "sha224", 28, "sha3-224"},
      {"dir/f.sha384", "sha384", 48, "sha3-384"}, {"f.sm3", "sm3", 32, "sha256"},
  };
  MakeDir(dir / "dir");
  const std::string md5 = HexDigestOf(Of("md5", 16), "f");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.list);
    const std::string own = HexDigestOf(Of(c.algorithm, c.size), "f");
    const std::string other = HexDigestOf(Of(c.other, c.size), "f");
    WriteFile(dir / c.list, own + "  f\n");
    ExpectCheck({c.list}, dir.path(), "f: OK\n", "", 0);
    WriteFile(dir / c.list, other + "  f\n");
    ExpectCheck({c.list}, dir.path(), "f: FAILED\n",
                "digestbox-check: WARNING: 1 computed checksum did NOT match\n", 1);
    // Untold, from standard input, the trial finds it.
    ExpectCheck({}, dir.path(), "f: OK\n", "", 0, other + "  f\n");
  }
  // In a SHA-256 list: an MD5 line by trial, a tagged SHA3-256 line by its tag.
  WriteFile(dir / "SHA256SUMS", md5 +
                                    "  f\nSHA3-256 (f) = " + HexDigestOf(Of("sha3-256", 32), "f") +
                                    "\n" + HexDigestOf(Of("sha256", 32), "f") + "  f\n");
  ExpectCheck({"SHA256SUMS"}, dir.path(), "f: OK\nf: OK\nf: OK\n", "", 0);
  // Names that only hold an algorithm's name are no list names.
  WriteFile(dir / "sha256", HexDigestOf(Of("sha3-256", 32), "f") + "  f\n");
  ExpectCheck({"sha256"}, dir.path(), "f: OK\n", "", 0);
}

// A list of an algorithm not checked here (digests no checked algorithm makes, of SHA-256's and
// MD5's lengths, as a BLAKE3 or an XXH128 list would hold) is FAILED line by line, as any
// changed file is, and told at the end as perhaps foreign, once per length, naming the
// algorithms tried. A length one of whose lines matched gets no note, nor does a list that -a
// or its name tells.
TEST(Trial, AListOfAnAlgorithmNotCheckedHereIsToldAsSuch) {
  TempDir dir;
  const Applet& sha256 = Of("sha256", 32);
  const Applet& md5 = Of("md5", 16);
  auto foreign = [](const Applet& a, const std::string& bytes) {
    return HexDigestOf(a, "not checked here: " + bytes);
  };
  std::string list;
  for (const char* f : {"a", "b", "c"}) {
    WriteFile(dir / f, f);
    list += foreign(sha256, f) + "  " + f + "\n";
  }
  list += foreign(md5, "a") + "  a\n";
  const char* want = "a: FAILED\nb: FAILED\nc: FAILED\na: FAILED\n";
  WriteFile(dir / "SUMS", list);
  ExpectCheck(
      {"SUMS"}, dir.path(), want,
      "digestbox-check: WARNING: 4 computed checksums did NOT match\n" +
          ForeignNote("SUMS", 32, "MD5, BLAKE2b-128 or SHAKE128") +
          ForeignNote(
              "SUMS", 64,
              "SHA-256, BLAKE3, SHA3-256, SHA-512/256, BLAKE2b-256, BLAKE2s-256, SM3, SHAKE256 or "
              "GOST12-256"),
      1);
  ExpectCheck({"--status", "SUMS"}, dir.path(), "", "", 1);
  // One line of SHA-256's length matches: that length's note goes; MD5's stays.
  WriteFile(dir / "SUMS", list + HexDigestOf(sha256, "a") + "  a\n");
  ExpectCheck({"SUMS"}, dir.path(), std::string(want) + "a: OK\n",
              "digestbox-check: WARNING: 4 computed checksums did NOT match\n" +
                  ForeignNote("SUMS", 32, "MD5, BLAKE2b-128 or SHAKE128"),
              1);
  WriteFile(dir / "SHA256SUMS", list.substr(0, list.rfind('\n', list.size() - 2) + 1));
  ExpectCheck({"SHA256SUMS"}, dir.path(), "a: FAILED\nb: FAILED\nc: FAILED\n",
              "digestbox-check: WARNING: 3 computed checksums did NOT match\n", 1);
  ExpectCheck({"-a", "sha256", "SHA256SUMS"}, dir.path(), "a: FAILED\nb: FAILED\nc: FAILED\n",
              "digestbox-check: WARNING: 3 computed checksums did NOT match\n", 1);
}

}  // namespace
}  // namespace digestbox::testing
