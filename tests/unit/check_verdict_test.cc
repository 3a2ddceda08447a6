#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "check/options.h"
#include "check/trial.h"
#include "check/verdict.h"
#include "hash/applets.h"

namespace digestbox {
namespace {

// What each verdict prints under each verbosity, and that every verdict counts whatever is
// printed: a silent match under --quiet or --status still counts as a file verified.
TEST(Verdict, ReportsAndCounts) {
  const struct {
    Verdict verdict;
    Verbosity verbosity;
    const char* report;
    const char* reason;
  } kCases[] = {
      {{Finding::kMatch}, Verbosity::kNormal, "f: OK\n", ""},
      {{Finding::kMatch}, Verbosity::kWarn, "f: OK\n", ""},
      {{Finding::kMatch}, Verbosity::kQuiet, "", ""},
      {{Finding::kMatch}, Verbosity::kStatus, "", ""},
      {{Finding::kMismatch}, Verbosity::kQuiet, "f: FAILED\n", ""},
      {{Finding::kMismatch}, Verbosity::kStatus, "", ""},
      {{Finding::kUnreadable, ENOENT},
       Verbosity::kQuiet,
       "f: FAILED open or read\n",
       "digestbox-check: f: No such file or directory\n"},
      {{Finding::kUnreadable, ESPIPE},
       Verbosity::kNormal,
       "f: FAILED open or read\n",
       "digestbox-check: f: not a regular file, so its algorithm cannot be tried: name it with "
       "-a\n"},
      {{Finding::kUnreadable, EISDIR},
       Verbosity::kStatus,
       "",
       "digestbox-check: f: Is a directory\n"},
      {{Finding::kIgnored}, Verbosity::kNormal, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.verdict.finding) << " " << static_cast<int>(c.verbosity));
    CheckOptions o;
    o.verbosity = c.verbosity;
    // Through the engine's slot and back.
    std::string slot;
    PutVerdict(c.verdict, &slot);
    const Verdict v = TakeVerdict(slot);
    std::string report;
    AppendReport(o, "f", v, &report);
    EXPECT_EQ(report, c.report);
    EXPECT_EQ(Reason("f", v), c.reason);
    Tally tally;
    tally.Count(v);
    EXPECT_EQ(tally.matched, c.verdict.finding == Finding::kMatch ? 1u : 0u);
    EXPECT_EQ(tally.mismatched, c.verdict.finding == Finding::kMismatch ? 1u : 0u);
    EXPECT_EQ(tally.unreadable, c.verdict.finding == Finding::kUnreadable ? 1u : 0u);
  }
  // A name with a line feed is escaped, its report line led by a backslash.
  std::string report;
  AppendReport(CheckOptions{}, "a\nb\\c", {Finding::kMismatch}, &report);
  EXPECT_EQ(report, "\\a\\nb\\\\c: FAILED\n");
}

std::vector<std::string> Names(const Candidates& c) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < c.count; ++k) out.emplace_back(CheckedRow(c.at[k]->algorithm).name);
  return out;
}

// The candidate matched most so far is tried first, the others keep the table's order; each
// size keeps its own counts.
TEST(Trials, TheMostMatchedFirst) {
  Trials t;
  const std::vector<std::string> table = {"SHA-256",     "BLAKE3",   "SHA3-256",
                                          "SHA-512/256", "BLAKE2b",  "BLAKE2s-256",
                                          "SM3",         "SHAKE256", "GOST12-256"};
  EXPECT_EQ(Names(t.Order(32)), table);
  const Applet& sha3 = *CheckedApplet(Algorithm::kSha3_256, 32);
  const Applet& sm3 = *CheckedApplet(Algorithm::kSm3, 32);
  t.Settled(32, sm3, {Finding::kMatch});
  EXPECT_EQ(Names(t.Order(32)),
            (std::vector<std::string>{"SM3", "SHA-256", "BLAKE3", "SHA3-256", "SHA-512/256",
                                      "BLAKE2b", "BLAKE2s-256", "SHAKE256", "GOST12-256"}));
  t.Settled(32, sha3, {Finding::kMatch});
  t.Settled(32, sha3, {Finding::kMatch});
  t.Settled(32, sm3, {Finding::kMismatch});  // a mismatch counts for no candidate
  EXPECT_EQ(Names(t.Order(32)),
            (std::vector<std::string>{"SHA3-256", "SM3", "SHA-256", "BLAKE3", "SHA-512/256",
                                      "BLAKE2b", "BLAKE2s-256", "SHAKE256", "GOST12-256"}));
  EXPECT_EQ(Names(t.Order(64)), (std::vector<std::string>{"SHA-512", "SHA3-512", "BLAKE2b",
                                                          "Whirlpool", "GOST12-512"}));
}

// A note for each size at which some file matched no candidate while none matched any.
TEST(Trials, ForeignNotesOnlyWhereNothingMatched) {
  Trials t;
  const Applet& sha256 = *CheckedApplet(Algorithm::kSha256, 32);
  const Applet& md5 = *CheckedApplet(Algorithm::kMd5, 16);
  const std::string tail =
      ": the list may be of an algorithm not tried untold, to be named with -a, or not checked "
      "here\n";
  const std::string of_md5 =
      "digestbox-check: L: no file matched its digest of 32 hex digits under MD5, BLAKE2b-128 or "
      "SHAKE128" +
      tail;
  EXPECT_EQ(t.ForeignNotes("L"), "");
  t.Settled(16, md5, {Finding::kUnreadable, ENOENT});
  EXPECT_EQ(t.ForeignNotes("L"), "");
  t.Settled(32, sha256, {Finding::kMismatch});
  t.Settled(16, md5, {Finding::kMismatch});
  EXPECT_EQ(
      t.ForeignNotes("L"),
      of_md5 +
          "digestbox-check: L: no file matched its digest of 64 hex digits under SHA-256, "
          "BLAKE3, SHA3-256, SHA-512/256, BLAKE2b-256, BLAKE2s-256, SM3, SHAKE256 or GOST12-256" +
          tail);
  t.Settled(32, sha256, {Finding::kMatch});
  EXPECT_EQ(t.ForeignNotes("L"), of_md5);
}

}  // namespace
}  // namespace digestbox
