#include "files/match.h"

#include <gtest/gtest.h>

#include <string>

namespace digestbox {
namespace {

TEST(MatchName, Table) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } kCases[] = {
      // Stars.
      {"*", "anything", true},
      {"*", ".profile", true},
      {"*.txt", "a.txt", true},
      {"*.txt", "a.txt.bak", false},
      {"a*", "a", true},
      {"a*b", "ab", true},
      {"a*b", "axxb", true},
      {"a*b", "axxbc", false},
      {"a*b*c", "abxbc", true},
      {"**a", "xxa", true},
      {"a*b*", "aXbY", true},
      {".*", ".hidden", true},
      {".*", "visible", false},
      // Leftmost placement: a chunk once placed is not moved back for a later one.
      {"*a*ab", "aab", true},
      {"*ab*b", "abab", true},
      {"*x", "xx", true},
      // Question marks take one character, invalid bytes one byte each.
      {"?", "a", true},
      {"?", "ab", false},
      {"?", "\xE4\xB8\xAD", true},  // one three-byte character
      {"??", "\xE4\xB8\xAD", false},
      {"?", "\xFF", true},  // invalid byte: a character of its own
      {"??", "\xFF\xFE", true},
      {"?", "\xE4\xB8", false},       // truncated: two single bytes
      {"*??", "\xE4\xB8\xAD", true},  // stars step one byte, inside the character
      {"a?c", "abc", true},
      // Brackets.
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a]*", "bcd", true},
      {"[^a]*", "abc", false},
      {"[!a]*", "!x", true},  // "!" does not negate
      {"[!a]*", "ax", true},
      {"[!a]*", "bx", false},
      {"[z-a]x", "ax", false},  // empty range: matches nothing
      {"[\\]]", "]", true},
      {"[a\\-z]", "-", true},
      {"[a\\-z]", "b", false},
      {"[*]", "*", true},
      {"[*]", "a", false},
      {"x[1].txt", "x1.txt", true},
      {"x[1].txt", "x[1].txt", false},
      {"x\\[1].txt", "x[1].txt", true},
      {"x[[]1].txt", "x[1].txt", true},
      {"[\xE4\xB8\x80-\xE9\xBE\xA5]", "\xE4\xB8\xAD", true},  // CJK range by code point
      {"[^\xE4\xB8\xAD]", "\xE4\xB8\xAD", false},
      {"[\xEF\xBF\xBD]", "\xFF", true},  // an invalid byte is U+FFFD in brackets
      {"[^a]", "\xFF", true},
      // Escapes.
      {"a\\b", "ab", true},
      {"a\\\\b", "a\\b", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\?", "a?", true},
      {"a\\?", "ab", false},
      // Case matters.
      {"A*", "abc", false},
  };
  for (const auto& c : kCases) {
    ASSERT_TRUE(IsWellFormed(c.pattern)) << c.pattern;
    EXPECT_EQ(MatchName(c.pattern, c.name), c.match)
        << "pattern " << c.pattern << " name " << c.name;
  }
}

TEST(IsWellFormed, MalformedComponents) {
  for (const char* bad : {"[", "[a", "a[b", "[]", "[^]", "[-a]", "[a-]", "[a-b-c]", "[]a]", "ab\\",
                          "[\xFF]", "[a-\xFF]", "[\\", "x[\\]"}) {
    EXPECT_FALSE(IsWellFormed(bad)) << bad;
  }
  for (const char* good : {"", "*", "[a]", "[^a]", "[a-z]", "[\\-]", "[\\]]", "a\\\\", "[z-a]", "]",
                           "-", "^", "\xFF*", "[a-bc-d]"}) {
    EXPECT_TRUE(IsWellFormed(good)) << good;
  }
}

TEST(IsPattern, FourMetaBytes) {
  for (const char* p : {"*", "a?", "[x", "a\\b"}) EXPECT_TRUE(IsPattern(p)) << p;
  for (const char* p : {"", "a]b", "!x", "{a,b}", "~", "-", "^a"}) EXPECT_FALSE(IsPattern(p)) << p;
}

TEST(MatchName, PathologicalPatternStaysFast) {
  // A backtracking matcher would not finish this within the test's time limit.
  std::string name(255, 'a');
  EXPECT_FALSE(MatchName("*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(MatchName("*a*a*a*a*a*a*a*a*a", name));
  EXPECT_FALSE(MatchName("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
}

}  // namespace
}  // namespace digestbox
