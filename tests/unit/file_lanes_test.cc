// A worker's files in flight, through FileLanes' own face: every applet, in lanes (the portable
// kernel where no faster one runs here) and through a hasher of its own. Faults come from real
// descriptors: a stream socket whose peer leaves with a byte unread fails a read after its bytes
// (ECONNRESET), and a file is cut short or grown between rounds. Memory runs out in a lane
// hasher that fails a Finish.
#include "digest/file_lanes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hash/applets.h"
#include "hash/hasher.h"
#include "hash/lanes.h"
#include "os/handles.h"
#include "run_tool.h"

namespace digestbox {
namespace {

using digestbox::testing::PatternBytes;
using digestbox::testing::TempDir;
using digestbox::testing::WriteFile;

// `size` bytes of the pattern from `from` on, so that files of one size differ.
std::string Bytes(std::size_t size, std::size_t from) {
  return PatternBytes(from + size).substr(from);
}

FileLanes NewFileLanes(const Applet& applet, bool in_lanes) {
  if (in_lanes) return FileLanes(LaneHasher::New(applet, LaneUse::kAlways), std::nullopt);
  return FileLanes(nullptr, NewHasher(applet));
}

std::string Mode(bool in_lanes) { return in_lanes ? "in lanes" : "through a hasher of its own"; }

// Opens `path` and gives it to `lanes` for `entry`.
void TakeFile(FileLanes& lanes, std::size_t entry, const std::string& path) {
  os::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid()) << path;
  struct stat st;
  ASSERT_EQ(fstat(fd.get(), &st), 0);
  lanes.Take(entry, std::move(fd), st);
}

// Checks that `e` is the whole file `bytes`, read, with its digest.
void ExpectWhole(const Applet& applet, const FileLanes::Ended& e, const std::string& bytes) {
  EXPECT_FALSE(e.no_memory);
  EXPECT_TRUE(e.result.read);
  EXPECT_TRUE(e.result.regular);
  EXPECT_EQ(e.result.error, 0);
  EXPECT_EQ(e.result.bytes, bytes.size());
  EXPECT_EQ(HexText(e.result.digest), StrHash(applet.name, bytes));
}

TEST(FileLanes, LanesEndAndTakeTheNextFilesEachWithItsOwnDigest) {
  // Sizes about the pieces of one stream (kPieceSize) and of lanes (kLanePiece), empty, and of
  // many pieces; twice over, more files than the widest lanes hold, so that lanes refill while
  // others are in the middle of a file. Each call goes on for 1, 3 or many rounds.
  // clang-format off
  const std::size_t kSizes[] = {
      0, 1, kPieceSize - 1, kPieceSize, kPieceSize + 1, kLanePiece - 1, kLanePiece, kLanePiece + 1,
      3 * kPieceSize, 3 * kLanePiece + 7, 100000, 16 * kLanePiece + 1};
  // clang-format on
  TempDir dir;
  std::vector<std::string> files;
  for (int twice = 0; twice < 2; ++twice) {
    for (const std::size_t size : kSizes) {
      files.push_back(Bytes(size, files.size()));
      WriteFile(dir / std::to_string(files.size() - 1), files.back());
    }
  }
  const std::size_t kRounds[] = {1, 3, 1000};
  for (const Applet& applet : kApplets) {
    for (const bool in_lanes : {true, false}) {
      SCOPED_TRACE(std::string(applet.name) + " " + Mode(in_lanes));
      FileLanes lanes = NewFileLanes(applet, in_lanes);
      ASSERT_GE(lanes.size(), 1u);
      EXPECT_EQ(lanes.held(), 0u);
      std::map<std::size_t, int> ended;  // by entry: how many times
      std::size_t next = 0;
      for (std::size_t call = 0; ended.size() < files.size() && call < 100000; ++call) {
        while (lanes.held() < lanes.size() && next < files.size()) {
          TakeFile(lanes, 500 + next, dir / std::to_string(next));
          ++next;
        }
        const std::size_t held = lanes.held();
        FileLanes::Ended done[kMostLanesOfAll];
        const std::size_t count = lanes.Advance(kRounds[call % std::size(kRounds)], done);
        ASSERT_LE(count, held);
        EXPECT_EQ(lanes.held(), held - count);
        for (std::size_t k = 0; k < count; ++k) {
          const std::size_t i = done[k].entry - 500;
          ASSERT_LT(i, next) << "entry " << done[k].entry;
          SCOPED_TRACE("file " + std::to_string(i) + " of " + std::to_string(files[i].size()));
          ++ended[i];
          ExpectWhole(applet, done[k], files[i]);
        }
      }
      EXPECT_EQ(ended.size(), files.size());
      for (const auto& [i, times] : ended) EXPECT_EQ(times, 1) << "file " << i;
      EXPECT_EQ(lanes.held(), 0u);
    }
  }
}

TEST(FileLanes, GoesOnForTheRoundsAskedUntilAFileEnds) {
  // A round reads a piece of each file (kLanePiece bytes in lanes, kPieceSize through a hasher
  // of its own), and a file ends in the round that reads its last byte: one of three pieces less
  // a byte in the third. Beside it, a file of one byte ends in the first round, and a call for
  // many rounds stops after it.
  TempDir dir;
  const Applet& applet = *FindApplet("sha256sum");
  for (const bool in_lanes : {true, false}) {
    SCOPED_TRACE(Mode(in_lanes));
    const std::string small = Bytes(1, 0);
    const std::string large = Bytes(3 * (in_lanes ? kLanePiece : kPieceSize) - 1, 7);
    WriteFile(dir / "small", small);
    WriteFile(dir / "large", large);
    FileLanes lanes = NewFileLanes(applet, in_lanes);
    FileLanes::Ended done[kMostLanesOfAll];
    if (in_lanes) {
      ASSERT_GE(lanes.size(), 2u);
      TakeFile(lanes, 1, dir / "small");
      TakeFile(lanes, 2, dir / "large");
      ASSERT_EQ(lanes.Advance(1000, done), 1u);
      EXPECT_EQ(done[0].entry, 1u);
      ExpectWhole(applet, done[0], small);
      EXPECT_EQ(lanes.held(), 1u);
      ASSERT_EQ(lanes.Advance(1, done), 0u);
    } else {
      EXPECT_EQ(lanes.size(), 1u);
      TakeFile(lanes, 2, dir / "large");
      ASSERT_EQ(lanes.Advance(2, done), 0u);
    }
    EXPECT_EQ(lanes.held(), 1u);
    ASSERT_EQ(lanes.Advance(1, done), 1u);
    EXPECT_EQ(done[0].entry, 2u);
    ExpectWhole(applet, done[0], large);
    EXPECT_EQ(lanes.held(), 0u);
  }
}

// What the faulty file of a case does under its reader.
enum class Fault {
  kReadFails,  // its bytes, then a read that fails (ECONNRESET)
  kCutShort,   // a file cut short to `bytes` after the first round
  kGrown,      // a file grown to `bytes` after the first round
};

TEST(FileLanes, AFileThatFailsOrChangesMidwayLeavesTheOthersWhole) {
  // The faulty file between two whole ones; after the three, another file in the lane it
  // freed (through a hasher of its own: the same hasher, which must not keep the failed file's
  // bytes).
  const struct {
    const char* what;
    Fault fault;
    std::size_t before;  // bytes the file holds when taken
    std::size_t bytes;   // bytes its reads give in all
  } kCases[] = {
      {"a read fails at once", Fault::kReadFails, 0, 0},
      {"a read fails after three lanes' pieces and some", Fault::kReadFails, 0,
       3 * kLanePiece + 100},
      {"cut short after the first round", Fault::kCutShort, 200000, 50000},
      {"grown after the first round", Fault::kGrown, 50000, 120000},
  };
  TempDir dir;
  const std::string first = Bytes(90000, 1), third = Bytes(150001, 3), after = Bytes(40000, 4);
  WriteFile(dir / "first", first);
  WriteFile(dir / "third", third);
  WriteFile(dir / "after", after);
  for (const auto& c : kCases) {
    const std::string faulty = Bytes(c.bytes, 2);
    for (const Applet& applet : kApplets) {
      for (const bool in_lanes : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::string(applet.name) + " " + Mode(in_lanes));
        FileLanes lanes = NewFileLanes(applet, in_lanes);
        const bool side_by_side = lanes.size() >= 3;
        std::map<std::size_t, std::string> whole;  // by entry
        if (side_by_side) {
          TakeFile(lanes, 1, dir / "first");
          whole[1] = first;
        }
        const std::string path = dir / "faulty";
        if (c.fault == Fault::kReadFails) {
          int ends[2];
          ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
          os::Fd ours(ends[0]), theirs(ends[1]);
          ASSERT_EQ(write(theirs.get(), faulty.data(), faulty.size()),
                    static_cast<ssize_t>(faulty.size()));
          ASSERT_EQ(write(ours.get(), "x", 1), 1);  // left unread: the close resets
          theirs = os::Fd();
          struct stat st {};
          st.st_mode = S_IFREG | 0644;  // as a regular file of a MiB looked up before
          st.st_size = off_t{1} << 20;
          lanes.Take(2, std::move(ours), st);
        } else {
          WriteFile(path, Bytes(c.before, 2));
          TakeFile(lanes, 2, path);
          if (c.fault == Fault::kGrown) whole[2] = faulty;
        }
        if (side_by_side) {
          TakeFile(lanes, 3, dir / "third");
          whole[3] = third;
        }
        FileLanes::Ended done[kMostLanesOfAll];
        std::vector<FileLanes::Ended> ended;
        for (std::size_t n = lanes.Advance(1, done), k = 0; k < n; ++k) ended.push_back(done[k]);
        if (c.fault == Fault::kCutShort) {
          ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.bytes)), 0);
          whole[2] = faulty;
        } else if (c.fault == Fault::kGrown) {
          WriteFile(path, faulty);  // the same bytes, and more after them
        }
        for (int call = 0; lanes.held() > 0 && call < 1000; ++call) {
          for (std::size_t n = lanes.Advance(1000, done), k = 0; k < n; ++k)
            ended.push_back(done[k]);
        }
        ASSERT_EQ(lanes.held(), 0u);
        ASSERT_EQ(ended.size(), side_by_side ? 3u : 1u);
        for (const FileLanes::Ended& e : ended) {
          SCOPED_TRACE("entry " + std::to_string(e.entry));
          if (e.entry == 2 && c.fault == Fault::kReadFails) {
            EXPECT_FALSE(e.no_memory);
            EXPECT_FALSE(e.result.read);
            EXPECT_EQ(e.result.error, ECONNRESET);
          } else {
            ASSERT_EQ(whole.count(e.entry), 1u);
            ExpectWhole(applet, e, whole[e.entry]);
          }
        }
        TakeFile(lanes, 4, dir / "after");
        ASSERT_EQ(lanes.Advance(1000, done), 1u);
        EXPECT_EQ(done[0].entry, 4u);
        ExpectWhole(applet, done[0], after);
      }
    }
  }
}

// A lane hasher whose Finish runs out of memory the `fail_at`th time it is called (from 1), and
// is the real one otherwise.
class FinishOutOfMemory : public LaneHasher {
 public:
  FinishOutOfMemory(std::unique_ptr<LaneHasher> real, int fail_at)
      : real_(std::move(real)), fail_at_(fail_at) {}
  std::size_t lanes() const noexcept override { return real_->lanes(); }
  std::size_t most_write() const noexcept override { return real_->most_write(); }
  void Start(std::size_t lane) noexcept override { real_->Start(lane); }
  void Write(std::size_t lane, const void* data, std::size_t size) noexcept override {
    real_->Write(lane, data, size);
  }
  void Flush() noexcept override { real_->Flush(); }
  std::string Finish(std::size_t lane) override {
    if (--fail_at_ == 0) throw std::bad_alloc();
    return real_->Finish(lane);
  }

 private:
  std::unique_ptr<LaneHasher> real_;
  int fail_at_;
};

TEST(FileLanes, AFileWhoseDigestFindsNoMemoryEndsSoAndFreesItsLane) {
  // Files of one size end in the same round: one of them finds no memory for its digest, the
  // others are whole; then every lane takes a file again, that one's too.
  TempDir dir;
  for (const Applet& applet : kApplets) {
    SCOPED_TRACE(applet.name);
    FileLanes lanes(
        std::make_unique<FinishOutOfMemory>(LaneHasher::New(applet, LaneUse::kAlways), 2),
        std::nullopt);
    ASSERT_GE(lanes.size(), 2u);
    std::vector<std::string> files;
    for (std::size_t k = 0; k < 2 * lanes.size(); ++k) {
      files.push_back(Bytes(30000, k));
      WriteFile(dir / std::to_string(k), files.back());
    }
    FileLanes::Ended done[kMostLanesOfAll];
    for (std::size_t from : {std::size_t{0}, lanes.size()}) {
      for (std::size_t k = from; k < from + lanes.size(); ++k)
        TakeFile(lanes, k, dir / std::to_string(k));
      const std::size_t count = lanes.Advance(1000, done);
      ASSERT_EQ(count, lanes.size());
      EXPECT_EQ(lanes.held(), 0u);
      std::size_t no_memory = 0;
      for (std::size_t k = 0; k < count; ++k) {
        SCOPED_TRACE("entry " + std::to_string(done[k].entry));
        ASSERT_GE(done[k].entry, from);
        ASSERT_LT(done[k].entry, from + lanes.size());
        if (done[k].no_memory) {
          ++no_memory;
        } else {
          ExpectWhole(applet, done[k], files[done[k].entry]);
        }
      }
      EXPECT_EQ(no_memory, from == 0 ? 1u : 0u);
    }
  }
}

}  // namespace
}  // namespace digestbox
