/*
 * Feeds word lists to ParseCheckOptions and compares the request, options or complaint that come
 * back. Accepted command lines, refused ones and --progress each have a table whose rows are
 * parsed independently, with the row's words traced on failure. The last test covers the requests
 * that end parsing early, and holds the help text and the name lookup to the rows of
 * kCheckedAlgorithms.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/options.h"

namespace digestbox {
namespace {

using Request = ParsedCheckOptions::Request;
using Words = std::vector<std::string>;

// The rows also pin how words combine. The last verbosity option wins: --quiet then --status gives
// kStatus, --status then --warn gives kWarn. The last -a wins too. Options may follow a list, as
// in L -w M, but after -- even -w is a list's name. With no list named, the result is "-". -c and
// --check are taken but change none of the compared options, so -cw acts as -w.
TEST(ParseCheckOptions, Accepted) {
  const struct {
    Words words;
    Algorithm algorithm;  // kMd5 with `told` false: none told
    bool told;
    Verbosity verbosity;
    bool strict;
    bool ignore_missing;
    Words lists;
  } kCases[] = {
      {{}, Algorithm::kMd5, false, Verbosity::kNormal, false, false, {"-"}},
      {{"L"}, Algorithm::kMd5, false, Verbosity::kNormal, false, false, {"L"}},
      {{"-a", "sha256", "L"}, Algorithm::kSha256, true, Verbosity::kNormal, false, false, {"L"}},
      {{"-aSHA3-256"}, Algorithm::kSha3_256, true, Verbosity::kNormal, false, false, {"-"}},
      {{"--algorithm=b2sum", "-"},
       Algorithm::kBlake2b,
       true,
       Verbosity::kNormal,
       false,
       false,
       {"-"}},
      {{"--alg", "md5sum"}, Algorithm::kMd5, true, Verbosity::kNormal, false, false, {"-"}},
      {{"L", "-w", "M"}, Algorithm::kMd5, false, Verbosity::kWarn, false, false, {"L", "M"}},
      {{"--quiet", "--status"}, Algorithm::kMd5, false, Verbosity::kStatus, false, false, {"-"}},
      {{"--status", "--warn"}, Algorithm::kMd5, false, Verbosity::kWarn, false, false, {"-"}},
      {{"--stri", "--ig", "L"}, Algorithm::kMd5, false, Verbosity::kNormal, true, true, {"L"}},
      {{"--", "-w"}, Algorithm::kMd5, false, Verbosity::kNormal, false, false, {"-w"}},
      {{"-c", "L", "--check"}, Algorithm::kMd5, false, Verbosity::kNormal, false, false, {"L"}},
      {{"-cw", "L"}, Algorithm::kMd5, false, Verbosity::kWarn, false, false, {"L"}},
      {{"-a", "sm3", "-a", "SHA512/256"},
       Algorithm::kSha512_256,
       true,
       Verbosity::kNormal,
       false,
       false,
       {"-"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const ParsedCheckOptions p = ParseCheckOptions(c.words);
    ASSERT_EQ(p.request, Request::kRun) << p.message;
    // With no algorithm told the parser must leave a null pointer, not a default; the row's kMd5
    // is then only a filler and is not compared.
    if (c.told) {
      ASSERT_NE(p.options.algorithm, nullptr);
      EXPECT_EQ(p.options.algorithm->algorithm, c.algorithm);
    } else {
      EXPECT_EQ(p.options.algorithm, nullptr);
    }
    EXPECT_EQ(p.options.verbosity, c.verbosity);
    EXPECT_EQ(p.options.strict, c.strict);
    EXPECT_EQ(p.options.ignore_missing, c.ignore_missing);
    EXPECT_EQ(p.options.lists, c.lists);
  }
}

// The complaints, in glibc's words where getopt_long has them, as the system's checkers print
// them.
TEST(ParseCheckOptions, Refused) {
  const struct {
    Words words;
    // Only the start of the complaint: the parsed message may go on after it, as the unknown
    // algorithm rows, which end in a line feed, allow.
    std::string message;
    // True in the rows about an option's form, false in those where -a got a name it does not
    // know.
    bool try_help;
  } kCases[] = {
      {{"-x"}, "invalid option -- 'x'", true},
      {{"-a"}, "option requires an argument -- 'a'", true},
      {{"--algorithm"}, "option '--algorithm' requires an argument", true},
      {{"--st"}, "option '--st' is ambiguous; possibilities: '--status' '--strict'", true},
      {{"--s=1"}, "option '--s' is ambiguous; possibilities: '--status' '--strict'", true},
      {{"--foo"}, "unrecognized option '--foo'", true},
      {{"--quiet=yes"}, "option '--quiet' doesn't allow an argument", true},
      {{"--progress=1"}, "option '--progress' doesn't allow an argument", true},
      {{"-a", "sha-255"}, "unknown algorithm sha-255: name one of\n", false},
      {{"-a", "a b"}, "unknown algorithm 'a b': name one of\n", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const ParsedCheckOptions p = ParseCheckOptions(c.words);
    EXPECT_EQ(p.request, Request::kError);
    // Cuts the message to the expected length first; a message shorter than expected still fails,
    // since substr then returns all of it.
    EXPECT_EQ(p.message.substr(0, c.message.size()), c.message);
    EXPECT_EQ(p.try_help, c.try_help);
  }
}

// --progress by any start of its name (--p is no other's), off unless given.
TEST(ParseCheckOptions, Progress) {
  const struct {
    Words words;
    bool progress;
  } kCases[] = {
      {{"L"}, false},
      {{"--progress", "L"}, true},
      {{"L", "--p"}, true},
      {{"--", "--progress"}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const ParsedCheckOptions p = ParseCheckOptions(c.words);
    // A refused row stops the test here, with the parser's complaint shown, since its options
    // would mean nothing.
    ASSERT_EQ(p.request, Request::kRun) << p.message;
    EXPECT_EQ(p.options.progress, c.progress);
  }
}

TEST(ParseCheckOptions, HelpAndVersionEndTheParse) {
  // The unknown -x after --help is not complained about, and the list before it does not turn the
  // request into a run.
  EXPECT_EQ(ParseCheckOptions({"L", "--help", "-x"}).request, Request::kHelp);
  EXPECT_EQ(ParseCheckOptions({"--vers"}).request, Request::kVersion);
  // Every algorithm's first name is in the help, and each is a name -a takes.
  const std::string help = CheckHelp();
  for (const CheckedAlgorithm& row : kCheckedAlgorithms) {
    // Names in `tags` are parted by spaces. With a single name, find gives npos and substr takes
    // the whole text.
    const std::string_view tag = row.tags.substr(0, row.tags.find(' '));
    EXPECT_NE(help.find(tag), std::string::npos) << tag;
    // Compares addresses, so the lookup must return this very row of the table; a first name that
    // an earlier row also answered to would fail here.
    EXPECT_EQ(CheckedAlgorithmNamed(tag), &row) << tag;
  }
}

}  // namespace
}  // namespace digestbox
