// digestbox-check against the built program: the lists that digestbox, the system's tools and
// openssl write check OK under every applet, a changed byte fails, each option changes what is
// printed and the status as the system's checkers do, and bad lists are refused in bounded
// memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "check/chunk.h"
#include "check/list_line.h"
#include "hash/applets.h"
#include "install/author_config.h"
#include "run_tool.h"

namespace digestbox::testing {
namespace {

// A name escaped as the system's tools write it, after a backslash: in a list when it holds a
// line feed, a carriage return or a backslash (`in_report` false), in the check's report only
// when it holds a line feed.
std::string Escaped(const std::string& name, bool in_report) {
  if (name.find_first_of(in_report ? "\n" : "\\\n\r") == std::string::npos) return name;
  std::string out = "\\";
  for (char c : name) {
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

// The system tools' tag for each applet (`TAG (NAME) = HEX`), and openssl dgst's flag.
struct Tags {
  const char* tag;
  const char* openssl;
};
Tags TagsOf(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kMd5:
      return {"MD5", "-md5"};
    case Algorithm::kSha1:
      return {"SHA1", "-sha1"};
    case Algorithm::kSha256:
      return {"SHA256", "-sha256"};
    case Algorithm::kSha384:
      return {"SHA384", "-sha384"};
    case Algorithm::kSha512:
      return {"SHA512", "-sha512"};
    case Algorithm::kSha3_224:
      return {"SHA3-224", "-sha3-224"};
    case Algorithm::kSha3_256:
      return {"SHA3-256", "-sha3-256"};
    case Algorithm::kSha3_384:
      return {"SHA3-384", "-sha3-384"};
    case Algorithm::kSha3_512:
      return {"SHA3-512", "-sha3-512"};
    default:  // checked only: the mixed-tags test covers their tags
      break;
  }
  return {"", ""};
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A name as digestbox takes it for the name itself: each pattern byte after a backslash.
std::string AsPattern(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Awkward names, each a file holding its own name; the line feed only where a list can hold it.
const std::vector<std::string> kNames = {"plain",
                                         "sp ace",
                                         "back\\slash",
                                         "\xc3\xbc"
                                         "nic\xc3\xb6"
                                         "de",
                                         "-lead",
                                         "star*name",
                                         "starXname",
                                         " lead space",
                                         "tab\tx",
                                         "trail "};
const std::string kLineFeedName = "line\nfeed";

// The lists of one applet over the files of `dir`, each with the names it holds in its order.
struct List {
  std::string what;
  std::string bytes;
  std::vector<std::string> names;
};

std::vector<List> ListsOf(const Applet& applet, const TempDir& dir) {
  std::vector<List> lists;
  const std::string name(applet.name);
  const Tags tags = TagsOf(applet.algorithm);

  std::vector<std::string> sorted = kNames;
  std::sort(sorted.begin(), sorted.end());
  RunOptions make;
  make.cwd = dir.path();
  make.args = {name};
  for (const std::string& n : sorted) make.args.push_back(AsPattern(n));
  const RunResult made = RunTool(make);
  EXPECT_EQ(made.status, 0);
  lists.push_back({"made by digestbox", made.out, sorted});

  std::string crlf;
  for (char c : made.out) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  lists.push_back({"CRLF line ends", crlf, sorted});

  std::vector<std::string> with_feed = kNames;
  with_feed.push_back(kLineFeedName);
  List escaped{"escaped, upper-case hex, binary marks", "", with_feed};
  List tagged{"tagged", "", with_feed};
  for (const std::string& n : with_feed) {
    const std::string hex = ReferenceDigest(name, n);
    const std::string shown = Escaped(n, false);
    const bool escape = shown != n;
    escaped.bytes += (escape ? "\\" : "") + Upper(hex) + " *" + shown.substr(escape ? 1 : 0) + "\n";
    tagged.bytes += (escape ? "\\" : "") + std::string(tags.tag) + " (" +
                    shown.substr(escape ? 1 : 0) + ") = " + hex + "\n";
  }
  lists.push_back(escaped);
  lists.push_back(tagged);

  RunOptions openssl;
  openssl.exe = "/usr/bin/openssl";
  openssl.args = {"dgst", tags.openssl};
  openssl.args.insert(openssl.args.end(), kNames.begin(), kNames.end());
  openssl.cwd = dir.path();
  openssl.env = {{"PATH", "/usr/bin:/bin"}};
  openssl.host_program = true;
  const RunResult dgst = RunTool(openssl);
  EXPECT_EQ(dgst.status, 0) << dgst.err;
  lists.push_back({"openssl dgst", dgst.out, kNames});
  return lists;
}

TEST(Check, EveryListOfEveryAppletChecksAndAChangedByteFails) {
  TempDir dir;
  for (const std::string& n : kNames) WriteFile(dir / n, n);
  WriteFile(dir / kLineFeedName, kLineFeedName);
  for (const Applet& applet : kApplets) {
    const std::string name(applet.name);
    for (const List& list : ListsOf(applet, dir)) {
      SCOPED_TRACE(name + ", " + list.what + ":\n" + list.bytes);
      WriteFile(dir / "SUMS", list.bytes);
      // Told nothing: the tag, or the length and the files, tell the algorithm.
      const std::vector<std::string> args = {"SUMS"};
      std::string ok, one_failed;
      for (const std::string& n : list.names) {
        ok += Escaped(n, true) + ": OK\n";
        one_failed += Escaped(n, true) + (n == "back\\slash" ? ": FAILED\n" : ": OK\n");
      }
      ExpectCheck(args, dir.path(), ok, "", 0);
      WriteFile(dir / "back\\slash", "back\\slasH");
      ExpectCheck(args, dir.path(), one_failed,
                  "digestbox-check: WARNING: 1 computed checksum did NOT match\n", 1);
      WriteFile(dir / "back\\slash", "back\\slash");
    }
  }
}

// A folder with the files `good` and `bad` (which its listed digest does not match), lists of
// MD5 lines over them and the missing `gone`, with malformed lines first and last.
class CheckOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "good", "good");
    WriteFile(dir_ / "bad", "bad");
    const std::string good = ReferenceDigest("md5sum", "good") + "  good\n";
    const std::string bad = ReferenceDigest("md5sum", "not bad") + "  bad\n";
    const std::string gone = ReferenceDigest("md5sum", "gone") + "  gone\n";
    WriteFile(dir_ / "ALL", "junk first\n" + good + bad + gone + "junk last\n");
    WriteFile(dir_ / "CLEAN", "junk\n" + good);
    WriteFile(dir_ / "MISSING", good + gone);
    WriteFile(dir_ / "GONE", gone);
  }
  TempDir dir_;
};

TEST_F(CheckOptions, EachOptionsOutputAndStatus) {
  const std::string w = "digestbox-check: WARNING: ";
  const std::string gone_reason = "digestbox-check: gone: No such file or directory\n";
  const std::string all_warnings = w + "2 lines are improperly formatted\n" + w +
                                   "1 listed file could not be read\n" + w +
                                   "1 computed checksum did NOT match\n";
  const std::string all_failures = "bad: FAILED\ngone: FAILED open or read\n";
  const std::string clean_warning = w + "1 line is improperly formatted\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  const Case cases[] = {
      {{"ALL"}, "good: OK\n" + all_failures, gone_reason + all_warnings, 1},
      {{"--quiet", "ALL"}, all_failures, gone_reason + all_warnings, 1},
      {{"--status", "ALL"}, "", gone_reason, 1},
      {{"CLEAN"}, "good: OK\n", clean_warning, 0},
      {{"--quiet", "CLEAN"}, "", clean_warning, 0},
      {{"--status", "CLEAN"}, "", "", 0},
      {{"--strict", "CLEAN"}, "good: OK\n", clean_warning, 1},
      {{"--strict", "--status", "CLEAN"}, "", "", 1},
      {{"-w", "CLEAN"},
       "good: OK\n",
       "digestbox-check: CLEAN: 1: improperly formatted checksum line\n" + clean_warning,
       0},
      {{"--warn", "ALL"},
       "good: OK\n" + all_failures,
       "digestbox-check: ALL: 1: improperly formatted checksum line\n" + gone_reason +
           "digestbox-check: ALL: 5: improperly formatted checksum line\n" + all_warnings,
       1},
      // Of --status, --quiet and -w the last one counts, as with the system's checkers.
      {{"--status", "-w", "CLEAN"},
       "good: OK\n",
       "digestbox-check: CLEAN: 1: improperly formatted checksum line\n" + clean_warning,
       0},
      {{"-w", "--quiet", "CLEAN"}, "", clean_warning, 0},
      {{"MISSING"},
       "good: OK\ngone: FAILED open or read\n",
       gone_reason + w + "1 listed file could not be read\n",
       1},
      {{"--ignore-missing", "MISSING"}, "good: OK\n", "", 0},
      {{"--ignore-missing", "GONE"}, "", "digestbox-check: GONE: no file was verified\n", 1},
      {{"--ignore-missing", "--status", "GONE"}, "", "", 1},
      {{"-a", "md5sum", "CLEAN"}, "good: OK\n", clean_warning, 0},
      {{"--algorithm=sha1sum", "CLEAN"},
       "",
       "digestbox-check: CLEAN: no properly formatted checksum lines found\n",
       1},
      // Each list is checked and summed up on its own, in the order given.
      {{"CLEAN", "GONE", "MISSING"},
       "good: OK\ngone: FAILED open or read\ngood: OK\ngone: FAILED open or read\n",
       clean_warning + gone_reason + w + "1 listed file could not be read\n" + gone_reason + w +
           "1 listed file could not be read\n",
       1},
      {{"-x", "CLEAN"},
       "",
       "digestbox-check: invalid option -- 'x'\nTry 'digestbox-check --help' for more "
       "information.\n",
       2},
      {{"--algorithm=sha3", "CLEAN"},
       "",
       "digestbox-check: unknown algorithm sha3: name one of\n"
       "  md5sum (MD5), sha1sum (SHA1), RIPEMD160, sha224sum (SHA224),\n"
       "  sha256sum (SHA256), b3sum (BLAKE3), sha384sum (SHA384), sha512sum (SHA512),\n"
       "  sha3sum224 (SHA3-224), sha3sum256 (SHA3-256), sha3sum384 (SHA3-384),\n"
       "  sha3sum512 (SHA3-512), sha512-224 (SHA512/224), sha512-256 (SHA512/256),\n"
       "  b2sum (BLAKE2b), blake2s256 (BLAKE2s-256), SM3, SHAKE128, SHAKE256,\n"
       "  WHIRLPOOL, TIGER, gost12_256 (GOST12-256), gost12_512 (GOST12-512), GOST94,\n"
       "  gost94_cryptopro (GOST94-CRYPTOPRO), CRC32, XXH32, xxhsum (XXH64), XXH3,\n"
       "  XXH128\n",
       2},
      {{"CLEAN", "-a"},
       "",
       "digestbox-check: option requires an argument -- 'a'\nTry 'digestbox-check --help' for "
       "more information.\n",
       2},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    ExpectCheck(c.args, dir_.path(), c.out, c.err, c.status);
  }
}

TEST_F(CheckOptions, StandardInputIsTheListWhenNoneOrDashIsNamed) {
  const std::string list = ReadFileBytes(dir_ / "MISSING");
  const std::string err =
      "digestbox-check: gone: No such file or directory\n"
      "digestbox-check: WARNING: 1 listed file could not be read\n";
  ExpectCheck({}, dir_.path(), "good: OK\ngone: FAILED open or read\n", err, 1, list);
  ExpectCheck({"-"}, dir_.path(), "good: OK\ngone: FAILED open or read\n", err, 1, list);
  ExpectCheck({"-"}, dir_.path(), "",
              "digestbox-check: 'standard input': no properly formatted checksum lines found\n", 1,
              "junk\n");
}

TEST_F(CheckOptions, HelpAndVersion) {
  RunResult r = Check({"--help"}, dir_.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Usage: digestbox-check [OPTION]... [LIST]...\n", 0), 0u) << r.out;
  for (const char* option : {"--algorithm", "--quiet", "--status", "--strict", "--ignore-missing",
                             "--warn", "sha3sum512"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  // Its last lines: where this build sends a fault (the configure's choice, see
  // tests/install/report_address_test.sh), or that it names no address.
  const std::string report =
      kReportTo.empty()
          ? "This build names no address for faults: report one to whoever distributed it,\n"
          : "Report a fault to " + std::string(kReportTo) + ",\n";
  const std::string tail =
      "\n\n" + report + "with the version (--version) and the exact command line.\n";
  EXPECT_TRUE(r.out.size() > tail.size() && r.out.substr(r.out.size() - tail.size()) == tail)
      << r.out;
  r = Check({"--version", "ALL"}, dir_.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.rfind("digestbox-check (digestbox) ", 0) == 0 && r.out.back() == '\n' &&
              std::isdigit(static_cast<unsigned char>(r.out[28])))
      << r.out;
}

// The closing note of a list none of whose untagged lines of `hex_digits` matched any
// algorithm tried for them.
std::string ForeignNote(const std::string& list, std::size_t hex_digits) {
  const char* tried = "";
  switch (hex_digits) {
    case 32:
      tried = "MD5, BLAKE2b-128 or SHAKE128";
      break;
    case 40:
      tried = "SHA-1, RIPEMD-160 or BLAKE2b-160";
      break;
    case 56:
      tried = "SHA-224, SHA3-224, SHA-512/224 or BLAKE2b-224";
      break;
    case 64:
      tried =
          "SHA-256, BLAKE3, SHA3-256, SHA-512/256, BLAKE2b-256, BLAKE2s-256, SM3, SHAKE256 or "
          "GOST12-256";
      break;
    case 96:
      tried = "SHA-384, SHA3-384 or BLAKE2b-384";
      break;
    case 128:
      tried = "SHA-512, SHA3-512, BLAKE2b-512, Whirlpool or GOST12-512";
      break;
  }
  return "digestbox-check: " + list + ": no file matched its digest of " +
         std::to_string(hex_digits) + " hex digits under " + tried +
         ": the list may be of an algorithm not tried untold, to be named with -a, or not checked "
         "here\n";
}

// An untagged list of a length several algorithms make, told nothing, made by each of them:
// intact, its first file changed, every file changed, and the same with -a naming another.
TEST(Check, AnUntaggedListOfASharedLengthIsCheckedByTrial) {
  TempDir dir;
  // f2 is read twice where the first candidate is not the list's (above 1 MiB); the others once.
  const std::vector<std::string> files = {"f1", "f2", "f3"};
  const std::string large = PatternBytes((std::size_t{2} << 20) + 3);
  auto content = [&large](const std::string& f) { return f == "f2" ? large : f; };
  const struct {
    const char* made_by;  // an algorithm name -a takes
    const char* other;    // another of the same length
  } kCases[] = {
      {"sha256", "sha3-256"}, {"sha3-256", "sha256"},   {"blake2s", "sm3"},
      {"sm3", "sha256"},      {"sha512-256", "sha256"}, {"sha224", "sha3-224"},
      {"sha3-224", "sha224"}, {"sha384", "sha3-384"},   {"sha3-384", "blake2b"},
      {"sha512", "blake2b"},  {"b2sum", "sha512"},      {"sha3-512", "sha512"},
      {"md5", "blake2b"},     {"sha1", "blake2b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.made_by);
    const CheckedAlgorithm* algorithm = CheckedAlgorithmNamed(c.made_by);
    ASSERT_NE(algorithm, nullptr);
    const std::size_t size = algorithm->digest_size != 0 ? algorithm->digest_size : 64;
    const Applet* applet = CheckedApplet(algorithm->algorithm, size);
    std::string list;
    for (const std::string& f : files) {
      WriteFile(dir / f, content(f));
      list += HexDigestOf(*applet, content(f)) + "  " + f + "\n";
    }
    WriteFile(dir / "SUMS", list);
    ExpectCheck({"SUMS"}, dir.path(), "f1: OK\nf2: OK\nf3: OK\n", "", 0);
    // A changed first file decides nothing: it is FAILED under every candidate, the next decides.
    WriteFile(dir / "f1", "changed");
    ExpectCheck({"SUMS"}, dir.path(), "f1: FAILED\nf2: OK\nf3: OK\n",
                "digestbox-check: WARNING: 1 computed checksum did NOT match\n", 1);
    // Every file changed: the list may as well be of an algorithm not checked here.
    for (const std::string& f : files) WriteFile(dir / f, "changed " + f);
    ExpectCheck({"SUMS"}, dir.path(), "f1: FAILED\nf2: FAILED\nf3: FAILED\n",
                "digestbox-check: WARNING: 3 computed checksums did NOT match\n" +
                    ForeignNote("SUMS", 2 * size),
                1);
    for (const std::string& f : files) WriteFile(dir / f, content(f));
    ExpectCheck({"-a", c.made_by, "SUMS"}, dir.path(), "f1: OK\nf2: OK\nf3: OK\n", "", 0);
    ExpectCheck({"-a", c.other, "SUMS"}, dir.path(), "f1: FAILED\nf2: FAILED\nf3: FAILED\n",
                "digestbox-check: WARNING: 3 computed checksums did NOT match\n", 1);
  }
}

// A long untagged list of an algorithm other than the most used of its length: the files after
// the one that decided are checked under it, by the workers, and reported in list order.
TEST(Check, ALongTrialOfAnotherAlgorithmReportsInListOrder) {
  TempDir dir;
  for (const char* made_by : {"sha3-256", "sm3", "b2sum"}) {
    SCOPED_TRACE(made_by);
    const CheckedAlgorithm* algorithm = CheckedAlgorithmNamed(made_by);
    const Applet* applet = CheckedApplet(algorithm->algorithm, made_by[0] == 'b' ? 64 : 32);
    std::string list, want;
    for (int i = 0; i < 40; ++i) {
      std::string f = "f";  // not "f" + ...: g++ 12 takes that for an overlapping copy
      f += std::to_string(i);
      const std::string bytes = i % 7 == 0 ? PatternBytes(100000 + i) : f;
      WriteFile(dir / f, i == 20 ? "changed" : bytes);
      list += HexDigestOf(*applet, bytes) + "  " + f + "\n";
      want += f + (i == 20 ? ": FAILED\n" : ": OK\n");
    }
    WriteFile(dir / "SUMS", list);
    ExpectCheck({"SUMS"}, dir.path(), want,
                "digestbox-check: WARNING: 1 computed checksum did NOT match\n", 1);
  }
}

// A FIFO in an untagged list of a shared length is read once, in its turn, and hashed from that
// read under every algorithm of the length (a SHA3-256 list, whose first candidate is SHA-256):
// it is never opened again for the others, where it would wait for a writer that does not come.
// Told, it is read under the one told.
TEST(Check, AFifoInATrialIsReadOnceAndNeverWaitedForAgain) {
  TempDir dir;
  WriteFile(dir / "b", "b");
  ASSERT_EQ(mkfifo((dir / "p").c_str(), 0644), 0);
  const Applet& sha3 = *FindApplet("sha3sum256");
  WriteFile(dir / "SUMS",
            HexDigestOf(sha3, "through the fifo") + "  p\n" + HexDigestOf(sha3, "b") + "  b\n");
  for (const bool told : {false, true}) {
    SCOPED_TRACE(told);
    std::thread writer = FifoWriter(dir / "p", "through the fifo");
    ExpectCheck(told ? std::vector<std::string>{"-a", "sha3-256", "SUMS"}
                     : std::vector<std::string>{"SUMS"},
                dir.path(), "p: OK\nb: OK\n", "", 0);
    writer.join();
  }
}

// One list of lines of many algorithms, tagged as each maker tags them: every line is checked
// under its own tag's algorithm.
TEST(Check, AListThatMixesTaggedAlgorithmsChecksEveryLine) {
  TempDir dir;
  WriteFile(dir / "f", "f");
  const struct {
    const char* tag;
    Algorithm algorithm;
    std::size_t size;
    const char* form;  // "bsd": TAG (f) = HEX; "openssl": TAG(f)= HEX
  } kLines[] = {
      {"MD5", Algorithm::kMd5, 16, "bsd"},
      {"SHA1", Algorithm::kSha1, 20, "openssl"},
      {"SHA224", Algorithm::kSha224, 28, "bsd"},
      {"SHA2-224", Algorithm::kSha224, 28, "openssl"},
      {"SHA256", Algorithm::kSha256, 32, "bsd"},
      {"SHA-384", Algorithm::kSha384, 48, "bsd"},
      {"SHA2-512", Algorithm::kSha512, 64, "openssl"},
      {"SHA3-224", Algorithm::kSha3_224, 28, "bsd"},
      {"SHA3-512", Algorithm::kSha3_512, 64, "openssl"},
      {"SHA2-512/224", Algorithm::kSha512_224, 28, "openssl"},
      {"SHA2-512/256", Algorithm::kSha512_256, 32, "openssl"},
      {"BLAKE2b", Algorithm::kBlake2b, 64, "bsd"},
      {"BLAKE2b-256", Algorithm::kBlake2b, 32, "bsd"},
      {"BLAKE2b-8", Algorithm::kBlake2b, 1, "bsd"},
      {"BLAKE2b-168", Algorithm::kBlake2b, 21, "bsd"},
      {"BLAKE2B-512", Algorithm::kBlake2b, 64, "openssl"},
      {"BLAKE2S-256", Algorithm::kBlake2s256, 32, "openssl"},
      {"BLAKE2s", Algorithm::kBlake2s256, 32, "bsd"},
      {"SM3", Algorithm::kSm3, 32, "openssl"},
      {"sm3", Algorithm::kSm3, 32, "bsd"},
      {"BLAKE3", Algorithm::kBlake3, 32, "bsd"},
      {"BLAKE3-512", Algorithm::kBlake3, 64, "bsd"},
      {"blake3-8", Algorithm::kBlake3, 1, "openssl"},
  };
  std::string list, ok;
  for (const auto& l : kLines) {
    const std::string hex = HexDigestOf(*CheckedApplet(l.algorithm, l.size), "f");
    list +=
        std::string(l.tag) + (std::string_view(l.form) == "bsd" ? " (f) = " : "(f)= ") + hex + "\n";
    ok += "f: OK\n";
  }
  WriteFile(dir / "SUMS", list);
  ExpectCheck({"SUMS"}, dir.path(), ok, "", 0);
  // With -a, the lines of another algorithm are malformed.
  ExpectCheck({"-a", "SHA-256", "SUMS"}, dir.path(), "f: OK\n",
              "digestbox-check: WARNING: " + std::to_string(std::size(kLines) - 1) +
                  " lines are improperly formatted\n",
              0);
  // A tag of an algorithm not checked here, told with -w; a list of only such lines.
  WriteFile(dir / "OTHER", "MD4 (f) = 00ff\nHAS160 (f) = " + std::string(40, '0') + "\n");
  ExpectCheck({"-w", "OTHER"}, dir.path(), "",
              "digestbox-check: OTHER: 1: improperly formatted checksum line: MD4 is not "
              "supported\n"
              "digestbox-check: OTHER: 2: improperly formatted checksum line: HAS160 is not "
              "supported\n"
              "digestbox-check: OTHER: no properly formatted checksum lines found\n",
              1);
}

TEST(Check, AlgorithmNamesInAnyCase) {
  TempDir dir;
  WriteFile(dir / "f", "f");
  const struct {
    std::vector<const char*> names;
    Algorithm algorithm;
    std::size_t size;
  } kNamesOf[] = {
      {{"sha256", "SHA256", "sha256sum", "SHA2-256", "sha-256"}, Algorithm::kSha256, 32},
      {{"sha3-256", "SHA3-256", "sha3sum256", "Sha3_256"}, Algorithm::kSha3_256, 32},
      {{"md5", "MD5", "md5sum"}, Algorithm::kMd5, 16},
      {{"blake2b", "BLAKE2b", "b2sum", "blake2"}, Algorithm::kBlake2b, 64},
      {{"blake2s", "BLAKE2s-256"}, Algorithm::kBlake2s256, 32},
      {{"sm3", "SM3"}, Algorithm::kSm3, 32},
      {{"blake3", "BLAKE3", "b3sum", "B3SUM"}, Algorithm::kBlake3, 32},
      {{"sha512-256", "SHA2-512/256", "sha512_256"}, Algorithm::kSha512_256, 32},
  };
  for (const auto& row : kNamesOf) {
    WriteFile(dir / "SUMS", HexDigestOf(*CheckedApplet(row.algorithm, row.size), "f") + "  f\n");
    for (const char* name : row.names) {
      SCOPED_TRACE(name);
      ExpectCheck({"-a", name, "SUMS"}, dir.path(), "f: OK\n", "", 0);
    }
  }
  // BLAKE2b takes the length of each line with -a; a tag with its size, only lines of that size.
  WriteFile(dir / "SUMS", HexDigestOf(*CheckedApplet(Algorithm::kBlake2b, 5), "f") + "  f\n");
  ExpectCheck({"-a", "blake2b", "SUMS"}, dir.path(), "f: OK\n", "", 0);
  ExpectCheck({"-a", "BLAKE2b-40", "SUMS"}, dir.path(), "f: OK\n", "", 0);
  ExpectCheck({"-a", "blake2b-256", "SUMS"}, dir.path(), "",
              "digestbox-check: SUMS: no properly formatted checksum lines found\n", 1);
  // BLAKE3 likewise, its 32 bytes untold, other sizes where -a names it.
  WriteFile(dir / "SUMS", HexDigestOf(*CheckedApplet(Algorithm::kBlake3, 5), "f") + "  f\n");
  ExpectCheck({"-a", "b3sum", "SUMS"}, dir.path(), "f: OK\n", "", 0);
  ExpectCheck({"-a", "BLAKE3-40", "SUMS"}, dir.path(), "f: OK\n", "", 0);
  ExpectCheck({"-a", "blake3-256", "SUMS"}, dir.path(), "",
              "digestbox-check: SUMS: no properly formatted checksum lines found\n", 1);
  const RunResult r = Check({"-a", "sha-255", "SUMS"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("digestbox-check: unknown algorithm sha-255: name one of\n", 0), 0u)
      << r.err;
}

// Output that cannot be written ends the run with the reason and status 1, as the system's
// tools end it.
TEST(Check, AWriteErrorIsToldAndFails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  WriteFile(dir / "f", "f");
  WriteFile(dir / "SUMS", ReferenceDigest("sha256sum", "f") + "  f\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"SUMS"}, {"--help"}, {"--version"}}) {
    SCOPED_TRACE(args[0]);
    RunOptions o;
    o.exe = CheckToolPath();
    o.cwd = dir.path();
    o.args = args;
    o.stdout_file = "/dev/full";
    const RunResult r = RunTool(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "digestbox-check: write error: No space left on device\n");
  }
}

// A standard output closed at the start cannot be written: the reports lost are told, status 1,
// as the system's checkers tell them; with nothing to print, nothing is lost.
TEST(Check, AClosedStandardOutputIsAWriteError) {
  TempDir dir;
  WriteFile(dir / "f", "f");
  WriteFile(dir / "SUMS", ReferenceDigest("sha256sum", "f") + "  f\n");
  RunOptions o;
  o.exe = CheckToolPath();
  o.cwd = dir.path();
  o.close_fds = {1};
  for (const bool status : {false, true}) {
    SCOPED_TRACE(status);
    o.args =
        status ? std::vector<std::string>{"--status", "SUMS"} : std::vector<std::string>{"SUMS"};
    const RunResult r = RunTool(o);
    EXPECT_EQ(r.err, status ? "" : "digestbox-check: write error: Bad file descriptor\n");
    EXPECT_EQ(r.status, status ? 0 : 1);
  }
}

TEST(Check, LinesOfAnotherAlgorithmOrLengthAreMalformedAndTheirFilesNotOpened) {
  TempDir dir;
  WriteFile(dir / "f", "f");
  const std::string md5 = ReferenceDigest("md5sum", "f");
  const std::string sha1 = ReferenceDigest("sha1sum", "f");
  // `gone` never exists: a line naming it that were taken would give FAILED open or read.
  WriteFile(dir / "SUMS", md5 + "  f\n" + sha1 + "  gone\n" + "SHA1 (gone) = " + sha1 + "\n" +
                              "MD5 (gone) = " + md5.substr(1) + "\n" + md5.substr(0, 31) +
                              "g  gone\n" + md5.substr(0, 16) + std::string(1, '\0') +
                              md5.substr(17) + "  gone\n" + md5 + "  go" + std::string(1, '\0') +
                              "ne\n");
  ExpectCheck({"-a", "md5sum", "SUMS"}, dir.path(), "f: OK\n",
              "digestbox-check: WARNING: 6 lines are improperly formatted\n", 0);
  ExpectCheck({"-a", "md5sum", "--strict", "--status", "SUMS"}, dir.path(), "", "", 1);
}

// -w names a tag that no algorithm here has as not supported, and a length that a tag's
// algorithm does not make as such.
TEST(Check, AWarningSaysWhatIsNotSupported) {
  TempDir dir;
  // Each line's warning is its own: a known tag of the wrong length after either says only
  // that the line is malformed.
  WriteFile(dir / "SUMS",
            "BLAKE2b-100 (f) = 00112233445566778899aabbcc\n"
            "SHA256 (f) = abc\n"
            "MD4 (f) = 00112233445566778899aabbccddeeff\n"
            "SHA256 (f) = abc\n");
  ExpectCheck({"-w", "SUMS"}, dir.path(), "",
              "digestbox-check: SUMS: 1: improperly formatted checksum line: BLAKE2b-100 names a "
              "length its algorithm does not make\n"
              "digestbox-check: SUMS: 2: improperly formatted checksum line\n"
              "digestbox-check: SUMS: 3: improperly formatted checksum line: MD4 is not "
              "supported\n"
              "digestbox-check: SUMS: 4: improperly formatted checksum line\n"
              "digestbox-check: SUMS: no properly formatted checksum lines found\n",
              1);
}

// Without -w, the first line of each list whose tag is not checked here (or names a length its
// algorithm does not make) is warned of all the same, once: the closing count alone would not
// say why. --status still names none.
TEST(Check, WithoutWarnTheFirstUnsupportedTagOfAListIsNamed) {
  TempDir dir;
  WriteFile(dir / "f", "f");
  const std::string md4 = "MD4 (f) = 00112233445566778899aabbccddeeff\n";
  WriteFile(dir / "SUMS", "junk\n" + ReferenceDigest("sha256sum", "f") + "  f\n" + md4 +
                              "HAS160 (f) = " + std::string(40, '0') + "\n" + md4);
  WriteFile(dir / "OTHER", "BLAKE2b-100 (f) = 00112233445566778899aabbcc\n" + md4);
  const std::string sums_md4 =
      "digestbox-check: SUMS: 3: improperly formatted checksum line: MD4 is not supported\n";
  const std::string sums_count = "digestbox-check: WARNING: 4 lines are improperly formatted\n";
  const std::string other =
      "digestbox-check: OTHER: 1: improperly formatted checksum line: BLAKE2b-100 names a length "
      "its algorithm does not make\n"
      "digestbox-check: OTHER: no properly formatted checksum lines found\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  const Case cases[] = {
      {{"SUMS"}, "f: OK\n", sums_md4 + sums_count, 0},
      {{"--quiet", "SUMS"}, "", sums_md4 + sums_count, 0},
      {{"--strict", "SUMS"}, "f: OK\n", sums_md4 + sums_count, 1},
      {{"--status", "SUMS", "OTHER"},
       "",
       "digestbox-check: OTHER: no properly formatted checksum lines found\n",
       1},
      {{"SUMS", "OTHER"}, "f: OK\n", sums_md4 + sums_count + other, 1},
      {{"OTHER", "SUMS"}, "f: OK\n", other + sums_md4 + sums_count, 1},
      // -w warns of every line, as before.
      {{"-w", "OTHER"},
       "",
       "digestbox-check: OTHER: 1: improperly formatted checksum line: BLAKE2b-100 names a length "
       "its algorithm does not make\n"
       "digestbox-check: OTHER: 2: improperly formatted checksum line: MD4 is not supported\n"
       "digestbox-check: OTHER: no properly formatted checksum lines found\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ExpectCheck(c.args, dir.path(), c.out, c.err, c.status);
  }
}

TEST(Check, ListsThatCannotBeReadAreReportedAndTheNextOneChecked) {
  TempDir dir;
  WriteFile(dir / "f", "f");
  WriteFile(dir / "GOOD", ReferenceDigest("sha1sum", "f") + "  f\n");
  WriteFile(dir / "BINARY", PatternBytes(100000));
  MakeDir(dir / "folder");
  struct Case {
    std::string list;
    std::string err;
  };
  std::vector<Case> cases = {
      {"nothing", "digestbox-check: nothing: No such file or directory\n"},
      {"folder", "digestbox-check: folder: Is a directory\n"},
      {"BINARY", "digestbox-check: BINARY: no properly formatted checksum lines found\n"},
  };
  if (geteuid() != 0) {
    WriteFile(dir / "SECRET", ReferenceDigest("sha1sum", "f") + "  f\n", 0);
    cases.push_back({"SECRET", "digestbox-check: SECRET: Permission denied\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    ExpectCheck({c.list, "GOOD"}, dir.path(), "f: OK\n", c.err, 1);
  }
}

TEST(Check, AFolderOrAMissingEntryIsAFailureToRead) {
  TempDir dir;
  MakeDir(dir / "folder");
  WriteFile(dir / "SUMS", ReferenceDigest("md5sum", "") + "  folder\n" +
                              ReferenceDigest("md5sum", "") + "  ./nothing\n");
  ExpectCheck({"SUMS"}, dir.path(), "folder: FAILED open or read\n./nothing: FAILED open or read\n",
              "digestbox-check: folder: Is a directory\n"
              "digestbox-check: ./nothing: No such file or directory\n"
              "digestbox-check: WARNING: 2 listed files could not be read\n",
              1);
}

TEST(Check, ALineOverTheLimitIsMalformedAndNeverHeldWhole) {
  if (ToolIsInstrumented()) GTEST_SKIP() << "the wrapper around the tool needs more address space";
  TempDir dir;
  WriteFile(dir / "f", "f");
  const std::string hex = ReferenceDigest("md5sum", "f");
  // At the limit the line is taken, and its name (too long for the system) cannot be opened;
  // one byte more and it is malformed.
  std::string at_limit_name;
  while (at_limit_name.size() + 2 < kMaxListLine - hex.size() - 2) at_limit_name += "d/";
  at_limit_name.resize(kMaxListLine - hex.size() - 2, 'n');
  const std::string at_limit = hex + "  " + at_limit_name;
  ASSERT_EQ(at_limit.size(), kMaxListLine);
  std::string list = hex + "  f\n" + at_limit + "\n" + at_limit + "n\n";
  list += hex + "  " + std::string(100u << 20, 'x') + "\n" + hex + "  ./f\n";
  WriteFile(dir / "SUMS", list);
  RunOptions o;
  o.exe = CheckToolPath();
  o.cwd = dir.path();
  o.args = {"SUMS"};
  o.in_child = LimitInChild(RLIMIT_AS, 64u << 20);
  const RunResult r = RunTool(o);
  // Not EXPECT_EQ: a difference would print the long name whole.
  EXPECT_TRUE(r.out == "f: OK\n" + at_limit_name + ": FAILED open or read\n./f: OK\n")
      << r.out.substr(0, 200);
  EXPECT_TRUE(r.err == "digestbox-check: " + at_limit_name +
                           ": File name too long\n"
                           "digestbox-check: WARNING: 2 lines are improperly formatted\n"
                           "digestbox-check: WARNING: 1 listed file could not be read\n")
      << r.err.substr(0, 200);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.signal, 0);
}

TEST(Check, AMillionLines) {
  // A tenth of them under a sanitizer or an emulator, which slow every entry many times over.
  const int lines = ToolIsInstrumented() ? 100000 : 1000000;
  TempDir dir;
  WriteFile(dir / "e", "");
  WriteFile(dir / "x", "x");
  const std::string line = ReferenceDigest("md5sum", "") + "  e\n";
  std::string list;
  list.reserve((lines + 1) * line.size());
  for (int i = 0; i < lines; ++i) list += line;
  list += ReferenceDigest("md5sum", "y") + "  x\n";
  WriteFile(dir / "SUMS", list);
  std::string out;
  out.reserve(lines * 6 + 10);
  for (int i = 0; i < lines; ++i) out += "e: OK\n";
  out += "x: FAILED\n";
  const RunResult r = Check({"SUMS"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "digestbox-check: WARNING: 1 computed checksum did NOT match\n");
  EXPECT_EQ(r.out.size(), out.size());
  EXPECT_TRUE(r.out == out);  // not EXPECT_EQ: a difference would print megabytes
}

// The checker run with standard error into standard output, so that the order of the two is
// seen.
RunResult CheckMerged(const std::vector<std::string>& args, const std::string& cwd) {
  RunOptions o;
  o.exe = CheckToolPath();
  o.args = args;
  o.cwd = cwd;
  o.in_child = [] { dup2(STDOUT_FILENO, STDERR_FILENO); };
  return RunTool(o);
}

TEST(Check, WarningsAndReasonsKeepTheirPlaceAmongTheReportsOfALongList) {
  // A list is read and checked in parts, the next read while one is checked: warnings of
  // malformed lines and reasons of files that cannot be read come where their lines are, at
  // the seams of the parts too (a part holds kChunkFiles entries), as one at a time gives them.
  TempDir dir;
  WriteFile(dir / "e", "");
  const std::string hex = ReferenceDigest("md5sum", "");
  constexpr int kPart = static_cast<int>(kChunkFiles), kLines = 2 * kPart + 1808;
  const std::set<int> malformed_after = {
      -1, 0, kPart - 2, kPart - 1, kPart, 2 * kPart - 2, 2 * kPart - 1, 2 * kPart, kLines - 1};
  const std::set<int> missing = {kPart - 1, kPart, 2 * kPart - 1, 2 * kPart};
  std::string list, want;
  int line = 0;
  auto malformed = [&] {
    list += "not a line\n";
    want += "digestbox-check: SUMS: " + std::to_string(++line) +
            ": improperly formatted checksum line\n";
  };
  if (malformed_after.count(-1) != 0) malformed();
  for (int i = 0; i < kLines; ++i) {
    ++line;
    if (missing.count(i) != 0) {
      list += hex + "  m\n";
      // The reason first, as the system's checkers give it.
      want += "digestbox-check: m: No such file or directory\nm: FAILED open or read\n";
    } else {
      list += hex + "  e\n";
      want += "e: OK\n";
    }
    if (malformed_after.count(i) != 0) malformed();
  }
  want +=
      "digestbox-check: WARNING: 9 lines are improperly formatted\n"
      "digestbox-check: WARNING: 4 listed files could not be read\n";
  WriteFile(dir / "SUMS", list);
  const RunResult r = CheckMerged({"-w", "SUMS"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.size(), want.size());
  EXPECT_TRUE(r.out == want);  // not EXPECT_EQ: a difference would print half a megabyte
}

TEST(Check, ManyMalformedLinesBeforeTheFirstWellFormedOne) {
  // More warnings than a part holds (about 1 MiB of them) before the line that chooses the
  // algorithm: they come first, in order, then the refusal of an ambiguous length, or the
  // reports once the line is tagged.
  TempDir dir;
  WriteFile(dir / "f", "f");
  const std::string hex = ReferenceDigest("sha256sum", "f");
  constexpr int kMalformed = 30000;
  std::string malformed, warnings;
  for (int i = 1; i <= kMalformed; ++i) {
    malformed += "x\n";
    warnings +=
        "digestbox-check: SUMS: " + std::to_string(i) + ": improperly formatted checksum line\n";
  }
  const std::string at = std::to_string(kMalformed + 1);
  struct Case {
    std::string last_line;
    std::string after;  // what follows the warnings
    int status;
  };
  const Case cases[] = {
      {hex + "  f\n", "f: OK\ndigestbox-check: WARNING: 30000 lines are improperly formatted\n", 0},
      {"SHA256 (f) = " + hex + "\n",
       "f: OK\ndigestbox-check: WARNING: 30000 lines are improperly formatted\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_line);
    WriteFile(dir / "SUMS", malformed + c.last_line);
    const RunResult r = CheckMerged({"--warn", "SUMS"}, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out == warnings + c.after) << r.out.substr(r.out.size() - 300);
  }
}

TEST(Check, AMillionWarningsAreNotHeldInMemory) {
  if (ToolIsInstrumented()) GTEST_SKIP() << "the wrapper around the tool needs more address space";
  // After a file, a million malformed lines with -w: about 60 MB of warnings, printed as the
  // list is read, not gathered until its end.
  TempDir dir;
  WriteFile(dir / "e", "");
  constexpr int kLines = 1000000;
  std::string list = ReferenceDigest("md5sum", "") + "  e\n";
  list.reserve(list.size() + 2 * kLines);
  for (int i = 0; i < kLines; ++i) list += "x\n";
  WriteFile(dir / "SUMS", list);
  RunOptions o;
  o.exe = CheckToolPath();
  o.cwd = dir.path();
  o.args = {"-w", "SUMS"};
  o.in_child = LimitInChild(RLIMIT_AS, 64u << 20);
  const RunResult r = RunTool(o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "e: OK\n");
  const std::string last = "digestbox-check: SUMS: " + std::to_string(kLines + 1) +
                           ": improperly formatted checksum line\n"
                           "digestbox-check: WARNING: " +
                           std::to_string(kLines) + " lines are improperly formatted\n";
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), kLines + 1);
  EXPECT_TRUE(r.err.size() >= last.size() && r.err.substr(r.err.size() - last.size()) == last)
      << r.err.substr(0, 200);
}

TEST(Check, WithOneDescriptorToSpareEveryFileIsStillRead) {
  if (ToolIsInstrumented())
    GTEST_SKIP() << "the wrapper around the tool needs descriptors of its own";
  // Standard input, output and error, the list, and one more: the list engine's workers take
  // turns for it, and a file whose open finds none free is tried again when no other worker
  // holds one, where its result is final. The next chunk is read meanwhile, from a list of many
  // folders, each of whose listings would take that one descriptor, so the reading must open
  // nothing. The same for a list whose SHA-256 and SHA3-256 lines alternate, untold: a file
  // that does not match the first candidate is read a second time, and that open too waits for
  // no other worker to hold the descriptor.
  TempDir dir;
  constexpr int kFolders = 600, kFiles = 16;
  std::string list, trial_list, want;
  const std::string md5 = ReferenceDigest("md5sum", "");
  const std::string sha256 = ReferenceDigest("sha256sum", ""),
                    sha3 = ReferenceDigest("sha3sum256", "");
  for (int d = 0; d < kFolders; ++d) {
    const std::string folder = "d" + std::to_string(d);
    MakeDir(dir / folder);
    for (int f = 0; f < kFiles; ++f) {
      const std::string name = folder + "/f" + std::to_string(f);
      WriteFile(dir / name, "");
      list += md5 + "  " + name + "\n";
      trial_list += (f % 2 == 0 ? sha256 : sha3) + "  " + name + "\n";
      want += name + ": OK\n";
    }
  }
  WriteFile(dir / "SUMS", list);
  WriteFile(dir / "TRIAL", trial_list);
  RunOptions o;
  o.exe = CheckToolPath();
  o.cwd = dir.path();
  o.in_child = LimitInChild(RLIMIT_NOFILE, 5);
  for (const char* name : {"SUMS", "TRIAL"}) {
    o.args = {name};
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(::testing::Message() << name << " " << run);
      const RunResult r = RunTool(o);
      EXPECT_EQ(r.err.substr(0, 200), "");
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(r.out == want) << r.out.substr(0, 200);
    }
  }
}

// With no descriptor to spare but the list's, standard error still tells why each file could
// not be read and what became of the next list, as the system's checkers tell it.
TEST(Check, AtTheDescriptorLimitStandardErrorIsKept) {
  if (ToolIsInstrumented())
    GTEST_SKIP() << "the wrapper around the tool needs descriptors of its own";
  TempDir dir;
  WriteFile(dir / "x", "x");
  WriteFile(dir / "SUMS", ReferenceDigest("sha256sum", "x") + "  x\n");
  RunOptions o;
  o.exe = CheckToolPath();
  o.cwd = dir.path();
  o.args = {"SUMS", "no-such-list"};
  o.in_child = LimitInChild(RLIMIT_NOFILE, 4);
  const RunResult r = RunTool(o);
  EXPECT_EQ(r.out, "x: FAILED open or read\n");
  EXPECT_EQ(r.err,
            "digestbox-check: x: Too many open files\n"
            "digestbox-check: WARNING: 1 listed file could not be read\n"
            "digestbox-check: no-such-list: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

// With the list on standard input and no descriptor free at all, standard error still tells
// why each file could not be read, whatever algorithm its line is of (ours or the library's,
// told or by trial).
TEST(Check, WithNoDescriptorFreeStandardErrorIsKept) {
  if (ToolIsInstrumented())
    GTEST_SKIP() << "the wrapper around the tool needs descriptors of its own";
  TempDir dir;
  WriteFile(dir / "x", "x");
  WriteFile(dir / "SUMS", ReferenceDigest("sha256sum", "x") +
                              "  x\nSHA3-256 (x) = " + ReferenceDigest("sha3sum256", "x") + "\n" +
                              ReferenceDigest("sha3sum256", "x") + "  x\n");
  RunOptions o;
  o.exe = CheckToolPath();
  o.cwd = dir.path();
  o.in_child = LimitInChild(RLIMIT_NOFILE, 3);
  o.args = {"--version"};
  if (RunTool(o).status != 0)
    GTEST_SKIP() << "a dynamically linked checker cannot start: its loader needs a descriptor";
  o.args = {};
  o.input_file = dir / "SUMS";
  const RunResult r = RunTool(o);
  EXPECT_EQ(r.out, "x: FAILED open or read\nx: FAILED open or read\nx: FAILED open or read\n");
  EXPECT_EQ(r.err,
            "digestbox-check: x: Too many open files\n"
            "digestbox-check: x: Too many open files\n"
            "digestbox-check: x: Too many open files\n"
            "digestbox-check: WARNING: 3 listed files could not be read\n");
  EXPECT_EQ(r.status, 1);
}

// Under a small address-space limit a long list is still checked to its end, in about as
// little as the system's checker needs: 1 MiB more than the checker takes to start at all (a
// static executable maps 2.8 MB; the system's checker runs this list in 3 MiB).
TEST(Check, ALongListFinishesInLittleAddressSpace) {
  if (ToolIsInstrumented()) GTEST_SKIP() << "the wrapper around the tool needs more address space";
  TempDir dir;
  // The least address space (to 64 KiB) in which it starts and ends.
  const rlim_t high = LeastAddressSpaceOfCheck(dir.path());
  WriteFile(dir / "e", "");
  const std::string line = ReferenceDigest("md5sum", "") + "  e\n";
  std::string list;
  for (int i = 0; i < 200000; ++i) list += line;
  WriteFile(dir / "SUMS", list);
  const RunResult r =
      CheckInAddressSpace({"--quiet", "SUMS"}, dir.path(), high + (rlim_t{1} << 20));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "") << "started in " << high / 1024 << " KiB";
  EXPECT_EQ(r.status, 0);
}

TEST(Check, AFifoListedIsReadInItsTurn) {
  TempDir dir;
  WriteFile(dir / "a", "a");
  WriteFile(dir / "b", "b");
  ASSERT_EQ(mkfifo((dir / "p").c_str(), 0644), 0);
  WriteFile(dir / "SUMS", ReferenceDigest("sha1sum", "a") + "  a\n" +
                              ReferenceDigest("sha1sum", "through the fifo") + "  p\n" +
                              ReferenceDigest("sha1sum", "b") + "  b\n");
  std::thread writer = FifoWriter(dir / "p", "through the fifo");
  ExpectCheck({"SUMS"}, dir.path(), "a: OK\np: OK\nb: OK\n", "", 0);
  writer.join();
}

// A list from a pipe is answered line by line: the verdict of a line that has arrived is out
// before the next line is written, as a program that writes a line and waits for its answer
// needs. The bound is a minute: far longer than any check of one file takes.
TEST(Check, ALineFromAPipeIsAnsweredBeforeTheNextArrives) {
  TempDir dir;
  WriteFile(dir / "a", "a");
  WriteFile(dir / "b", "b");
  // A well-formed line gets its report, and under -w a malformed one its warning (standard error
  // goes where standard output goes, here).
  const struct {
    std::vector<std::string> args;
    std::string first_line;
    std::string first_answer;
  } kCases[] = {
      {{"LIST"}, ReferenceDigest("sha256sum", "a") + "  a\n", "a: OK\n"},
      {{"-w", "LIST"},
       "garbage\n",
       "digestbox-check: LIST: 1: improperly formatted checksum line\n"},
  };
  ASSERT_EQ(mkfifo((dir / "LIST").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir / "OUT").c_str(), 0644), 0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.first_line);
    std::string first_answer, rest;
    std::thread feeder([&dir, &c, &first_answer, &rest] {
      // The checker opens its standard output first, then the list.
      const int out = open((dir / "OUT").c_str(), O_RDONLY | O_CLOEXEC);
      const int list = open((dir / "LIST").c_str(), O_WRONLY | O_CLOEXEC);
      if (out < 0 || list < 0) return;
      EXPECT_EQ(write(list, c.first_line.data(), c.first_line.size()),
                static_cast<ssize_t>(c.first_line.size()));
      char buf[4096];
      while (first_answer.find('\n') == std::string::npos) {
        struct pollfd p = {out, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1) break;
        const ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0) break;
        first_answer.append(buf, static_cast<std::size_t>(n));
      }
      const std::string b = ReferenceDigest("sha256sum", "b") + "  b\n";
      EXPECT_EQ(write(list, b.data(), b.size()), static_cast<ssize_t>(b.size()));
      close(list);
      for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;)
        rest.append(buf, static_cast<std::size_t>(n));
      close(out);
    });
    RunOptions o;
    o.exe = CheckToolPath();
    o.cwd = dir.path();
    o.args = c.args;
    o.stdout_file = dir / "OUT";
    o.in_child = [] { dup2(STDOUT_FILENO, STDERR_FILENO); };
    const RunResult r = RunTool(o);
    feeder.join();
    EXPECT_EQ(first_answer, c.first_answer);
    EXPECT_EQ(rest, c.args.size() == 1 ? "b: OK\n"
                                       : "b: OK\ndigestbox-check: WARNING: 1 line is improperly "
                                         "formatted\n");
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
}  // namespace digestbox::testing
