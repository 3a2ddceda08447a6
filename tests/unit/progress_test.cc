#include "digest/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "digest/pieces.h"
#include "run_tool.h"

namespace digestbox {
namespace {

using std::chrono::milliseconds;
using testing::TempDir;
using testing::WriteFile;

// What is waiting in the pipe or terminal `fd` (opened non-blocking).
std::string Drain(int fd) {
  std::string got;
  char buf[256];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  return got;
}

// The line is drawn only from the first second on, over itself, and erased before each print
// (only where one is drawn) and at the end; nothing is drawn after the end.
TEST(StatusLine, DrawnAfterTheFirstSecondAndErasedBeforeEachPrint) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  StatusLine line(fds[1]);
  int made = 0;
  const std::function<std::string()> text = [&made] { return std::to_string(++made) + "/9 files"; };
  auto redraw = [&](int ms) { return [&line, &text, ms] { line.Redraw(milliseconds(ms), text); }; };
  auto print = [&](const std::string& report) {
    return [&line, report, fd = fds[1]] {
      line.Printing(
          [&] { ASSERT_EQ(write(fd, report.data(), report.size()), ssize_t(report.size())); });
    };
  };
  const struct {
    const char* step;
    std::function<void()> run;
    std::string written;
  } kSteps[] = {
      {"redraw at 0", redraw(0), ""},
      {"redraw just before a second", redraw(999), ""},
      {"print before any line", print("a: OK\n"), "a: OK\n"},
      {"redraw at a second", redraw(1000), "\r1/9 files\x1b[K"},
      {"redraw over it", redraw(1250), "\r2/9 files\x1b[K"},
      {"print over the line", print("b: OK\n"), "\r\x1b[Kb: OK\n"},
      {"print with the line erased", print("c: FAILED\n"), "c: FAILED\n"},
      {"redraw later", redraw(1500), "\r3/9 files\x1b[K"},
      {"close", [&line] { line.Close(); }, "\r\x1b[K"},
      {"redraw after the close", redraw(1750), ""},
      {"print after the close", print("closing\n"), "closing\n"},
      {"close again", [&line] { line.Close(); }, ""},
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.step);
    s.run();
    EXPECT_EQ(Drain(fds[0]), s.written);
  }
  EXPECT_EQ(made, 3) << "text made only for the lines drawn";
  close(fds[0]);
  close(fds[1]);
}

// A line wider than the terminal would wrap, and its erase would clear only the last row: it is
// cut one column short of the width.
TEST(StatusLine, CutToTheTerminalsWidth) {
  int master = -1, slave = -1;
  struct winsize size {};
  size.ws_col = 10;
  size.ws_row = 5;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
  StatusLine line(slave);
  line.Redraw(milliseconds(1000), [] { return std::string("0123456789abcdef"); });
  line.Close();
  // Nothing but the line and its erase, each whole.
  std::string got;
  for (int tries = 0; tries < 1000 && got.size() < 1 + 9 + 3 + 4; ++tries) {
    got += Drain(master);
    if (got.size() < 17) std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(got, "\r012345678\x1b[K\r\x1b[K");
  close(slave);
  close(master);
}

// Sizes are those of the regular files lent, looked up by Size or told by Done as entries are
// done, each entry counted once: an entry done after its lookup keeps the size looked up, and
// one done before is not looked up.
TEST(KnownSizes, EachEntryCountedOnceByWhicheverComesFirst) {
  TempDir dir;
  WriteFile(dir / "one", "1");
  WriteFile(dir / "ten", std::string(10, 't'));
  WriteFile(dir / "hundred", std::string(100, 'h'));
  testing::MakeDir(dir / "folder");
  std::vector<ListedPath> files;
  for (const char* name : {"one", "ten", "folder", "missing", "hundred"})
    files.push_back({dir / name, os::EntryKind::kUnknown});
  const auto all = std::chrono::hours(1);
  const struct {
    const char* name;
    std::function<void(KnownSizes&)> run;
    std::uint64_t bytes;
    bool pending;
  } kCases[] = {
      {"nothing lent", [&](KnownSizes& k) { k.Size(all); }, 0, false},
      {"lent, not looked up", [&](KnownSizes& k) { k.Hold(0, files); }, 0, true},
      {"looked up: a folder and a missing name count 0",
       [&](KnownSizes& k) {
         k.Hold(0, files);
         k.Size(all);
       },
       111, false},
      {"the first done before the lookup, the others looked up",
       [&](KnownSizes& k) {
         k.Hold(0, files);
         k.Done(&files[0], 5);
         k.Size(all);
         k.Done(&files[1], 1000);  // looked up before it was done
       },
       115, false},
      {"done before any lookup, up to the folder",
       [&](KnownSizes& k) {
         k.Hold(0, files);
         k.Done(&files[0], 1);
         k.Done(&files[1], 2);
         k.Done(&files[2], 0);
       },
       3, true},
      {"given back before the lookup",
       [&](KnownSizes& k) {
         k.Hold(3, files);
         k.Done(&files[0], 1);
         k.Release(3);
         k.Size(all);
         k.Done(&files[1], 2);  // no longer lent
       },
       1, false},
      {"two owners, one given back",
       [&](KnownSizes& k) {
         k.Hold(0, std::span(files).first(2));
         k.Hold(1, std::span(files).subspan(2));
         k.Release(0);
         k.Size(all);
       },
       100, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    KnownSizes known;
    c.run(known);
    EXPECT_EQ(known.bytes(), c.bytes);
    EXPECT_EQ(known.pending(), c.pending);
  }
}

// Once counted, every piece read for a digest counts as it is read, on any thread: the count
// moves while one long file is read, not only at its end.
TEST(BytesRead, CountedAsEachPieceIsRead) {
  TempDir dir;
  const std::size_t size = 3 * kPieceSize + 5;
  WriteFile(dir / "f", std::string(size, 'x'));
  auto read_all = [&](std::vector<std::uint64_t>* seen) {
    const int fd = open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    FilePieces pieces(fd, st);
    char buf[kPieceSize];
    while (pieces.Next(buf) > 0) {
      if (seen != nullptr) seen->push_back(BytesRead());
    }
    close(fd);
  };
  const std::uint64_t before = BytesRead();
  read_all(nullptr);
  EXPECT_EQ(BytesRead(), before) << "counted before CountBytesRead";
  CountBytesRead();
  std::vector<std::uint64_t> seen;
  read_all(&seen);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{before + kPieceSize, before + 2 * kPieceSize,
                                              before + 3 * kPieceSize, before + size}));
  std::thread other([&] { read_all(nullptr); });
  other.join();
  EXPECT_EQ(BytesRead(), before + 2 * size);
}

}  // namespace
}  // namespace digestbox
