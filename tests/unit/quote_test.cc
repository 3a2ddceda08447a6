#include "check/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace digestbox {
namespace {

// What the system's checkers print for a missing file of each name ("sha256sum -c" on Debian
// 12): the name as it is, or quoted for a shell.
TEST(QuotedName, AsTheSystemsCheckersQuote) {
  const struct {
    std::string name;
    std::string quoted;
  } kCases[] = {
      {"plain", "plain"},
      {"a b", "'a b'"},
      {"it's", "\"it's\""},
      {"e\"f", "'e\"f'"},
      {"x$y", "'x$y'"},
      {"c\nd", "'c'$'\\n''d'"},
      {"\xff", "''$'\\377'"},
      {"\xc3\xbc", "\xc3\xbc"},
      {"~x", "'~x'"},
      {"x~", "x~"},
      {"#a", "'#a'"},
      {"a#", "a#"},
      {"tab\tx", "'tab'$'\\t''x'"},
      {"back\\slash", "'back\\slash'"},
      {"a'b\"c", "'a'\\''b\"c'"},
      {"a'b\nc", "'a'\\''b'$'\\n''c'"},
      {"bell\x07", "'bell'$'\\a'"},
      {"del\x7f", "'del'$'\\177'"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
      {"q?", "'q?'"},
      {"*", "'*'"},
      {"a=b", "'a=b'"},
      {"{x}", "{x}"},
      {"x,y", "x,y"},
      {"!bang", "'!bang'"},
      {"[x]", "'[x]'"},
      {"%x", "%x"},
      {"@x", "@x"},
      {"+x", "+x"},
      {"x:y", "'x:y'"},
  };
  for (const auto& c : kCases) EXPECT_EQ(QuotedName(c.name), c.quoted) << c.name;
}

}  // namespace
}  // namespace digestbox
