// The tool started under its applet names, its command line and its standard-input road.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hash/applets.h"
#include "run_tool.h"

namespace digestbox::testing {
namespace {

// Starts the built tool as a child process and compares what it prints, how it exits and which
// signal ends it with expected values. A test puts start name, arguments, environment and input
// into a RunOptions, then passes it to ExpectRun, or to RunTool when it inspects the result
// itself. Expected digests come from helpers such as ReferenceDigest, apart from one literal MD5
// value. Googletest builds a new fixture for each test, so links made in dir_ are not shared
// between tests. Several tests reuse one RunOptions for successive runs, so a field set earlier
// stays in force until it is replaced.
const char kUsage[] = "  -author\n    \t\n  -install string\n    \t\n";

// The first word is shown as given, not cut to its base name: "./some/dir/sha1sum" gives "Usage of
// ./some/dir/sha1sum:".
std::string Usage(const std::string& first_word) {
  return "Usage of " + first_word + ":\n" + kUsage;
}

class AppletTest : public ::testing::Test {
 protected:
  // A folder beside the tool, so that hard links to it stay on its file system.
  AppletTest() : dir_(ToolDir()) {}
  // link() fails when the name already exists, so a test can link each name only once. A failed
  // ASSERT leaves this helper but not the test that called it.
  void Link(const std::string& name) {
    ASSERT_EQ(link(ToolPath().c_str(), (dir_ / name).c_str()), 0);
  }
  void Symlink(const std::string& name) {
    ASSERT_EQ(symlink(ToolPath().c_str(), (dir_ / name).c_str()), 0);
  }
  TempDir dir_;
};

TEST_F(AppletTest, LinkNameChoosesTheAlgorithm) {
  MakeDir(dir_ / "hard");
  MakeDir(dir_ / "soft");
  ASSERT_EQ(link(ToolPath().c_str(), (dir_ / "hard/sha1sum").c_str()), 0);
  ASSERT_EQ(symlink(ToolPath().c_str(), (dir_ / "soft/sha1sum").c_str()), 0);
  const std::string expected = ReferenceDigest("sha1sum", "abc") + "\n";
  for (const char* kind : {"hard", "soft"}) {
    const std::string folder = dir_ / kind;
    // The "/nonexistent" and empty PATH values rule out a PATH search, so those starts can resolve
    // only through the slash in argv0 and, when relative, the working folder.
    const struct {
      std::string argv0;
      std::string path_env;
      std::string cwd;
    } kStarts[] = {
        {folder + "/sha1sum", "/nonexistent", "/"},  // absolute
        {"./sha1sum", "/nonexistent", folder},       // relative, with a slash
        {std::string(kind) + "/sha1sum", "", dir_.path()},
        {"sha1sum", "/nonexistent:" + folder, "/"},  // found along PATH
    };
    for (const auto& s : kStarts) {
      RunOptions o;
      // exe is the file to start and argv0 the word the tool sees, so all four starts run the same
      // link and differ only in how its name must be resolved.
      o.exe = folder + "/sha1sum";
      o.argv0 = s.argv0;
      o.env = PathEnv(s.path_env);
      o.cwd = s.cwd;
      o.input = "abc\n";
      SCOPED_TRACE(std::string(kind) + " " + s.argv0);
      ExpectRun(o, expected);
    }
  }
}

TEST_F(AppletTest, EveryAppletDigestsTrimmedInput) {
  // The three bytes e3 80 80 are U+3000, a white space character in UTF-8. It is trimmed with the
  // ASCII ones around it, while the space inside "abc def" stays.
  const std::string input = " \t abc def\xe3\x80\x80\r\n\n";
  for (std::string_view applet : HashNames) {
    std::string name(applet);
    Link(name);
    RunOptions o;
    o.exe = dir_ / name;
    o.input = input;
    // The same applet chosen by the first argument when the start name is none.
    RunOptions p;
    p.args = {name};
    p.input = input;
    const std::string expected = ReferenceDigest(name, "abc def") + "\n";
    SCOPED_TRACE(name);
    ExpectRun(o, expected);
    ExpectRun(p, expected);
  }
}

TEST_F(AppletTest, TrimmingEdges) {
  // White space is recognised as whole UTF-8 characters: c2 a0 (U+00A0) and c2 85 (U+0085) both
  // go, leaving "x". The control byte 1f is kept, so only the final space of that input is
  // dropped. Input of nothing but white space digests as empty.
  const struct {
    std::string input;
    std::string digested;
  } kCases[] = {
      {"", ""},
      {" \n \n\t", ""},
      {"abc\x85", "abc\x85"},  // a lone 0x85 byte is no white space
      {"\xc2\xa0x\xc2\x85", "x"},
      {"\x1fx\x1f ", "\x1fx\x1f"},
  };
  for (const auto& c : kCases) {
    RunOptions o;
    o.args = {"sha256sum"};
    o.input = c.input;
    ExpectRun(o, ReferenceDigest("sha256sum", c.digested) + "\n");
  }
}

// Standard input redirected from a file is read as a file is (a reading thread beside the
// hashing one past the first 32 MiB, where that is faster here), from wherever its descriptor
// stands, and trimmed exactly as from a pipe.
TEST_F(AppletTest, StandardInputFromAFileIsTrimmedAsFromAPipe) {
  const std::string body = "a" + PatternBytes(36 << 20) + "z";  // past two trial stretches
  const std::string spaces(200000, ' ');                        // past the space held in memory
  const struct {
    const char* what;
    std::string bytes;
    off_t from;  // where the descriptor stands when the tool starts
    std::string digested;
  } kCases[] = {
      {"small", " \t abc\r\n", 0, "abc"},
      {"large, spaces at both ends", " \t\xe3\x80\x80" + body + "\r\n\xe2\x80\x83 ", 0, body},
      {"large, begun past a word", "skipme " + body + "\n", 6, body},
      {"large, more trailing space than is held", body + spaces + "\n", 0, body},
      {"large, space inside kept", body + spaces + "y" + spaces, 0, body + spaces + "y"},
  };
  for (const auto& c : kCases) {
    WriteFile(dir_ / "in", c.bytes);
    for (const std::string applet : {"md5sum", "sha256sum"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + applet);
      const std::string expected = ReferenceDigest(applet, c.digested) + "\n";
      RunOptions o;
      o.args = {applet};
      o.input_file = dir_ / "in";
      const off_t from = c.from;
      o.in_child = [from] { lseek(STDIN_FILENO, from, SEEK_SET); };
      ExpectRun(o, expected);
      RunOptions p;
      p.args = {applet};
      p.input = c.bytes.substr(static_cast<std::size_t>(c.from));
      ExpectRun(p, expected);
    }
  }
}

TEST_F(AppletTest, NamesThatAreNoApplet) {
  // Matching is case-sensitive, and at most one extension is dropped: md5sum.tar.gz does not
  // become md5sum.
  for (const char* name : {"SHA1SUM", "md5sum.tar.gz", ".sha1sum", "digest"}) {
    Link(name);
    RunOptions o;
    o.exe = dir_ / name;
    o.input = "abc";
    RunResult alone = RunTool(o);
    EXPECT_EQ(alone.out, "") << name;
    EXPECT_EQ(alone.status, 0);
    o.args = {"foo"};
    {
      SCOPED_TRACE(name);
      ExpectRun(o, "");
    }
    o.args = {"sha1sum"};
    {
      SCOPED_TRACE(name);
      ExpectRun(o, ReferenceDigest("sha1sum", "abc") + "\n");
    }
  }
  // An extension is dropped: md5sum.exe is md5sum.
  Link("md5sum.exe");
  RunOptions o;
  o.exe = dir_ / "md5sum.exe";
  o.input = "abc";
  ExpectRun(o, ReferenceDigest("md5sum", "abc") + "\n");
}

TEST_F(AppletTest, AppletNameMakesTheFirstArgumentAPattern) {
  Link("sha256sum");
  RunOptions o;
  o.exe = dir_ / "sha256sum";
  o.args = {"md5sum"};
  // The test puts only the sha256sum link in this folder. A file named md5sum here would match the
  // pattern and change the result.
  o.cwd = dir_.path();
  o.input = "abc";
  ExpectRun(o, "");  // no file named md5sum: nothing, and standard input is not digested
}

TEST_F(AppletTest, PathSearchStopsAtANonExecutableName) {
  MakeDir(dir_ / "first");
  MakeDir(dir_ / "second");
  // Mode 0644 has no execute bit. The search must end at this file instead of going on to
  // "second", as execvp would.
  WriteFile(dir_ / "first/sha1sum", "not a program", 0644);
  ASSERT_EQ(link(ToolPath().c_str(), (dir_ / "second/sha1sum").c_str()), 0);
  RunOptions o;
  o.exe = dir_ / "second/sha1sum";
  o.argv0 = "sha1sum";
  o.env = PathEnv(dir_ / "first" + ":" + dir_ / "second");
  o.input = "abc";
  ExpectRun(o, "");     // the name resolves to nothing
  o.args = {"md5sum"};  // so the first argument is looked up instead
  ExpectRun(o, ReferenceDigest("md5sum", "abc") + "\n");
  // A missing earlier entry is skipped.
  o.env = PathEnv(dir_ / "missing" + ":" + dir_ / "second");
  // The arguments must be cleared: once sha1sum resolves again, a leftover "md5sum" would be taken
  // as a file pattern.
  o.args = {};
  ExpectRun(o, ReferenceDigest("sha1sum", "abc") + "\n");
}

TEST_F(AppletTest, MalformedCommandLines) {
  // Parsing ends at the first word that decides the outcome: -nope is reported although -h
  // follows, and --help=1 gives status 0 although -x follows. Help has an empty message, so only
  // the usage text is expected on standard error.
  const struct {
    std::vector<std::string> args;
    std::string message;
    int status;
  } kCases[] = {
      {{"-x=1"}, "flag provided but not defined: -x\n", 2},
      {{"---x"}, "bad flag syntax: ---x\n", 2},
      {{"-install"}, "flag needs an argument: -install\n", 2},
      {{"-author=yes"}, "invalid boolean value \"yes\" for -author: parse error\n", 2},
      {{"-author=\xff\n"}, "invalid boolean value \"\\xff\\n\" for -author: parse error\n", 2},
      {{"-author", "-nope", "-h"}, "flag provided but not defined: -nope\n", 2},
      {{"-h"}, "", 0},
      {{"--help=1", "-x"}, "", 0},
  };
  for (const auto& c : kCases) {
    // One base name is an applet and the other is not; flag handling must be the same for both.
    for (const std::string& argv0 : {std::string("./some/dir/sha1sum"), std::string("x")}) {
      RunOptions o;
      o.exe = ToolPath();
      o.argv0 = argv0;
      o.args = c.args;
      o.input = "abc";
      SCOPED_TRACE(c.message);
      ExpectRun(o, "", c.message + Usage(argv0), c.status);
    }
  }
}

TEST_F(AppletTest, DoubleDashAndLoneDash) {
  WriteFile(dir_ / "-author", "x");
  WriteFile(dir_ / "-", "y");
  RunOptions o;
  o.cwd = dir_.path();
  o.args = {"md5sum", "--", "-author"};  // flags end at md5sum: "--" is a pattern here
  ExpectRun(o, ReferenceDigest("md5sum", "x") + "  -author\n");
  // Here "--" comes before the applet name and ends the flags, so "-author" and "-" are both
  // files. "-" gives the digest of its content "y", not of standard input, and its line comes
  // first although it was named last.
  o.args = {"--", "md5sum", "-author", "-"};
  ExpectRun(
      o, ReferenceDigest("md5sum", "y") + "  -\n" + ReferenceDigest("md5sum", "x") + "  -author\n");
}

TEST_F(AppletTest, ClosedStandardDescriptors) {
  RunOptions o;
  o.args = {"sha256sum"};
  // A closed standard input counts as empty input. Each later step replaces this list, so one
  // descriptor is closed per run.
  o.close_fds = {0};
  ExpectRun(o, ReferenceDigest("sha256sum", "") + "\n");

  o.close_fds = {1};
  o.input = "abc";
  ExpectRun(o, "");

  o.close_fds = {2};
  o.args = {"-x"};
  ExpectRun(o, "", "", 2);
}

TEST_F(AppletTest, BrokenPipeEndsTheRunEvenWhenIgnored) {
  RunOptions o;
  o.args = {"sha256sum"};
  o.input = "abc";
  o.stdout_to_closed_pipe = true;
  // An ignored signal stays ignored across exec, and a write to the closed pipe would then merely
  // fail with EPIPE. The run must still die of SIGPIPE.
  o.ignore_sigpipe = true;
  RunResult r = RunTool(o);
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");
  o.args = {"-author"};
  r = RunTool(o);
  EXPECT_EQ(r.signal, SIGPIPE);
  // Started with SIGPIPE blocked: still the signal.
  o.in_child = [] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigprocmask(SIG_BLOCK, &set, nullptr);
  };
  EXPECT_EQ(RunTool(o).signal, SIGPIPE);
}

TEST_F(AppletTest, FullOutputDeviceGivesStatusOne) {
  RunOptions o;
  o.args = {"sha256sum"};
  o.input = "abc";
  // Every write to /dev/full fails with ENOSPC. The loss shows only in status 1, with nothing on
  // standard error.
  o.stdout_file = "/dev/full";
  RunResult r = RunTool(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, "");
  // The run goes on after a lost line: every link is still made.
  MakeDir(dir_ / "bin");
  o.args = {"-install", dir_ / "bin"};
  r = RunTool(o);
  EXPECT_EQ(r.status, 1);
  for (std::string_view name : HashNames) {
    // stat follows symbolic links, so a link that points nowhere would fail here too.
    struct stat st;
    EXPECT_EQ(stat((dir_ / ("bin/" + std::string(name))).c_str(), &st), 0) << name;
  }
}

TEST_F(AppletTest, StandardInputUnderAReadErrorOrForcedFipsMode) {
  struct Case {
    const char* what;
    std::string applet;
    std::map<std::string, std::string> env;
    std::string input;
    // When set, this path becomes standard input; the read error case names a folder.
    std::optional<std::string> input_file;
    std::string out;
  };
  const Case cases[] = {
      // Reading a directory fails with EISDIR: no digest of a partial input is printed.
      {"read error", "sha256sum", {}, "", dir_.path(), ""},
      // The environment forcing the hash library into FIPS mode changes nothing (RFC 1321's
      // "abc").
      {"MD5 under forced FIPS mode",
       "md5sum",
       {{"LIBGCRYPT_FORCE_FIPS_MODE", "1"}},
       "abc",
       std::nullopt,
       "900150983cd24fb0d6963f7d28e17f72\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions o;
    o.args = {c.applet};
    o.env = c.env;
    o.input = c.input;
    o.input_file = c.input_file;
    ExpectRun(o, c.out);
  }
}

TEST_F(AppletTest, NoCommandLineWordsAtAll) {
  RunOptions o;
  // Without even argv[0] there is neither a start name nor a first argument to choose an applet,
  // so the waiting input is not digested.
  o.no_argv = true;
  o.input = "abc";
  ExpectRun(o, "");
}

TEST_F(AppletTest, FilesUnderForcedFipsModeEachGetTheirOwnDigest) {
  // One hasher serves every file of a run: each must start from a fresh state.
  TempDir dir;
  // "a" and "b" hold the same bytes, so state left over from "a" would show as a different digest
  // for "b". The empty "d" comes after 70000 bytes and must still give the digest of empty input.
  const std::string files[][2] = {
      {"a", "abc"}, {"b", "abc"}, {"c", PatternBytes(70000)}, {"d", ""}};
  for (const auto& [name, bytes] : files) WriteFile(dir / name, bytes);
  for (const std::string applet : {"md5sum", "sha1sum", "sha256sum", "sha3sum256"}) {
    std::string expected;
    for (const auto& [name, bytes] : files) expected += ExpectedLine(applet, bytes, name);
    // The expected lines are built once, before this loop, because the setting must not change
    // them.
    for (const char* fips : {"1", "0"}) {
      SCOPED_TRACE(applet + " with LIBGCRYPT_FORCE_FIPS_MODE=" + fips);
      RunOptions o;
      o.cwd = dir.path();
      o.args = {applet, "a", "b", "c", "d"};
      o.env = {{"LIBGCRYPT_FORCE_FIPS_MODE", fips}};
      ExpectRun(o, expected);
    }
  }
}

}  // namespace
}  // namespace digestbox::testing
