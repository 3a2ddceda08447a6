/*
 * Checks that trimming white space from both ends while a stream is being hashed gives the same
 * digest as trimming the whole text first. The table pins down TrimSpace on its own, because the
 * later tests use it for their expected digests. StreamDigest then feeds the same text to a
 * TrimmedDigest in pieces, with random short texts and with runs of space longer than it will
 * hold.
 */
#include "digest/stdin_digest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "hash/hasher.h"

namespace digestbox {
namespace {

TEST(TrimSpace, Table) {
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"", ""},
      {"abc", "abc"},
      {"abc\n", "abc"},
      {" \t\n\v\f\rabc \t\n\v\f\r", "abc"},
      {"a b\tc", "a b\tc"},  // inner space stays
      {" \n \n", ""},
      {"\x1c\x1d\x1e\x1f", "\x1c\x1d\x1e\x1f"},  // not white space
      {" abc \xe3\x80\x80\n", "abc"},            // U+3000
      {"\xc2\x85x\xc2\xa0", "x"},                // U+0085, U+00A0
      {"\xe1\x9a\x80x\xe2\x80\x8a", "x"},        // U+1680, U+200A
      {"\xe2\x80\xa8\xe2\x80\xa9x\xe2\x80\xaf\xe2\x81\x9f", "x"},
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // U+200B is no White_Space
      {"abc\x85", "abc\x85"},              // a lone 0x85 byte is kept
      {"\xa0"
       "abc",
       "\xa0"
       "abc"},
      {"abc \xe3\x80", "abc \xe3\x80"},  // truncated character stops the trim
      {" \xff ", "\xff"},
      {"\xe3\x80\x80", ""},
  };
  // The brackets make white space at either end visible in a failure message.
  for (const auto& c : kCases) EXPECT_EQ(TrimSpace(c.in), c.out) << "[" << c.in << "]";
}

// The cuts are sizes of successive pieces, not offsets. Five bytes with cuts {2, 0, 9} are fed as
// 2, 0 and 3 bytes, then an empty rest; no cuts means one piece.
std::string StreamDigest(const std::string& data, const std::vector<std::size_t>& cuts,
                         std::size_t hold_limit = TrimmedDigest::kHeldSpaceLimit) {
  TrimmedDigest d(*NewHasher("sha256sum"), hold_limit);
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    // Capped at the end of the data, so `at` never passes it and the substr calls cannot throw.
    std::size_t end = std::min(data.size(), at + cut);
    d.Feed(std::string_view(data).substr(at, end - at));
    at = end;
  }
  d.Feed(std::string_view(data).substr(at));
  return HexText(d.Finish());
}

TEST(TrimmedDigest, EqualsTrimThenDigestForAnyCut) {
  // Characters chosen to put cuts inside multi-byte spaces, non-spaces and invalid bytes.
  // Lone continuation bytes, runs of four of them, and lead bytes cut short test where a read
  // may begin or end inside a character; a small hold limit saves long runs of space as state.
  const std::string alphabet[] = {" ",
                                  "\n",
                                  "a",
                                  "\xe3\x80\x80",
                                  "\xc2\xa0",
                                  "\xc2\x85",
                                  "\x85",
                                  "\xe3\x80",
                                  "\xe4\xb8\xad",
                                  "\xff",
                                  "\t",
                                  "\xf0\x9f\x98\x80",
                                  "\xe2\x80\x8a",
                                  "\xe1\x9a\x80",
                                  "\x80",
                                  "\x80\x80\x80\x80",
                                  "\xe0\xa0",
                                  "\xc3",
                                  "a\x80"};
  // A fixed seed repeats the same rounds on every run, so a reported round number can be
  // reproduced.
  std::mt19937 rng(12345);
  for (int round = 0; round < 6000; ++round) {
    std::string data;
    int len = static_cast<int>(rng() % 24);
    for (int i = 0; i < len; ++i) data += alphabet[rng() % std::size(alphabet)];
    std::vector<std::size_t> cuts;
    // Up to five cuts of 0 to 8 bytes, empty pieces among them.
    for (int i = static_cast<int>(rng() % 6); i > 0; --i) cuts.push_back(rng() % 9);
    std::string expected = StrHash("sha256sum", TrimSpace(data));
    ASSERT_EQ(StreamDigest(data, cuts), expected) << "round " << round;
    // Limits of 0 to 5 bytes are passed by as few as two three-byte spaces, which short texts
    // often hold.
    ASSERT_EQ(StreamDigest(data, cuts, rng() % 6), expected) << "round " << round;
    // One byte to a piece splits every multi-byte character at each of its inner places.
    std::vector<std::size_t> bytewise(data.size(), 1);
    ASSERT_EQ(StreamDigest(data, bytewise), expected) << "round " << round;
  }
}

TEST(TrimmedDigest, LongSpaceRunsBeyondTheHoldLimit) {
  const std::size_t big = TrimmedDigest::kHeldSpaceLimit * 2 + 3;
  const std::string space(big, ' ');
  const std::string ideographic = [&] {
    // Whole characters only, so the run may end up to two bytes past `big` but never inside a
    // character.
    std::string s;
    while (s.size() < big) s += "\xe3\x80\x80";
    return s;
  }();
  for (const std::string* run : {&space, &ideographic}) {
    // A run at either end must vanish, while one between kept bytes must be hashed in full, though
    // its fate is unknown until the byte after it arrives.
    for (const std::string& data : {"x" + *run, "x" + *run + "y", *run + "x" + *run + "y" + *run,
                                    "x" + *run + "y" + *run + "\xff" + *run}) {
      std::string expected = StrHash("sha256sum", TrimSpace(data));
      EXPECT_EQ(StreamDigest(data, {}), expected);
      // 4095 bytes are 1365 three-byte spaces, so after "x" the next one-byte piece stops inside a
      // character if the run reaches that far.
      EXPECT_EQ(StreamDigest(data, {1, 4095, 1, 65536, 7, 100000}), expected);
    }
  }
}

}  // namespace
}  // namespace digestbox
