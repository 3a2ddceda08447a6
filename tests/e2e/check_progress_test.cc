// digestbox-check --progress against the built program, on a pseudo-terminal: the line comes
// from the first second on, only on standard error and only when it is a terminal, and is erased
// before each report and at the end, so that every byte printed is what it is without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run_tool.h"
#include "terminal.h"

namespace digestbox::testing {
namespace {

using namespace std::chrono_literals;

// The FIFO at `path` opened for writing once a reader has it open (a minute at most: -1 then).
int OpenFifoForWriting(const std::string& path) {
  for (int i = 0; i < 12000; ++i) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    usleep(5000);
  }
  return -1;
}

void WriteText(int fd, const std::string& text) {
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// What a terminal got, taken apart: the lines drawn ("\r" TEXT "\x1b[K", TEXT not empty), each
// of which must be followed at once by another or by an erase ("\r\x1b[K"), and what is left
// once both are taken out.
struct Transcript {
  std::vector<std::string> drawn;
  std::string rest;
  std::vector<std::string> left_standing;  // what followed a line drawn in place of an erase
};

Transcript TakeApart(const std::string& got) {
  Transcript t;
  bool after_line = false;  // the last thing seen was a line drawn
  for (std::size_t i = 0; i < got.size();) {
    const std::size_t end = got[i] == '\r' ? got.find("\x1b[K", i) : std::string::npos;
    if (end != std::string::npos && got.find('\n', i) > end) {
      const std::string text = got.substr(i + 1, end - i - 1);
      if (!text.empty()) t.drawn.push_back(text);
      after_line = !text.empty();
      i = end + 3;
      continue;
    }
    if (after_line) t.left_standing.push_back(got.substr(i, got.find('\n', i) - i));
    after_line = false;
    t.rest += got[i++];
  }
  if (after_line) t.left_standing.push_back("(the end)");
  return t;
}

// A list fed through a FIFO a line at a time: the first line, then, once the line is drawn,
// the second, and once that is drawn again, the end. Every report thus comes while a line is
// drawn or after one, and the run ends with one drawn. Standard output goes to the terminal too
// or to a file; what it and standard error get, less the line, is byte for byte what a check
// of the same list without --progress prints.
TEST(CheckProgress, OnATerminalFromTheFirstSecondErasedBeforeEachReportAndAtTheEnd) {
  TempDir dir;
  WriteFile(dir / "a", "a");
  WriteFile(dir / "b", "b");
  const std::string a = ReferenceDigest("sha256sum", "a") + "  a\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string second;  // the lines after the first
    const char* second_drawn;
    bool output_on_terminal;
  } kCases[] = {
      {"matches",
       {"--progress"},
       ReferenceDigest("sha256sum", "b") + "  b\n",
       "\r2/2+ files",
       true},
      // A warning, a mismatch, a file that cannot be read and the closing warnings.
      {"failures and warnings",
       {"-w", "--progress"},
       "garbage\n" + ReferenceDigest("sha256sum", "B") + "  b\n" +
           ReferenceDigest("sha256sum", "") + "  missing\n",
       "\r3/3+ files",
       true},
      {"standard output a file",
       {"--progress", "-w"},
       "garbage\n" + ReferenceDigest("sha256sum", "B") + "  b\n",
       "\r2/2+ files",
       false},
  };
  ASSERT_EQ(mkfifo((dir / "LIST").c_str(), 0644), 0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Without --progress, from standard input as the FIFO is, the standard descriptors as below.
    std::vector<std::string> plain_args;
    for (const std::string& arg : c.args) {
      if (arg != "--progress") plain_args.push_back(arg);
    }
    RunOptions plain;
    plain.exe = CheckToolPath();
    plain.cwd = dir.path();
    plain.args = plain_args;
    plain.input = a + c.second;
    if (c.output_on_terminal) plain.in_child = [] { dup2(STDOUT_FILENO, STDERR_FILENO); };
    const RunResult expected = RunTool(plain);
    ASSERT_NE(expected.out + expected.err, "");

    PseudoTerminal terminal;
    std::optional<PseudoTerminal::Clock::time_point> first_drawn;
    std::thread feeder([&] {
      const int list = OpenFifoForWriting(dir / "LIST");
      if (list < 0) return;
      WriteText(list, a);
      first_drawn = terminal.WaitFor("\r1/1+ files, 1 B/1 B+");
      WriteText(list, c.second);
      EXPECT_TRUE(terminal.WaitFor(c.second_drawn)) << "no line drawn after the second part";
      close(list);
    });
    RunOptions o = plain;
    o.input.clear();
    o.input_file = dir / "LIST";
    o.args = c.args;
    o.stdout_file = dir / "OUT";
    o.in_child = terminal.For(c.output_on_terminal ? std::vector<int>{1, 2} : std::vector<int>{2});
    const auto started = PseudoTerminal::Clock::now();
    const RunResult r = RunTool(o);
    feeder.join();
    const Transcript t = TakeApart(terminal.Finish());
    ASSERT_TRUE(first_drawn) << "no line drawn after the first entry";
    EXPECT_GE(*first_drawn - started, 1s) << "drawn within the first second";
    EXPECT_EQ(t.left_standing, std::vector<std::string>{}) << "a line not erased";
    EXPECT_EQ(t.rest, c.output_on_terminal ? expected.out : expected.err);
    EXPECT_EQ(ReadFileBytes(dir / "OUT"), c.output_on_terminal ? "" : expected.out);
    EXPECT_EQ(r.status, expected.status);
    for (const std::string& line : t.drawn) EXPECT_NE(line.find(" files, "), std::string::npos);
  }
}

// Standard error a pipe (here with standard output the terminal): not a byte of the line
// anywhere, in a run past its first second.
TEST(CheckProgress, NothingWhenStandardErrorIsNoTerminal) {
  TempDir dir;
  WriteFile(dir / "a", "a");
  const std::string list = ReferenceDigest("sha256sum", "a") + "  a\n" + "garbage\n" +
                           ReferenceDigest("sha256sum", "b") + "  a\n";
  ASSERT_EQ(mkfifo((dir / "LIST").c_str(), 0644), 0);
  const RunResult expected = Check({"-w"}, dir.path(), list);
  PseudoTerminal terminal;
  std::thread feeder([&] {
    const int fd = OpenFifoForWriting(dir / "LIST");
    if (fd < 0) return;
    WriteText(fd, list.substr(0, list.find('\n') + 1));
    // Long enough for a few redraws, had there been a line.
    std::this_thread::sleep_for(1500ms);
    WriteText(fd, list.substr(list.find('\n') + 1));
    close(fd);
  });
  RunOptions o;
  o.exe = CheckToolPath();
  o.cwd = dir.path();
  o.args = {"--progress", "-w"};
  o.input_file = dir / "LIST";
  o.in_child = terminal.For({1});
  const RunResult r = RunTool(o);
  feeder.join();
  EXPECT_EQ(terminal.Finish(), expected.out);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, expected.err);
  EXPECT_EQ(r.status, expected.status);
}

}  // namespace
}  // namespace digestbox::testing
