#include "check/list_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace digestbox {
namespace {

using namespace std::string_literals;

// `n` hex digits from a fixed pattern that holds every digit and letter.
std::string Hex(std::size_t n) {
  std::string s;
  // The step 7 shares no factor with 16, so any 16 digits in a row hold each hex digit once: the
  // indexes run 3, 10, 1, 8, 15 and the text starts "3a18f". A shorter result is a prefix of a
  // longer one.
  for (std::size_t i = 0; i < n; ++i) s += "0123456789abcdef"[(i * 7 + 3) % 16];
  return s;
}

// Changes only a to f, so decimal digits stay as they are. The argument is a copy, which leaves
// shared constants such as k64 untouched.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The system's tools escape a name when it holds any of these three, and then all of them.
std::string ListEscape(std::string_view name, bool* escaped) {
  *escaped = name.find_first_of("\\\n\r") != std::string_view::npos;
  // Without one of the three bytes the name goes out raw, and the caller must then leave out the
  // backslash that marks an escaped line.
  if (!*escaped) return std::string(name);
  std::string out;
  for (char c : name) {
    // The backslash has to be doubled too, or a name holding a real backslash followed by "n"
    // would read back as a line feed.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// Two digits per byte, so these stand for digests of 16, 20, 28, 32, 48 and 64 bytes.
const std::string k32 = Hex(32);
const std::string k40 = Hex(40);
const std::string k56 = Hex(56);
const std::string k64 = Hex(64);
const std::string k96 = Hex(96);
const std::string k128 = Hex(128);

// A row: the line, and what it parses to; `ok` false for a malformed line.
struct Row {
  std::string line;
  bool ok;
  // The defaults let a malformed row end after `ok`; its remaining fields are not compared.
  std::string hex = {};
  std::string name = {};
  const char* tag = nullptr;  // the applet the tag names
};

// Each row parsed alone, and into the room that the rows before it left, as a list's lines are.
void ExpectRows(const std::vector<Row>& rows) {
  // Lives across the whole table on purpose: a name, digest or tag that a row fails to overwrite
  // is then compared with that row's expected values.
  ListLine reused;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "line: \"" << r.line << "\"");
    const std::optional<ListLine> alone = ParseListLine(r.line);
    // A failed ASSERT leaves only this helper, so the remaining rows are skipped while the calling
    // test goes on.
    ASSERT_EQ(alone.has_value(), r.ok);
    ASSERT_EQ(ParseListLine(r.line, &reused), r.ok);
    // A malformed line has no result to look at, and what it leaves in `reused` is not checked
    // here; the next good row must still come out right.
    if (!alone) continue;
    // The cast gives both pointers the same type, which the braced list needs for its element type
    // to be deduced.
    for (const ListLine* got : {&alone.value(), static_cast<const ListLine*>(&reused)}) {
      EXPECT_EQ(got->hex, r.hex);
      EXPECT_EQ(got->name, r.name);
      // A null tag is itself an expectation: a line without a tag must report none, even right
      // after a tagged row filled `reused`.
      if (r.tag == nullptr) {
        EXPECT_EQ(got->tagged, nullptr);
      } else {
        ASSERT_NE(got->tagged, nullptr);
        EXPECT_EQ(got->tagged->name, r.tag);
      }
    }
  }
}

TEST(ParseListLine, TextAndBinaryForms) {
  // One blank and one marker byte are taken off and the rest is the name. So three spaces before
  // "lead" give " lead", and " **star" gives "*star".
  ExpectRows({
      {k32 + "  a.txt", true, k32, "a.txt"},
      {k40 + " *a.txt", true, k40, "a.txt"},
      {k56 + "  dir/sub/x", true, k56, "dir/sub/x"},
      {k64 + "  /abs/path", true, k64, "/abs/path"},
      {k96 + " *b", true, k96, "b"},
      {k128 + "  c", true, k128, "c"},
      // After the marker every byte is the name: blanks, a star, a leading dash, UTF-8.
      {k64 + "   lead", true, k64, " lead"},
      {k64 + "  trail  ", true, k64, "trail  "},
      {k64 + "  *star", true, k64, "*star"},
      {k64 + " **star", true, k64, "*star"},
      {k64 + " * x", true, k64, " x"},
      {k64 + "  star*name?[x]", true, k64, "star*name?[x]"},
      {k64 + "  -dash", true, k64, "-dash"},
      {k64 + "  na\xc3\xafve \xe2\x82\xac", true, k64, "na\xc3\xafve \xe2\x82\xac"},
      {k64 + "  #hash", true, k64, "#hash"},
      {k64 + "  p(a)r = x", true, k64, "p(a)r = x"},
      {k64 + "  \xff\xfe", true, k64, "\xff\xfe"},
      // On an unescaped line a backslash is a byte of the name.
      {k64 + "  a\\b", true, k64, "a\\b"},
      {k64 + "  a\\nb\\", true, k64, "a\\nb\\"},
      // A tab may stand for the first blank, and blanks before the line are skipped.
      {k64 + "\tx", true, k64, "x"},
      {k64 + "\t x", true, k64, "x"},
      {k64 + "\t*x", true, k64, "x"},
      {"  " + k64 + "  x", true, k64, "x"},
      {"\t " + k64 + " *x", true, k64, "x"},
  });
}

TEST(ParseListLine, OneSpaceFormOnlyWhereUnambiguous) {
  // With a single blank the name starts right after it, unless the next byte is a space or a star
  // with more behind it. So " *name" gives "name", while " *" alone gives "*", since a marker
  // there would leave no name.
  ExpectRows({
      {k64 + " name", true, k64, "name"},
      {k32 + " a b", true, k32, "a b"},
      {k64 + " -", true, k64, "-"},
      {k64 + " x  y", true, k64, "x  y"},
      {k64 + " \tx", true, k64, "\tx"},
      // A space or a star after the first blank is the marker; alone, it is the whole name.
      {k64 + "  name", true, k64, "name"},
      {k64 + " *name", true, k64, "name"},
      {k64 + "  ", true, k64, " "},
      {k64 + " *", true, k64, "*"},
      {k64 + "\t ", true, k64, " "},
      // Nothing after the blank.
      {k64 + " ", false},
      {k64 + "\t", false},
  });
}

TEST(ParseListLine, EscapedForm) {
  // Escapes are decoded from left to right, a pair at a time: the line text \\n is an escaped
  // backslash followed by a plain "n", not a line feed. For the same reason three backslashes at
  // the end are a pair and then a lone one, which is malformed.
  ExpectRows({
      {"\\" + k64 + "  a\\\\b", true, k64, "a\\b"},
      {"\\" + k64 + "  line\\nfeed", true, k64, "line\nfeed"},
      {"\\" + k64 + "  cr\\rret", true, k64, "cr\rret"},
      {"\\" + k64 + " *\\\\\\n\\r\\\\", true, k64, "\\\n\r\\"},
      {"\\" + k64 + "  \\n", true, k64, "\n"},
      {"\\" + k64 + "  plain", true, k64, "plain"},
      {"\\" + k64 + " one\\\\space", true, k64, "one\\space"},
      {"\\" + k32 + "  \\\\n", true, k32, "\\n"},
      {" \\" + k64 + "  x", true, k64, "x"},
      // Only \\, \n and \r: any other escape, or a backslash at the end, is malformed.
      {"\\" + k64 + "  a\\tb", false},
      {"\\" + k64 + "  a\\b", false},
      {"\\" + k64 + "  a\\0", false},
      {"\\" + k64 + "  a\\", false},
      {"\\" + k64 + "  a\\\\\\", false},
      {"\\" + k64 + "  \\", false},
      // The backslash sits right before the digest.
      {"\\\\" + k64 + "  x", false},
      {"\\ " + k64 + "  x", false},
      {"\\", false},
  });
}

TEST(ParseListLine, EveryTagInEachShape) {
  const struct {
    const char* tag;
    const char* applet;
  } kTags[] = {
      {"MD5", "md5sum"},          {"SHA1", "sha1sum"},        {"SHA256", "sha256sum"},
      {"SHA384", "sha384sum"},    {"SHA512", "sha512sum"},    {"SHA3-224", "sha3sum224"},
      {"SHA3-256", "sha3sum256"}, {"SHA3-384", "sha3sum384"}, {"SHA3-512", "sha3sum512"},
      {"SHA2-256", "sha256sum"},  {"SHA2-384", "sha384sum"},  {"SHA2-512", "sha512sum"},
  };
  for (const auto& t : kTags) {
    const std::string tag = t.tag;
    const Applet* applet = FindApplet(t.applet);
    ASSERT_NE(applet, nullptr);
    const std::string hex = Hex(applet->digest_size * 2);
    const std::string other = Hex(applet->digest_size == 20 ? 32 : 40);
    ExpectRows({
        {tag + " (a b) = " + hex, true, hex, "a b", t.applet},
        {tag + "(a b)= " + hex, true, hex, "a b", t.applet},
        {tag + "(a b)=" + hex, true, hex, "a b", t.applet},
        {tag + " (x)\t=\t" + Upper(hex), true, hex, "x", t.applet},
        {"  " + tag + " (x) = " + hex, true, hex, "x", t.applet},
        // Padded to one width, as rhash --bsd writes MD5 and SHA-1.
        {tag + "   (x) = " + hex, true, hex, "x", t.applet},
        {tag + "  (x)= " + hex, true, hex, "x", t.applet},
        {"\\" + tag + " (a\\\\b\\nc) = " + hex, true, hex, "a\\b\nc", t.applet},
        {"\\" + tag + "(a\\rb)= " + hex, true, hex, "a\rb", t.applet},
        // The name runs to the last parenthesis of the line.
        {tag + " (p(a)r) = " + hex, true, hex, "p(a)r", t.applet},
        {tag + " (a) b) = " + hex, true, hex, "a) b", t.applet},
        {tag + " ()) = " + hex, true, hex, ")", t.applet},
        {tag + " (a\\b) = " + hex, true, hex, "a\\b", t.applet},
        // Another applet's length, a blank after the digest, a shape broken anywhere.
        {tag + " (x) = " + other, false},
        {tag + " (x) = " + hex + " ", false},
        {tag + " (x) = " + hex + "0", false},
        {tag + " (x) = " + hex.substr(1), false},
        {tag + " (x) = " + hex + ")", false},
        {tag + " (x) = ", false},
        {tag + " (x)", false},
        {tag + " (x) " + hex, false},
        {tag + " (x = " + hex, false},
        {tag + " x) = " + hex, false},
        {tag + "\t(x) = " + hex, false},
        {tag + " () = " + hex, false},
        {"\\" + tag + " (a\\tb) = " + hex, false},
        {"\\ " + tag + " (x) = " + hex, false},
    });
  }
}

// The tags every maker writes, in any case, each naming its algorithm at its size.
TEST(ParseListLine, TagsOfEveryMakerInAnyCase) {
  const struct {
    std::string tag;
    std::size_t hex;  // digits
    Algorithm algorithm;
  } kTagged[] = {
      {"SHA256", 64, Algorithm::kSha256},
      {"sha256", 64, Algorithm::kSha256},
      {"Sha2-256", 64, Algorithm::kSha256},
      {"SHA-256", 64, Algorithm::kSha256},
      {"SHA224", 56, Algorithm::kSha224},
      {"SHA2-224", 56, Algorithm::kSha224},
      {"SHA3-224", 56, Algorithm::kSha3_224},
      {"SHA2-512/224", 56, Algorithm::kSha512_224},
      {"SHA2-512/256", 64, Algorithm::kSha512_256},
      {"SHA512/256", 64, Algorithm::kSha512_256},
      {"BLAKE2b", 128, Algorithm::kBlake2b},
      {"BLAKE2b-512", 128, Algorithm::kBlake2b},
      {"BLAKE2B-512", 128, Algorithm::kBlake2b},
      {"BLAKE2b-256", 64, Algorithm::kBlake2b},
      {"BLAKE2b-8", 2, Algorithm::kBlake2b},
      {"BLAKE2b-168", 42, Algorithm::kBlake2b},
      {"BLAKE3", 64, Algorithm::kBlake3},
      {"blake3-256", 64, Algorithm::kBlake3},
      {"BLAKE3-512", 128, Algorithm::kBlake3},
      {"BLAKE3-8", 2, Algorithm::kBlake3},
      {"BLAKE3-136", 34, Algorithm::kBlake3},
      {"BLAKE2s", 64, Algorithm::kBlake2s256},
      {"BLAKE2S-256", 64, Algorithm::kBlake2s256},
      {"SM3", 64, Algorithm::kSm3},
      {"MD5", 32, Algorithm::kMd5},
      {"SHA1", 40, Algorithm::kSha1},
      {"SHA-1", 40, Algorithm::kSha1},
      {"RIPEMD-160", 40, Algorithm::kRipemd160},
      {"RMD160", 40, Algorithm::kRipemd160},
      {"WHIRLPOOL", 128, Algorithm::kWhirlpool},
      {"TIGER", 48, Algorithm::kTiger},
      {"GOST12-256", 64, Algorithm::kGost12_256},
      {"GOST12-512", 128, Algorithm::kGost12_512},
      {"GOST94", 64, Algorithm::kGost94},
      {"GOST94-CRYPTOPRO", 64, Algorithm::kGost94CryptoPro},
      {"CRC32", 8, Algorithm::kCrc32},
      {"XXH32", 8, Algorithm::kXxh32},
      {"XXH64", 16, Algorithm::kXxh64},
      {"XXH3", 16, Algorithm::kXxh3},
      {"XXH128", 32, Algorithm::kXxh128},
  };
  for (const auto& t : kTagged) {
    for (const std::string& line : {t.tag + " (x) = " + Hex(t.hex), t.tag + "(x)= " + Hex(t.hex)}) {
      SCOPED_TRACE(line);
      const std::optional<ListLine> got = ParseListLine(line);
      ASSERT_TRUE(got.has_value());
      ASSERT_NE(got->tagged, nullptr);
      EXPECT_EQ(got->tagged->algorithm, t.algorithm);
      EXPECT_EQ(got->tagged->digest_size * 2, t.hex);
      EXPECT_EQ(got->name, "x");
      // The tag's length and no other.
      EXPECT_FALSE(ParseListLine(t.tag + " (x) = " + Hex(t.hex + 2)).has_value());
    }
  }
}

// Misspelled tags, and tags of algorithms not checked here: malformed, and those in the tagged
// form say which tag it was.
TEST(ParseListLine, UnknownOrMisspelledTags) {
  const struct {
    std::string line;
    std::string unsupported;
  } kCases[] = {
      {"SHA3 (x) = " + k64, "SHA3"},
      {"SHA256SUM (x) = " + k64, "SHA256SUM"},
      {"MD5SUM(x)= " + k32, "MD5SUM"},
      {"BLAKE4 (x) = " + k64, "BLAKE4"},
      {"BLAKE3-12 (x) = " + k64, "BLAKE3-12"},
      {"BLAKE3-1024 (x) = " + k128, "BLAKE3-1024"},
      {"BLAKE2b-0 (x) = " + k64, "BLAKE2b-0"},
      {"BLAKE2b-12 (x) = " + k64, "BLAKE2b-12"},
      {"BLAKE2b-520 (x) = " + k128, "BLAKE2b-520"},
      {"BLAKE2b-0256 (x) = " + k64, "BLAKE2b-0256"},
      {"MD4 (x) = " + k32, "MD4"},
      {"SHAKE-512 (x) = " + k64, "SHAKE-512"},
      {"(x) = " + k64, ""},
      {"SHA3 (x) = not hex", ""},
      {"SHA3 x = " + k64, ""},
  };
  ListLine reused;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_FALSE(ParseListLine(c.line, &reused));
    EXPECT_EQ(reused.unsupported, c.unsupported);
  }
}

TEST(ParseListLine, HexFieldIsLowercasedWhateverItsCase) {
  // The first 30 digits in upper case and the other 34 as they were, so both cases meet within one
  // digest.
  const std::string mixed = Upper(k64.substr(0, 30)) + k64.substr(30);
  ExpectRows({
      {Upper(k64) + "  x", true, k64, "x"},
      {mixed + "  x", true, k64, "x"},
      {"\\" + Upper(k32) + "  x", true, k32, "x"},
      {"SHA1 (x) = " + Upper(k40), true, k40, "x", "sha1sum"},
  });
}

TEST(ParseListLine, HexLengthsOnlyThoseOfADigest) {
  // BLAKE2b's digests are of any whole number of bytes up to 64.
  for (std::size_t n = 0; n <= 130; ++n) {
    // Zero digits is no digest, although zero is even. The loop runs to 130 so that both an odd
    // length and an even one past the 128-digit limit are tried at the upper end.
    const bool digest_length = n % 2 == 0 && n >= 2 && n <= 128;
    const std::string hex = Hex(n);
    // The digest is passed for malformed lengths as well, where the helper stops before comparing
    // it.
    ExpectRows({{hex + "  x", digest_length, hex, "x"}});
  }
}

TEST(ParseListLine, ByteThatIsNoHexDigitInTheDigest) {
  // The s suffix keeps the NUL: a plain "\0" would become an empty string, and the replacement
  // below would then shorten the digest instead of spoiling a digit.
  for (const std::string& bad : {"g"s, "G"s, "x"s, "-"s, "\0"s, "\xff"s, "("s, "\r"s, "\\"s}) {
    // The first, a middle and the last digit, so that a check that stops short at either end is
    // caught.
    for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{63}}) {
      std::string hex = k64;
      // One byte is swapped for one byte, so the field still spans 64 bytes. Some bad bytes have a
      // meaning at an edge: a carriage return in last place is dropped as a line ending, which
      // leaves 63 digits, and the line is still malformed.
      hex.replace(at, 1, bad);
      SCOPED_TRACE(testing::Message() << "at " << at);
      ExpectRows({
          {hex + "  x", false},
          {"\\" + hex + "  x", false},
          {"SHA256 (x) = " + hex, false},
          {"SHA2-256(x)= " + hex, false},
      });
    }
  }
}

TEST(ParseListLine, CarriageReturnAtTheEndDroppedOnce) {
  // The last carriage return goes first, before the line is taken apart. Thus a digest, two spaces
  // and a carriage return becomes a digest and two spaces, whose name is " ". An escaped \r
  // followed by a real carriage return loses only the real one, and a second one after a tagged
  // digest spoils the digest.
  ExpectRows({
      {k64 + "  name\r", true, k64, "name"},
      {k64 + "  name\r\r", true, k64, "name\r"},
      {k64 + "  na\rme", true, k64, "na\rme"},
      {k64 + "  \r", true, k64, " "},
      {"\\" + k64 + "  a\\r\r", true, k64, "a\r"},
      {"SHA256 (x) = " + k64 + "\r", true, k64, "x", "sha256sum"},
      {"MD5(x\r)= " + k32 + "\r", true, k32, "x\r", "md5sum"},
      {"SHA256 (x) = " + k64 + "\r\r", false},
      {k64 + "\r", false},
  });
}

TEST(ParseListLine, MalformedShapes) {
  // Several rows differ from a good line in one respect: "0x" replaces two digits so that the
  // field keeps its 64 characters, and "-" or "x" sits where the blank belongs. The long rows
  // stand at the length limit or one byte past it.
  ExpectRows({
      {"", false},
      {" ", false},
      {"\t\t", false},
      {"\r", false},
      {"#" + k64 + "  x", false},
      {k64, false},
      {k64 + "x", false},
      {k64 + "-  x", false},
      {"0x" + k64.substr(2) + "  x", false},
      {"  x " + k64, false},
      {"x  " + k64, false},
      {"\0"s, false},
      {"\0\0\0"s + k64 + "  x", false},
      {"\xff\xfe\xfd", false},
      {"= (x) SHA256", false},
      {std::string(kMaxListLine, 'a'), false},
      {std::string(kMaxListLine + 1, '\\'), false},
      {std::string(kMaxListLine, ' '), false},
  });
}

TEST(ParseListLine, NameWithANulIsMalformed) {
  // The s suffix is essential: without it the literal would end at the NUL, and the digest
  // followed by "  a" would be a perfectly good line. Neither the escaped nor the tagged form lets
  // a NUL through.
  ExpectRows({
      {k64 + "  a\0b"s, false},
      {k64 + "  ab\0"s, false},
      {k64 + "  \0"s, false},
      {k64 + " a\0"s, false},
      {"\\" + k64 + "  a\0b"s, false},
      {"SHA256 (a\0b) = "s + k64, false},
  });
}

TEST(ParseListLine, LongestLineStillParses) {
  // The 2 counts the blank and the marker, which makes the line exactly kMaxListLine bytes long:
  // the limit itself is still allowed.
  const std::string name(kMaxListLine - k64.size() - 2, 'n');
  ExpectRows({{k64 + "  " + name, true, k64, name}});
}

// The lines each tool writes, made here from their formats, for every applet and awkward names:
// the system's tools (plain, escaped where a name holds \, a line feed or a carriage return,
// and `--tag`), digestbox (raw names) and `openssl dgst` (raw names, its own tags).
TEST(ParseListLine, LinesThePeerToolsWrite) {
  const struct {
    const char* applet;
    const char* bsd_tag;
    const char* openssl_tag;
  } kWriters[] = {
      {"md5sum", "MD5", "MD5"},
      {"sha1sum", "SHA1", "SHA1"},
      {"sha256sum", "SHA256", "SHA2-256"},
      {"sha384sum", "SHA384", "SHA2-384"},
      {"sha512sum", "SHA512", "SHA2-512"},
      {"sha3sum224", "SHA3-224", "SHA3-224"},
      {"sha3sum256", "SHA3-256", "SHA3-256"},
      {"sha3sum384", "SHA3-384", "SHA3-384"},
      {"sha3sum512", "SHA3-512", "SHA3-512"},
  };
  // Chosen to collide with the syntax: "a) = b" looks like the end of a tagged line, "*star" like
  // a binary marker, and "end\r" like a line with a carriage return in its ending. None is empty,
  // which the name.back() call below relies on.
  const std::string kNames[] = {
      "plain",     "back\\slash", "line\nfeed", "cr\rret",   " lead space",  "trail ",
      "*star",     "-dash",       "p(a)r",      "a) = b",    "na\xc3\xafve", "\\",
      "\\n\n\r\\", "x",           "d/e/f",      "star*name", "end\r",
  };
  // Ties this table to the applet table: adding an applet without adding its row here fails the
  // test.
  ASSERT_EQ(std::size(kWriters), kApplets.size());
  for (const auto& w : kWriters) {
    const Applet* applet = FindApplet(w.applet);
    ASSERT_NE(applet, nullptr);
    for (const std::string& hex :
         {Hex(applet->digest_size * 2), Upper(Hex(applet->digest_size * 2))}) {
      // The parser lowercases digests, so the upper-case lines expect this same text.
      const std::string lower = Hex(applet->digest_size * 2);
      for (const std::string& name : kNames) {
        bool escaped = false;
        const std::string esc = ListEscape(name, &escaped);
        // The mark stands at the very start of the line, before the digest or before the tag, and
        // is present only when the name was escaped.
        const std::string mark = escaped ? "\\" : "";
        std::vector<Row> rows = {
            {mark + hex + "  " + esc, true, lower, name},
            {mark + hex + " *" + esc, true, lower, name},
            {mark + w.bsd_tag + " (" + esc + ") = " + hex, true, lower, name, w.applet},
        };
        // A raw line feed would split the entry over two lines of a list, so there is no single
        // line to parse. A name ending in a carriage return is fine here, as ")= " and the digest
        // follow it.
        if (name.find('\n') == std::string::npos) {
          rows.push_back(
              {std::string(w.openssl_tag) + "(" + name + ")= " + hex, true, lower, name, w.applet});
        }
        // In this form the name ends the line, so the carriage return of "end\r" would be taken
        // for part of the line ending and the name would read back as "end".
        if (name.find('\n') == std::string::npos && name.back() != '\r') {
          rows.push_back({hex + "  " + name, true, lower, name});
        }
        ExpectRows(rows);
      }
    }
  }
}

TEST(IsIgnoredListLine, EmptyAndCommentLines) {
  const struct {
    std::string line;
    bool ignored;
  } kCases[] = {
      {"", true},
      {"\r", true},
      {"#", true},
      {"# SHA256SUMS", true},
      {"#" + k64 + "  x", true},
      {" ", false},
      {"\r\r", false},
      {" #x", false},
      {k64 + "  #x", false},
      {"\\#", false},
      {"; Generated by cksfv", true},
      {";", true},
  };
  for (const auto& c : kCases) EXPECT_EQ(IsIgnoredListLine(c.line), c.ignored) << c.line;
}

// SFV's `NAME HEX`: the name up to the one space before 8 hex digits at the end, taken as it
// stands; CRC-32 as if tagged.
TEST(ParseSfvLine, NameSpaceAndEightHexDigits) {
  const struct {
    std::string line;
    bool ok;
    std::string name = "";
  } kCases[] = {
      {"a 352441C2", true, "a"},
      {"sp ace 352441c2", true, "sp ace"},
      {"a  352441c2", true, "a "},
      {"a\\b 352441c2", true, "a\\b"},
      {"  lead 352441c2\r", true, "lead"},
      {"0badf00d 352441c2", true, "0badf00d"},
      {"1 2 352441c2", false},  // cksum's `CRC SIZE NAME`, not SFV's
      {"1 2x 352441c2", true, "1 2x"},
      {"a 352441c", false},
      {"a 352441c2f", false},
      {"a 352441g2", false},
      {"a\t352441c2", false},
      {" 352441c2", false},
      {"352441c2", false},
      {std::string("a\0b 352441c2", 13), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    ListLine got;
    got.unsupported = "MD4";
    ASSERT_EQ(ParseSfvLine(c.line, &got), c.ok);
    if (!c.ok) {
      EXPECT_EQ(got.unsupported, "MD4");  // a malformed line's warning is not lost
      continue;
    }
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.hex, "352441c2");
    ASSERT_NE(got.tagged, nullptr);
    EXPECT_EQ(got.tagged->algorithm, Algorithm::kCrc32);
    EXPECT_EQ(got.unsupported, "");
  }
}

// The tagged form's shape, whatever the tag and the digest's length: never read as SFV's.
TEST(HasTaggedShape, AnyTagAnyLength) {
  const struct {
    std::string line;
    bool tagged;
  } kCases[] = {
      {"MD5 (f) = 0badf00d", true},
      {"CRC32C (f) = 353dd8be", true},
      {"MD5   (f) = 0badf00d\r", true},
      {"\\SHA1(a\\nb)= 00", true},
      {"  XXH3 (f) = 00", true},
      {"f (copy) = x 352441c2", false},
      {"f 352441c2", false},
      {"MD5 (f) = ", false},
      {"MD5 (f) 00", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(HasTaggedShape(c.line), c.tagged) << c.line;
}

// A hashdeep manifest's header and columns line: the size first, the name last, algorithms
// between, each checked here and named once.
TEST(Hashdeep, HeaderAndColumns) {
  EXPECT_TRUE(IsHashdeepStart("%%%% HASHDEEP-1.0"));
  EXPECT_TRUE(IsHashdeepStart("%%%% HASHDEEP-1.0\r"));
  EXPECT_FALSE(IsHashdeepStart("%%%% HASHDEEP-1.1"));
  EXPECT_FALSE(IsHashdeepStart(" %%%% HASHDEEP-1.0"));
  const struct {
    std::string line;
    std::vector<Algorithm> columns;  // empty: not a columns line
  } kCases[] = {
      {"%%%% size,md5,sha256,filename", {Algorithm::kMd5, Algorithm::kSha256}},
      {"%%%% size,md5,sha1,sha256,tiger,whirlpool,filename\r",
       {Algorithm::kMd5, Algorithm::kSha1, Algorithm::kSha256, Algorithm::kTiger,
        Algorithm::kWhirlpool}},
      {"%%%% size,sha1,filename", {Algorithm::kSha1}},
      {"%%%% size,filename", {}},
      {"%%%% size,md5,md5,filename", {}},
      {"%%%% size,md4,filename", {}},
      {"%%%% md5,size,filename", {}},
      {"%%%% size,md5,filename,x", {}},
      {"%%%% size,md5,,filename", {}},
      {"%%% size,md5,filename", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    HashdeepColumns got;
    got.digests = {CheckedApplet(Algorithm::kSm3, 32)};  // a manifest's columns so far
    ASSERT_EQ(ParseHashdeepColumns(c.line, &got), !c.columns.empty());
    if (c.columns.empty()) {
      ASSERT_EQ(got.digests.size(), 1u);  // kept
      continue;
    }
    ASSERT_EQ(got.digests.size(), c.columns.size());
    for (std::size_t k = 0; k < c.columns.size(); ++k)
      EXPECT_EQ(got.digests[k]->algorithm, c.columns[k]);
  }
}

// A manifest's entry: the size, each column's digest, and the name after the last digest's
// comma, commas and all.
TEST(Hashdeep, EntriesOfTheColumns) {
  HashdeepColumns columns;
  ASSERT_TRUE(ParseHashdeepColumns("%%%% size,md5,sha1,filename", &columns));
  const std::string md5 = Hex(32), sha1 = Hex(40);
  const struct {
    std::string line;
    bool ok;
    std::uint64_t size = 0;
    std::string name = "";
  } kCases[] = {
      {"3," + md5 + "," + sha1 + ",f", true, 3, "f"},
      {"0," + Upper(md5) + "," + sha1 + ",/abs/a,b, c\r", true, 0, "/abs/a,b, c"},
      {"18446744073709551615," + md5 + "," + sha1 + ",f", true, UINT64_MAX, "f"},
      {"18446744073709551616," + md5 + "," + sha1 + ",f", false},
      {"," + md5 + "," + sha1 + ",f", false},
      {"-1," + md5 + "," + sha1 + ",f", false},
      {"3," + md5 + "," + sha1 + ",", false},
      {"3," + md5 + "," + sha1, false},
      {"3," + md5 + ",f", false},
      {"3," + sha1 + "," + md5 + ",f", false},
      {"3," + md5.substr(1) + "g," + sha1 + ",f", false},
      {"3 ," + md5 + "," + sha1 + ",f", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    ListLine got;
    std::uint64_t size = 7;
    ASSERT_EQ(ParseHashdeepLine(c.line, columns, &got, &size), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.hex, md5 + sha1);
    ASSERT_NE(got.tagged, nullptr);
    EXPECT_EQ(got.tagged->algorithm, Algorithm::kMd5);
  }
}

TEST(CandidatesOfLength, EveryLengthUpTo130InTrialOrder) {
  // The algorithms of each length, the most used first; every other length has none untold
  // (an even one up to 128 is BLAKE2b's alone, which needs its name).
  const struct {
    std::size_t length;
    std::vector<Algorithm> in_order;
  } kShared[] = {
      // The checksums only where no cryptographic digest of one length has theirs (XXH128
      // never), and BLAKE2b only where one has: not beside the checksums.
      {8, {Algorithm::kCrc32, Algorithm::kXxh32}},
      {16, {Algorithm::kXxh64, Algorithm::kXxh3}},
      {32, {Algorithm::kMd5, Algorithm::kBlake2b, Algorithm::kShake128}},
      {40, {Algorithm::kSha1, Algorithm::kRipemd160, Algorithm::kBlake2b}},
      {48, {Algorithm::kBlake2b, Algorithm::kTiger}},
      {56, {Algorithm::kSha224, Algorithm::kSha3_224, Algorithm::kSha512_224, Algorithm::kBlake2b}},
      // GOST R 34.11-94 only when told: too slow to try.
      {64,
       {Algorithm::kSha256, Algorithm::kBlake3, Algorithm::kSha3_256, Algorithm::kSha512_256,
        Algorithm::kBlake2b, Algorithm::kBlake2s256, Algorithm::kSm3, Algorithm::kShake256,
        Algorithm::kGost12_256}},
      {96, {Algorithm::kSha384, Algorithm::kSha3_384, Algorithm::kBlake2b}},
      {128,
       {Algorithm::kSha512, Algorithm::kSha3_512, Algorithm::kBlake2b, Algorithm::kWhirlpool,
        Algorithm::kGost12_512}},
  };
  for (std::size_t n = 0; n <= 130; ++n) {
    SCOPED_TRACE(testing::Message() << "length " << n);
    const Candidates found = CandidatesOfLength(n);
    std::vector<Algorithm> want;  // BLAKE2b's alone: none, as the system's checkers see it
    for (const auto& row : kShared) {
      if (row.length == n) want = row.in_order;
    }
    ASSERT_EQ(found.count, want.size());
    for (std::size_t k = 0; k < found.count; ++k) {
      EXPECT_EQ(found.at[k]->algorithm, want[k]) << k;
      EXPECT_EQ(found.at[k]->digest_size * 2, n);
    }
  }
  // The nine applets are their own candidates: the entries of the applet table.
  for (const Applet& a : kApplets) {
    const Candidates found = CandidatesOfLength(a.digest_size * 2);
    EXPECT_NE(std::find(found.at.begin(), found.at.begin() + found.count, &a),
              found.at.begin() + found.count)
        << a.name;
  }
}

TEST(EscapedName, EscapesOnlyNamesWithALineFeed) {
  // Only a line feed triggers escaping, unlike ListEscape, where a backslash or a carriage return
  // is enough. Once triggered, all three bytes are escaped, so "nl\nand\\bs" has its backslash
  // doubled while "back\\slash" is printed raw.
  const struct {
    std::string name;
    std::string printed;
    bool escaped;
  } kCases[] = {
      {"plain", "plain", false},
      {"back\\slash", "back\\slash", false},
      {"cr\rret", "cr\rret", false},
      {"\\\r\\", "\\\r\\", false},
      {"line\nfeed", "line\\nfeed", true},
      {"\n", "\\n", true},
      {"nl\nand\\bs", "nl\\nand\\\\bs", true},
      {"nl\nand\rcr", "nl\\nand\\rcr", true},
      {"\\n\n", "\\\\n\\n", true},
      {"", "", false},
  };
  for (const auto& c : kCases) {
    // Starts as the opposite of the expected value, so the check passes only if the call really
    // writes the flag, false included.
    bool escaped = !c.escaped;
    EXPECT_EQ(EscapedName(c.name, &escaped), c.printed) << c.name;
    EXPECT_EQ(escaped, c.escaped) << c.name;
  }
}

// What the report prints, put back after a digest as a list line, names the same file again.
TEST(EscapedName, RoundTripsThroughTheEscapedForm) {
  const std::string kNames[] = {
      "plain", "line\nfeed", "nl\nand\\bs", "\n\r\\", "\\\\n\n", "a\\b", "\\",    "cr\rret",
      "*x",    " x",         "-",           "p(a)r",  "\n",      "\r\n", "\\r\n",
  };
  for (const std::string& name : kNames) {
    bool escaped = false;
    const std::string printed = EscapedName(name, &escaped);
    // Without this mark the printed text line\nfeed would be read as a name with a real backslash
    // and an "n" in it.
    const std::string mark = escaped ? "\\" : "";
    // The same printed name goes through the text, binary and tagged forms. For the name of two
    // backslashes, "n" and a line feed, the text holds four backslashes, "n" and then \n, and must
    // decode to the four original bytes.
    for (const std::string& line : {mark + k64 + "  " + printed, mark + k64 + " *" + printed,
                                    mark + "SHA256 (" + printed + ") = " + k64}) {
      const std::optional<ListLine> parsed = ParseListLine(line);
      ASSERT_TRUE(parsed.has_value()) << line;
      EXPECT_EQ(parsed->name, name) << line;
    }
  }
}

}  // namespace
}  // namespace digestbox
