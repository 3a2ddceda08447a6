#include "digest/matching.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "digest/pieces.h"
#include "hash/applets.h"
#include "hash/hasher.h"
#include "run_tool.h"

namespace digestbox {
namespace {

using testing::PatternBytes;
using testing::TempDir;
using testing::WriteFile;

// Every algorithm checked at 32 bytes, and at 64: the candidates of two shared lengths, started.
std::vector<const Applet*> CandidatesOfSize(std::size_t size) {
  std::vector<const Applet*> all;
  for (const CheckedAlgorithm& row : kCheckedAlgorithms) {
    if (const Applet* a = CheckedApplet(row.algorithm, size)) {
      PrepareAlgorithm(*a);
      all.push_back(a);
    }
  }
  return all;
}

// The candidate that gives the listed digest, whichever it is, from files held in memory, read
// in one stretch and in several (with a last one short or empty); none when none does, the
// file read to its end (no error).
TEST(MatchingCandidate, TheFirstThatMatchesOrNone) {
  TempDir dir;
  constexpr std::size_t kStretch = 64 * kPieceSize;
  for (const std::size_t size : {std::size_t{32}, std::size_t{64}}) {
    const std::vector<const Applet*> all = CandidatesOfSize(size);
    ASSERT_GE(all.size(), 3u);
    for (const std::size_t bytes_size :
         {std::size_t{0}, std::size_t{100}, kMatchInMemory, kMatchInMemory + 1, 3 * kStretch,
          3 * kStretch + 5, 3 * kStretch - kPieceSize + 1}) {
      const std::string bytes = PatternBytes(bytes_size);
      WriteFile(dir / "f", bytes);
      for (std::size_t k = 0; k < all.size(); ++k) {
        SCOPED_TRACE(::testing::Message()
                     << size << "-byte digests, " << bytes_size << " bytes, candidate " << k);
        std::optional<Hasher> h = NewHasher(*all[k]);
        h->Write(bytes);
        int error = -1;
        EXPECT_EQ(MatchingCandidate(dir / "f", all, h->Finish(), &error), all[k]);
        EXPECT_EQ(error, 0);
      }
      int error = -1;
      EXPECT_EQ(MatchingCandidate(dir / "f", all, std::string(size, 'x'), &error), nullptr);
      EXPECT_EQ(error, 0);
    }
  }
}

// What cannot be read once more is not: a missing file, a folder, a FIFO (never opened for
// reading, which would wait for a writer) and a device, each with its reason.
TEST(MatchingCandidate, WhatCannotBeReadSaysWhy) {
  TempDir dir;
  const std::vector<const Applet*> all = CandidatesOfSize(32);
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((dir / "p").c_str(), 0644), 0);
  const struct {
    std::string path;
    int error;
  } kCases[] = {
      {dir / "missing", ENOENT},
      {dir / "d", EISDIR},
      {dir / "p", ESPIPE},
      {"/dev/zero", ESPIPE},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    int error = 0;
    EXPECT_EQ(MatchingCandidate(c.path, all, std::string(32, 'x'), &error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace digestbox
