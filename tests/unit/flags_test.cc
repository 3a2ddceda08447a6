/*
 * Table tests for command-line parsing and for the text shown to the user. ParseFlags turns a list
 * of words into a request to run, show help or report an error, with either the parsed line or a
 * message beside it. The quoted values inside some error messages use the escaped form that the
 * Quote table checks on its own. UsageListing is checked for its exact text, joined from the
 * pieces it returns.
 */
#include "cmd/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace digestbox {
namespace {

using Request = ParseResult::Request;
using Words = std::vector<std::string>;

// Each row gives the words and the author, install and args they must yield. Flags end at the
// first word that is not one: "--" is dropped, while "-", "" and "file" stay as the first
// argument. Hence {"-author", "--", "--"} keeps one "--" in args.
TEST(ParseFlags, Accepted) {
  const struct {
    Words words;
    bool author;
    std::string install;
    Words args;
  } kCases[] = {
      {{}, false, "", {}},
      {{"a", "b"}, false, "", {"a", "b"}},
      {{"-author"}, true, "", {}},
      {{"--author"}, true, "", {}},
      {{"-author=true"}, true, "", {}},
      {{"-author=T"}, true, "", {}},
      {{"-author=1"}, true, "", {}},
      {{"-author", "-author=0"}, false, "", {}},
      {{"-author=False", "x"}, false, "", {"x"}},
      {{"-author", "false"}, true, "", {"false"}},  // a following word is never its value
      {{"-install", "/x"}, false, "/x", {}},
      {{"-install=/x", "y"}, false, "/x", {"y"}},
      {{"--install", "d", "f"}, false, "d", {"f"}},
      {{"-install", "-author"}, false, "-author", {}},
      {{"-install", "--"}, false, "--", {}},
      {{"-install="}, false, "", {}},
      {{"-install=a=b"}, false, "a=b", {}},
      {{"-install", "a", "-install", "b"}, false, "b", {}},
      {{"-author", "-install", "/x"}, true, "/x", {}},
      {{"--", "-author"}, false, "", {"-author"}},
      {{"-", "-author"}, false, "", {"-", "-author"}},
      {{"", "-author"}, false, "", {"", "-author"}},
      {{"file", "-author"}, false, "", {"file", "-author"}},
      {{"-author", "--", "--"}, true, "", {"--"}},
  };
  for (const auto& c : kCases) {
    ParseResult r = ParseFlags(c.words);
    std::string shown;
    // Brackets keep empty words and word boundaries visible: {"", "-author"} is shown as
    // [][-author].
    for (const auto& w : c.words) shown += "[" + w + "]";
    // ASSERT ends the test here, so the fields below are compared only for a line that was
    // accepted.
    ASSERT_EQ(r.request, Request::kRun) << shown << " " << r.message;
    EXPECT_EQ(r.line.author, c.author) << shown;
    EXPECT_EQ(r.line.install, c.install) << shown;
    EXPECT_EQ(r.line.args, c.args) << shown;
  }
}

// Syntax errors repeat the word as typed, but the other messages name the flag with a single dash
// however it was written: "--nope" is reported as -nope.
TEST(ParseFlags, Errors) {
  const struct {
    Words words;
    const char* message;
  } kCases[] = {
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-x=1"}, "flag provided but not defined: -x"},
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"-author", "-x"}, "flag provided but not defined: -x"},
      {{"-Author"}, "flag provided but not defined: -Author"},
      {{"-install"}, "flag needs an argument: -install"},
      {{"--install"}, "flag needs an argument: -install"},
      {{"-author=yes"}, "invalid boolean value \"yes\" for -author: parse error"},
      {{"-author="}, "invalid boolean value \"\" for -author: parse error"},
      {{"-author=\"\\\n"}, "invalid boolean value \"\\\"\\\\\\n\" for -author: parse error"},
  };
  for (const auto& c : kCases) {
    ParseResult r = ParseFlags(c.words);
    EXPECT_EQ(r.request, Request::kError) << c.message;
    EXPECT_EQ(r.message, c.message);
  }
}

// Help is recognised with one dash or two, and a value attached to -help is ignored. In
// {"-author", "-h", "-x"} parsing stops at -h, so the undefined -x after it raises no error.
TEST(ParseFlags, Help) {
  for (const Words& w : {Words{"-h"}, Words{"-help"}, Words{"--h"}, Words{"--help"},
                         Words{"-help=x"}, Words{"-author", "-h", "-x"}}) {
    EXPECT_EQ(ParseFlags(w).request, Request::kHelp) << w.front();
  }
  // An error met before the help request wins.
  EXPECT_EQ(ParseFlags({"-x", "-h"}).request, Request::kError);
  // After the end of the flags, -h is a file pattern.
  EXPECT_EQ(ParseFlags({"a", "-h"}).request, Request::kRun);
}

TEST(UsageListing, FiveLinesInThreeWrites) {
  Words texts = UsageListing("./bin/md5sum");
  std::string all;
  // Only the number of pieces and their joined text are fixed here; where one piece ends and the
  // next begins is left open.
  for (const auto& t : texts) all += t;
  EXPECT_EQ(texts.size(), 3u);
  EXPECT_EQ(all, "Usage of ./bin/md5sum:\n  -author\n    \t\n  -install string\n    \t\n");
}

TEST(Quote, Table) {
  const struct {
    // A std::string, since one input holds a NUL byte; that row passes its length, 4, because a
    // bare literal would end at the NUL.
    std::string in;
    const char* out;
  } kCases[] = {
      {"", "\"\""},
      {"yes", "\"yes\""},
      {"a b", "\"a b\""},
      {"\"", "\"\\\"\""},
      {"\\", "\"\\\\\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\x00\\x01\\x1f\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"\xe4\xb8", "\"\\xe4\\xb8\""},           // truncated sequence: byte by byte
      {"\xc0\xaf", "\"\\xc0\\xaf\""},           // overlong
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // surrogate
      {"\xe4\xb8\xad\xe6\x96\x87", "\"\xe4\xb8\xad\xe6\x96\x87\""},  // printable letters
      {"\xc2\x85", "\"\\u0085\""},                                   // C1 control
      {"\xc2\xa0", "\"\\u00a0\""},  // no-break space is not printable
      {"\xe3\x80\x80", "\"\\u3000\""},
      {"\xe2\x80\x8b", "\"\\u200b\""},               // format character
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // U+FFFD itself is a symbol
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},       // tag character, beyond the BMP
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji: a symbol
      {"\xcd\xb8", "\"\\u0378\""},                   // unassigned
  };
  // The expected text doubles as the label, as it shows unprintable input in escaped form.
  for (const auto& c : kCases) EXPECT_EQ(Quote(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace digestbox
