// A long list is digested two files at a time, yet its output must be that of a run that opens
// each entry only after every earlier line is out: nothing another process can see may reveal
// the early runs, and want of descriptors, memory or stack must not cost a line or abort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "run_tool.h"

namespace digestbox::testing {
namespace {

// Names "<prefix>01" … with the given contents: the lines they give, in list order.
std::string SmallFiles(const TempDir& dir, char prefix, int count,
                       const std::string& applet = "sha256sum") {
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "%c%02d", prefix, i);
    const std::string bytes = std::string("content of ") + name + "\n";
    WriteFile(dir / name, bytes);
    lines += ExpectedLine(applet, bytes, name);
  }
  return lines;
}

// Opens FIFO `path` for writing as soon as a reader has it open; -1 when none comes within
// `seconds`, so that a test fails instead of hanging.
int OpenFifoWriter(const std::string& path, int seconds) {
  for (int i = 0; i < seconds * 200; ++i) {
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    if (errno != ENXIO) return -1;
    usleep(5000);
  }
  return -1;
}

void WriteToFifo(const std::string& path, const std::string& bytes) {
  int fd = OpenFifoWriter(path, 60);
  ASSERT_GE(fd, 0) << "nobody opened " << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// Both steps in the child, in order.
std::function<void()> Both(std::function<void()> first, std::function<void()> second) {
  return [first, second] {
    first();
    second();
  };
}

// Ends the tool by SIGALRM if it runs longer than `seconds`.
std::function<void()> TimeLimit(unsigned seconds) {
  return [seconds] { alarm(seconds); };
}

TEST(InTurn, OutputFileInsideItsOwnPattern) {
  // "*" names the file that standard output writes to. Its line, in a run that opens it in its
  // turn, is the digest of the lines printed before it: the same in every run.
  TempDir dir;
  std::string expected = SmallFiles(dir, 'f', 20);
  WriteFile(dir / "sums.txt", "");
  expected += ExpectedLine("sha256sum", expected, "sums.txt");
  WriteFile(dir / "t1", "after");
  expected += ExpectedLine("sha256sum", "after", "t1");
  for (int run = 0; run < 50; ++run) {
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"sha256sum", "*"};
    o.stdout_file = dir / "sums.txt";
    SCOPED_TRACE("run " + std::to_string(run));
    ExpectRun(o, "");  // the lines go to sums.txt
    ASSERT_EQ(ReadFileBytes(dir / "sums.txt"), expected);
  }
}

// Runs the tool with its standard output read, as it comes, by `watch`, which is called with
// everything read so far each time more arrives; returns the result with `out` set to it all.
RunResult RunWatched(RunOptions o, const std::function<void(const std::string&)>& watch) {
  TempDir out_dir;
  const std::string out_fifo = out_dir / "out";
  if (mkfifo(out_fifo.c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
  std::string seen;
  std::thread reader([&] {
    int fd = open(out_fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
      seen.append(buf, static_cast<std::size_t>(n));
      watch(seen);
    }
    close(fd);
  });
  o.stdout_file = out_fifo;
  RunResult r = RunTool(o);
  reader.join();
  r.out = seen;
  return r;
}

TEST(InTurn, FifoUnderTwoNames) {
  // The writer sends "one" to the first reader of the FIFO and, once the line of f15 is out,
  // "two" to the next: the first name in the list gets "one", the second "two".
  TempDir dir;
  const std::string middle = SmallFiles(dir, 'f', 15);
  ASSERT_EQ(mkfifo((dir / "p").c_str(), 0644), 0);
  std::thread first([&] { WriteToFifo(dir / "p", "one\n"); });
  bool second_sent = false;
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"sha256sum", "./p", "f*", "p"};
  o.in_child = TimeLimit(120);
  RunResult r = RunWatched(o, [&](const std::string& seen) {
    if (!second_sent && seen.find("  f15\n") != std::string::npos) {
      second_sent = true;
      WriteToFifo(dir / "p", "two\n");
    }
  });
  first.join();
  EXPECT_EQ(r.out, ExpectedLine("sha256sum", "one\n", "./p") + middle +
                       ExpectedLine("sha256sum", "two\n", "p"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(InTurn, FifoAsAGate) {
  // The writer rewrites z and only then opens the gate, first in the list: z, last, must be read
  // with its new content.
  TempDir dir;
  const std::string middle = SmallFiles(dir, 'f', 15);
  ASSERT_EQ(mkfifo((dir / "0gate").c_str(), 0644), 0);
  WriteFile(dir / "z", "old");
  std::thread writer([&] {
    usleep(300000);  // time enough for an early run to read z
    WriteFile(dir / "z", "new");
    WriteToFifo(dir / "0gate", "g");
  });
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"sha256sum", "*"};
  o.in_child = TimeLimit(120);
  ExpectRun(
      o, ExpectedLine("sha256sum", "g", "0gate") + middle + ExpectedLine("sha256sum", "new", "z"));
  writer.join();
}

TEST(InTurn, LateEntryBeforeABarrierDoesNotReleaseIt) {
  // "out" (standard output's file) must wait for its turn, and sits just before the FIFO p. The
  // writer appends to q only once p is open for reading, and then feeds p: q, after p, must
  // show the appended line in every run. Doing "out" in its turn must not let the entries past
  // p start before p is done.
  TempDir dir;
  std::string lines = SmallFiles(dir, 'a', 14);
  ASSERT_EQ(mkfifo((dir / "p").c_str(), 0644), 0);
  for (int run = 0; run < 30; ++run) {
    WriteFile(dir / "q", "old\n");
    WriteFile(dir / "r", "r\n");
    WriteFile(dir / "s", "s\n");
    std::thread writer([&] {
      const int fd = OpenFifoWriter(dir / "p", 60);
      ASSERT_GE(fd, 0) << "nobody opened p";
      const int q = open((dir / "q").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ASSERT_EQ(write(q, "new\n", 4), 4);
      close(q);
      ASSERT_EQ(write(fd, "fifo data\n", 10), 10);
      close(fd);
    });
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"sha256sum", "a*", "out", "p", "q", "r", "s"};
    o.stdout_file = dir / "out";
    o.in_child = TimeLimit(120);
    SCOPED_TRACE("run " + std::to_string(run));
    ExpectRun(o, "");  // the lines go to out
    writer.join();
    const std::string expected = lines + ExpectedLine("sha256sum", lines, "out") +
                                 ExpectedLine("sha256sum", "fifo data\n", "p") +
                                 ExpectedLine("sha256sum", "old\nnew\n", "q") +
                                 ExpectedLine("sha256sum", "r\n", "r") +
                                 ExpectedLine("sha256sum", "s\n", "s");
    ASSERT_EQ(ReadFileBytes(dir / "out"), expected);
  }
}

TEST(InTurn, ListedFileThatBecomesAFifo) {
  // z is a regular file when the list is made, and a FIFO with a writer waiting in open by the
  // time it is opened early: the writer replaces it before it opens the gate, a FIFO
  // first in the list, and the long b00 keeps z's turn far off. The writer must not be cut off
  // by that open: z's line is that of everything it sends.
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "0gate").c_str(), 0644), 0);
  std::string expected = ExpectedLine("sha3sum512", "g", "0gate");
  const std::size_t size = ToolIsInstrumented() ? (32u << 20) : (256u << 20);
  for (const auto& [name, bytes] : {std::pair{"b00", size}, std::pair{"b01", size / 8}}) {
    const int fd = open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
    close(fd);
    expected += ExpectedLine("sha3sum512", std::string(bytes, '\0'), name);
  }
  expected += SmallFiles(dir, 'f', 14, "sha3sum512");
  expected += ExpectedLine("sha3sum512", "hello\nworld\n", "z");
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    unlink((dir / "z").c_str());
    WriteFile(dir / "z", "regular\n");
    std::atomic<bool> writer_done{false};
    std::thread writer([&] {
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // a cut-off writer sees EPIPE
      // The tool waits on the gate, its list made: z becomes a FIFO, then the gate opens.
      const int gate = OpenFifoWriter(dir / "0gate", 60);
      unlink((dir / "z").c_str());
      const bool made = mkfifo((dir / "z").c_str(), 0644) == 0;
      if (gate >= 0) {
        EXPECT_EQ(write(gate, "g", 1), 1);
        close(gate);
      }
      if (made) {
        const int fd = open((dir / "z").c_str(), O_WRONLY | O_CLOEXEC);  // waits, as a shell does
        // Like a shell's printf, the writer gives up once its reader is gone.
        if (fd >= 0 && write(fd, "hello\n", 6) == 6) {
          usleep(300000);
          EXPECT_EQ(write(fd, "world\n", 6), 6);
        }
        if (fd >= 0) close(fd);
      }
      writer_done = true;
    });
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"sha3sum512", "*"};
    o.in_child = TimeLimit(20);
    // A signal here is the tool hung waiting for a writer that was cut off.
    ExpectRun(o, expected);
    // A writer still waiting in open (the tool ended first) is let go.
    while (!writer_done) {
      const int release = open((dir / "z").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      usleep(10000);
      if (release >= 0) close(release);
    }
    writer.join();
  }
}

TEST(InTurn, EntriesPastAGateWaitForIt) {
  // Each zNN is a regular file when the list is made and a FIFO by the time it is read (0gate
  // holds the tool until the change is made). zNN's writer, once a reader has the FIFO open,
  // appends to zNNq, the entry after it, and only then writes to the FIFO: read one at a time,
  // every zNNq shows the append. No worker may start zNNq before the FIFO zNN is done, even
  // while another worker has just opened zNN and not yet found it to be a FIFO.
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "0gate").c_str(), 0644), 0);
  std::vector<std::string> names;
  std::string expected = ExpectedLine("sha256sum", "g", "0gate");
  for (int k = 0; k < 40; ++k) {
    char name[8];
    std::snprintf(name, sizeof name, "z%02d", k);
    names.push_back(name);
    expected += ExpectedLine("sha256sum", "fifo\n", names.back()) +
                ExpectedLine("sha256sum", "old\nnew\n", names.back() + "q");
  }
  // A worker starts zNNq in that moment in about half the runs of a tool without the guard.
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    for (const std::string& name : names) {
      unlink((dir / name).c_str());
      WriteFile(dir / name, "regular\n");
      WriteFile(dir / name + "q", "old\n");
    }
    std::vector<std::thread> writers;
    std::thread changer([&] {
      const int gate = OpenFifoWriter(dir / "0gate", 60);  // the list is made by now
      for (const std::string& name : names) {
        unlink((dir / name).c_str());
        EXPECT_EQ(mkfifo((dir / name).c_str(), 0644), 0);
        writers.emplace_back([path = dir / name] {
          const int fd = OpenFifoWriter(path, 60);
          ASSERT_GE(fd, 0) << "nobody opened " << path;
          const int q = open((path + "q").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          EXPECT_EQ(write(q, "new\n", 4), 4);
          close(q);
          EXPECT_EQ(write(fd, "fifo\n", 5), 5);
          close(fd);
        });
      }
      if (gate >= 0) {
        EXPECT_EQ(write(gate, "g", 1), 1);
        close(gate);
      }
    });
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"sha256sum", "*"};
    o.in_child = TimeLimit(120);
    const RunResult r = RunTool(o);
    changer.join();
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.out.size(), expected.size()) << r.out;
    for (std::size_t at = 0; at < expected.size(); at = expected.find('\n', at) + 1) {
      const std::size_t end = expected.find('\n', at) + 1;
      EXPECT_EQ(r.out.substr(at, end - at), expected.substr(at, end - at));
    }
  }
}

TEST(InTurn, ReaderThatOpensTheNextFifoOnlyAfterALine) {
  // The reader of the tool's output feeds q_fifo only once it has the line of p_big, the entry
  // before it: the tool must print that line before it waits on q_fifo.
  TempDir dir;
  std::string expected = SmallFiles(dir, 'a', 15);
  const std::string big = PatternBytes(48u << 20);
  WriteFile(dir / "p_big", big);
  expected += ExpectedLine("sha256sum", big, "p_big");
  ASSERT_EQ(mkfifo((dir / "q_fifo").c_str(), 0644), 0);
  expected += ExpectedLine("sha256sum", "q", "q_fifo");
  bool fed = false;
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"sha256sum", "*"};
  o.in_child = TimeLimit(120);
  RunResult r = RunWatched(o, [&](const std::string& seen) {
    if (!fed && seen.find("  p_big\n") != std::string::npos) {
      fed = true;
      WriteToFifo(dir / "q_fifo", "q");
    }
  });
  EXPECT_EQ(r.signal, 0) << "the tool waited on q_fifo with the line of p_big unprinted";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Limits, NoDescriptorFreeAtStart) {
  if (ToolIsInstrumented())
    GTEST_SKIP() << "the wrapper around the tool needs descriptors of its own";
  // Every descriptor the limit allows is taken before the tool starts. Standard input is still
  // digested; a named file cannot be opened, so it gives no line, as in any run without a
  // descriptor to spare. Nothing is said on standard error, and nothing aborts.
  TempDir dir;
  WriteFile(dir / "f", "abc");
  struct Case {
    int limit;
    int inherited;  // descriptors open beyond the standard three
  };
  for (const Case& c : {Case{3, 0}, Case{16, 13}}) {
    auto take = [c] {
      for (int i = 0; i < c.inherited; ++i) {
        if (open("/dev/null", O_RDONLY) < 0) _exit(126);
      }
    };
    RunOptions start;
    start.in_child = Both(take, LimitInChild(RLIMIT_NOFILE, static_cast<rlim_t>(c.limit)));
    if (RunTool(start).status != 0) {
      GTEST_SKIP() << "a dynamically linked tool cannot start: its loader needs a descriptor";
    }
    for (const std::string applet : {"sha256sum", "sha3sum512", "md5sum"}) {
      SCOPED_TRACE(applet + " under --nofile=" + std::to_string(c.limit));
      RunOptions o;
      o.cwd = dir.path();
      o.args = {applet};
      o.input = "abc\n";
      o.in_child = Both(take, LimitInChild(RLIMIT_NOFILE, static_cast<rlim_t>(c.limit)));
      ExpectRun(o, ReferenceDigest(applet, "abc") + "\n");
      o.args = {applet, "f"};
      ExpectRun(o, "");
    }
  }
}

TEST(Limits, AddressSpaceSweepOverALongList) {
  if (ToolIsInstrumented()) GTEST_SKIP() << "the wrapper around the tool needs more address space";
  // Under every limit the tool either gives a line or passes a file over, in order, and never
  // aborts; with room enough it gives every line.
  TempDir dir;
  std::vector<std::string> lines;
  for (int i = 1; i <= 20; ++i) {
    const std::string name = std::to_string(100 + i).insert(0, 1, 'f');
    std::string bytes = PatternBytes(2000000);
    bytes[7] = static_cast<char>(i);
    WriteFile(dir / name, bytes);
    lines.push_back(ExpectedLine("sha256sum", bytes, name));
  }
  std::string all;
  for (const std::string& line : lines) all += line;
  // The least limit under which the program starts at all (its code alone takes a few MiB).
  rlim_t least = 1u << 20;
  for (; least < (64u << 20); least += 256u << 10) {
    RunOptions o;
    o.in_child = LimitInChild(RLIMIT_AS, least);
    if (RunTool(o).status == 0) break;
  }
  int full_runs = 0;
  for (rlim_t limit = least; limit <= least + (32u << 20); limit += 256u << 10) {
    SCOPED_TRACE("RLIMIT_AS " + std::to_string(limit));
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"sha256sum", "f*"};
    o.in_child = LimitInChild(RLIMIT_AS, limit);
    RunResult r = RunTool(o);
    ASSERT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Each line printed is the right one, in list order.
    std::size_t at = 0, next = 0;
    while (at < r.out.size()) {
      const std::size_t end = r.out.find('\n', at);
      ASSERT_NE(end, std::string::npos) << "a cut line";
      const std::string line = r.out.substr(at, end + 1 - at);
      while (next < lines.size() && lines[next] != line) ++next;
      ASSERT_LT(next, lines.size()) << "a wrong or misplaced line: " << line;
      ++next;
      at = end + 1;
    }
    if (r.out == all) {
      EXPECT_EQ(r.status, 0);
      ++full_runs;
    } else {
      EXPECT_EQ(r.status, 1) << "lines were lost and the status says nothing";
    }
  }
  EXPECT_GT(full_runs, 0);
}

TEST(Limits, SmallStackOnEveryRoad) {
  if (ToolIsInstrumented()) GTEST_SKIP() << "sanitizers and emulators need stacks of their own";
  TempDir dir;
  const std::string list = SmallFiles(dir, 'f', 20);
  const std::string big = PatternBytes((3u << 20) + 5);
  WriteFile(dir / "big", big);
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"sha256sum"}, ReferenceDigest("sha256sum", "standard input") + "\n"},
      {{"sha256sum", "f01"}, ExpectedLine("sha256sum", "content of f01\n", "f01")},
      {{"sha256sum", "f*"}, list},
      {{"sha256sum", "big"}, ExpectedLine("sha256sum", big, "big")},
      {{"md5sum", "big"}, ExpectedLine("md5sum", big, "big")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunOptions o;
    o.cwd = dir.path();
    o.args = c.args;
    o.input = "  standard input\n";
    o.in_child = LimitInChild(RLIMIT_STACK, 32u << 10);
    ExpectRun(o, c.expected);
  }
}

}  // namespace
}  // namespace digestbox::testing
