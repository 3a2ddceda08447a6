// The reading of a list line by line: from records of a socket, each one read of the reader's
// (so a line can be made to cross reads anywhere), from a stream socket whose peer leaves with a
// byte unread (its bytes, then a read that fails with ECONNRESET), and from a regular file.
#include "check/list_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "os/handles.h"
#include "run_tool.h"

namespace digestbox {
namespace {

using digestbox::testing::TempDir;
using digestbox::testing::WriteFile;

struct Line {
  std::string text;
  bool too_long = false;
  bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Line& l) {
  return out << '"' << l.text << '"' << (l.too_long ? " (too long)" : "");
}

enum class From {
  kReads,      // each piece one read, then the end of the input
  kThenReset,  // the pieces, then a read that fails
  kFile,       // a regular file of the pieces
};

// A descriptor whose reads give `pieces` as `from` says. Nothing is read before the test reads,
// so the pieces must fit the socket's buffer.
os::Fd Source(From from, const std::vector<std::string>& pieces, const TempDir& dir) {
  if (from == From::kFile) {
    std::string all;
    for (const std::string& p : pieces) all += p;
    WriteFile(dir / "list", all);
    return os::Fd(open((dir / "list").c_str(), O_RDONLY | O_CLOEXEC));
  }
  int ends[2];
  if (socketpair(AF_UNIX, from == From::kReads ? SOCK_SEQPACKET : SOCK_STREAM, 0, ends) != 0)
    return os::Fd();
  os::Fd ours(ends[0]), theirs(ends[1]);
  for (const std::string& p : pieces) {
    EXPECT_FALSE(p.empty()) << "an empty record reads as the end";
    EXPECT_EQ(write(theirs.get(), p.data(), p.size()), static_cast<ssize_t>(p.size()));
  }
  // A stream socket closed with bytes it never read resets its peer, once its bytes are read.
  if (from == From::kThenReset) {
    EXPECT_EQ(write(ours.get(), "x", 1), 1);
  }
  return ours;
}

TEST(ListReader, LinesAsTheyCrossReadsTheirEndAndWhatIsTooLong) {
  const std::string wide(70000, 'w');  // past the reader's own buffer of 64 KiB
  const struct {
    const char* what;
    From from;
    std::size_t max_line;
    std::vector<std::string> pieces;
    std::vector<Line> lines;
    int error;
  } kCases[] = {
      // clang-format off
      {"lines in one read", From::kReads, 8, {"a\nbb\n\nccc\n"}, {{"a"}, {"bb"}, {""}, {"ccc"}}, 0},
      {"nothing", From::kReads, 8, {}, {}, 0},
      {"a line feed alone", From::kReads, 8, {"\n"}, {{""}}, 0},
      {"the last line without a line feed", From::kReads, 8, {"a\nlast"}, {{"a"}, {"last"}}, 0},
      {"lines across reads", From::kReads, 8, {"ab", "c\nd", "e", "\n", "f"},
       {{"abc"}, {"de"}, {"f"}}, 0},
      {"a line feed in a read of its own", From::kReads, 8, {"abc", "\n", "\n"},
       {{"abc"}, {""}}, 0},
      {"as long as kept whole", From::kReads, 4, {"1234\n", "12", "34"}, {{"1234"}, {"1234"}}, 0},
      {"one byte too long, in one read", From::kReads, 4, {"12345\nok\n"},
       {{"1", true}, {"ok"}}, 0},
      {"too long only once its third read is added", From::kReads, 4, {"12", "34", "5678\nok"},
       {{"1", true}, {"ok"}}, 0},
      {"too long in its first read, its end in later ones", From::kReads, 4,
       {"123456", "78", "9\nok\n"}, {{"1", true}, {"ok"}}, 0},
      {"too long, the last line, without a line feed", From::kReads, 4, {"ok\n", "123", "45"},
       {{"ok"}, {"1", true}}, 0},
      {"a read fails after whole lines", From::kThenReset, 8, {"a\nb\n"}, {{"a"}, {"b"}},
       ECONNRESET},
      {"a line cut short by a failed read is not handed out", From::kThenReset, 8, {"a\nhal"},
       {{"a"}}, ECONNRESET},
      {"a too long line cut short by a failed read", From::kThenReset, 4, {"a\n123456"},
       {{"a"}}, ECONNRESET},
      {"the first read fails", From::kThenReset, 8, {}, {}, ECONNRESET},
      {"a file: a line across the reader's buffer kept whole", From::kFile, 100000,
       {wide, "\nb\n", wide}, {{wide}, {"b"}, {wide}}, 0},
      {"a file: too long", From::kFile, 4, {"123456789\nok\n"}, {{"1", true}, {"ok"}}, 0},
      // clang-format on
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const os::Fd fd = Source(c.from, c.pieces, dir);
    ASSERT_TRUE(fd.valid());
    ListReader reader(fd.get(), c.max_line);
    std::vector<Line> lines;
    Line line;
    while (lines.size() <= c.lines.size() && reader.Next(&line.text, &line.too_long))
      lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(reader.error(), c.error);
    // At the end it stays there.
    EXPECT_FALSE(reader.Next(&line.text, &line.too_long));
    EXPECT_EQ(reader.error(), c.error);
  }
}

TEST(ListReader, LineWaitingOnlyWhenNextWouldNotWait) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const os::Fd ours(ends[0]);
  os::Fd theirs(ends[1]);
  ListReader reader(ours.get(), 8);
  std::string line;
  bool too_long;
  EXPECT_FALSE(reader.LineWaiting()) << "an empty pipe";
  ASSERT_EQ(write(theirs.get(), "a\nb", 3), 3);
  EXPECT_TRUE(reader.LineWaiting()) << "bytes to read";
  ASSERT_TRUE(reader.Next(&line, &too_long));
  EXPECT_EQ(line, "a");
  EXPECT_FALSE(reader.LineWaiting()) << "part of a line held, nothing to read";
  ASSERT_EQ(write(theirs.get(), "\nc\n", 3), 3);
  EXPECT_TRUE(reader.LineWaiting()) << "the rest of the line to read";
  ASSERT_TRUE(reader.Next(&line, &too_long));
  EXPECT_EQ(line, "b");
  EXPECT_TRUE(reader.LineWaiting()) << "a whole line held";
  ASSERT_TRUE(reader.Next(&line, &too_long));
  EXPECT_EQ(line, "c");
  EXPECT_FALSE(reader.LineWaiting()) << "nothing held, nothing to read";
  theirs = os::Fd();
  EXPECT_TRUE(reader.LineWaiting()) << "the end to read";
  EXPECT_FALSE(reader.Next(&line, &too_long));

  TempDir dir;
  WriteFile(dir / "list", "");
  const os::Fd file(open((dir / "list").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(ListReader(file.get(), 8).LineWaiting()) << "a regular file";
}

}  // namespace
}  // namespace digestbox
