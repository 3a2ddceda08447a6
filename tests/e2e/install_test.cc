// The link installer and the author block.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hash/applets.h"
#include "install/author_config.h"
#include "run_tool.h"

namespace digestbox::testing {
namespace {

// Runs the tool with -install and compares its whole standard output with a report rebuilt here,
// one line for each entry of HashNames, in order. The flags in made choose between the line for a
// new hard link and the line for a failure, and link_dir must end in a slash because the name is
// appended directly. The fixture gives each test its own temporary directory. Plain cases go
// through Install; tests that need another executable, argv0 or environment fill RunOptions
// themselves. Some tests also compare inode numbers, to show which file the links really are.
std::string Report(const std::string& link_dir, const std::string& exe,
                   const std::vector<bool>& made) {
  std::string text;
  for (std::size_t i = 0; i < HashNames.size(); ++i) {
    text += "为 " + link_dir + std::string(HashNames[i]) + "\t<<===>>\t" + exe +
            (made[i] ? " 创建了硬链接\n" : " 创建链接错误\n");
  }
  return text;
}

// Indexed by position in HashNames, so kApplets must have at least as many entries.
const std::vector<bool> kAll(kApplets.size(), true), kNone(kApplets.size(), false);

// With follow false a symbolic link gives its own inode, not its target's. A path that cannot be
// examined gives 0.
ino_t Inode(const std::string& path, bool follow = true) {
  struct stat st;
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return 0;
  return st.st_ino;
}

class InstallTest : public ::testing::Test {
 protected:
  // Beside the tool, so that the links can be made on its file system.
  InstallTest() : dir_(ToolDir()) {}
  // Status 0 is expected even when links fail or the directory is missing: failures show only in
  // the printed text. The checks are not fatal, so the caller still gets the result to compare.
  RunResult Install(const std::string& text, const std::string& cwd = "") {
    RunOptions o;
    o.args = {"-install", text};
    o.cwd = cwd;
    RunResult r = RunTool(o);
    EXPECT_EQ(r.err, "") << "the installer says nothing on standard error";
    EXPECT_EQ(r.status, 0);
    return r;
  }
  TempDir dir_;
};

TEST_F(InstallTest, FirstRunLinksAllSecondRunChangesNothing) {
  MakeDir(dir_ / "bin");
  RunResult first = Install(dir_ / "bin");
  EXPECT_EQ(first.out, Report(dir_ / "bin/", ToolPath(), kAll));
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.status, 0);
  for (std::string_view name : HashNames) {
    EXPECT_EQ(Inode(dir_ / ("bin/" + std::string(name))), Inode(ToolPath())) << name;
  }
  // Every name is taken by now, so each link fails and is reported as such, yet the status stays
  // 0.
  RunResult second = Install(dir_ / "bin");
  EXPECT_EQ(second.out, Report(dir_ / "bin/", ToolPath(), kNone));
  EXPECT_EQ(second.status, 0);
}

TEST_F(InstallTest, ExistingNameIsLeftAlone) {
  MakeDir(dir_ / "bin");
  WriteFile(dir_ / "bin/sha1sum", "mine");
  std::vector<bool> made = kAll;
  // Index 1 is the place of sha1sum in HashNames; only its line turns into a failure.
  made[1] = false;
  EXPECT_EQ(Install(dir_ / "bin").out, Report(dir_ / "bin/", ToolPath(), made));
  EXPECT_EQ(ReadFileBytes(dir_ / "bin/sha1sum"), "mine");
}

TEST_F(InstallTest, DirectoryTexts) {
  MakeDir(dir_ / "u");
  MakeDir(dir_ / "x");
  MakeDir(dir_ / "x/y");
  ASSERT_EQ(symlink("x/y", (dir_ / "ylink").c_str()), 0);
  const struct {
    std::string text;
    std::string cwd;
    std::string link_dir;
  } kCases[] = {
      {".", dir_ / "u", dir_ / "u/"},
      {"../x/./y", dir_ / "u", dir_ / "x/y/"},
      {dir_ / "x//", "", dir_ / "x/"},
      {dir_.path() + "/u/../ylink/", "", dir_ / "ylink/"},  // built from the text, not the target
  };
  for (const auto& c : kCases) {
    RunResult r = Install(c.text, c.cwd);
    EXPECT_EQ(r.out, Report(c.link_dir, ToolPath(), kAll)) << c.text;
    // The second and the last case both end in x/y, one by its path and one through ylink. Links
    // left from the earlier case would turn the later report into failures.
    for (std::string_view name : HashNames) unlink((c.link_dir + std::string(name)).c_str());
  }
  WriteFile(dir_ / "file", "");
  // A regular file, an absent absolute path and an absent relative one: no report line at all, not
  // a list of failures.
  for (const std::string& text : {dir_ / "file", dir_ / "missing", std::string("missing")}) {
    RunResult r = Install(text, dir_.path());
    EXPECT_EQ(r.out, "") << text;
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(InstallTest, TargetIsTheExecutablePathAsResolved) {
  MakeDir(dir_ / "bin");
  MakeDir(dir_ / "to");
  ASSERT_EQ(link(ToolPath().c_str(), (dir_ / "bin/md5sum").c_str()), 0);
  RunOptions o;
  o.exe = dir_ / "bin/md5sum";
  // The report joins the working directory and this text without cleaning it, so "./" stays in the
  // middle: bin/./md5sum.
  o.argv0 = "./md5sum";
  o.cwd = dir_ / "bin";
  o.args = {"-install", dir_ / "to"};
  // PWD names the working directory through a symbolic link: it is used as it is.
  ASSERT_EQ(symlink("bin", (dir_ / "binlink").c_str()), 0);
  o.env = {{"PWD", dir_ / "binlink"}};
  ExpectRun(o, Report(dir_ / "to/", dir_ / "binlink/./md5sum", kAll));
  // A PWD that names another directory is not believed.
  for (std::string_view name : HashNames) unlink((dir_ / ("to/" + std::string(name))).c_str());
  // This directory exists but is not the working directory, so the expected path falls back to
  // bin, the real one.
  o.env = {{"PWD", dir_ / "to"}};
  ExpectRun(o, Report(dir_ / "to/", dir_ / "bin/./md5sum", kAll));
}

TEST_F(InstallTest, StartedThroughASymbolicLinkLinksTheRealFile) {
  MakeDir(dir_ / "bin");
  MakeDir(dir_ / "to");
  ASSERT_EQ(symlink(ToolPath().c_str(), (dir_ / "bin/tool").c_str()), 0);
  RunOptions o;
  o.exe = dir_ / "bin/tool";
  o.args = {"-install", dir_ / "to"};
  ExpectRun(o, Report(dir_ / "to/", dir_ / "bin/tool", kAll));
  for (std::string_view name : HashNames) {
    std::string link_path = dir_ / ("to/" + std::string(name));
    // Without following, a hard link made to bin/tool itself would show the symbolic link's inode
    // and fail here; following it would hide the difference.
    EXPECT_EQ(Inode(link_path, false), Inode(ToolPath())) << name;
  }
}

TEST_F(InstallTest, ExecutableInTheDirectoryUnderAnAppletName) {
  MakeDir(dir_ / "bin");
  ASSERT_EQ(link(ToolPath().c_str(), (dir_ / "bin/sha256sum").c_str()), 0);
  RunOptions o;
  o.exe = dir_ / "bin/sha256sum";
  o.args = {"-install", dir_ / "bin"};
  std::vector<bool> made = kAll;
  // Index 2 is sha256sum, the running executable itself: its name is already taken, and the other
  // names are still linked.
  made[2] = false;
  ExpectRun(o, Report(dir_ / "bin/", dir_ / "bin/sha256sum", made));
}

TEST_F(InstallTest, UnresolvableExecutableMakesNothing) {
  MakeDir(dir_ / "to");
  RunOptions o;
  // No slash in argv0 means a search of PATH, which here holds only a directory that does not
  // exist.
  o.argv0 = "not-on-path";
  o.env = PathEnv("/nonexistent");
  o.args = {"-install", dir_ / "to"};
  ExpectRun(o, "");
}

std::string AuthorBlock() {
  const std::string sep = "----------------------------------------\n";
  return "welcome to our website " + std::string(kAuthorUrl) + "\n" + sep + "腾讯扣扣：" +
         std::string(kAuthorContact) + "\n电子邮箱：" + std::string(kAuthorEmail) + "\n" + sep;
}

TEST_F(InstallTest, AuthorBlockWinsOverEverything) {
  MakeDir(dir_ / "to");
  ASSERT_EQ(link(ToolPath().c_str(), (dir_ / "sha1sum").c_str()), 0);
  // The flag is tried before and after -install, with one dash and two, with a value, and ahead of
  // an applet name.
  const std::vector<std::string> kArgs[] = {
      {"-author"},
      {"-author", "-install", dir_ / "to"},
      {"-install", dir_ / "to", "--author"},
      {"-author=1", "md5sum", "file"},
      {"-author", "sha1sum"},
  };
  for (const std::string& exe : {ToolPath(), dir_ / "sha1sum"}) {
    for (const auto& args : kArgs) {
      RunOptions o;
      o.exe = exe;
      o.args = args;
      o.input_file = "/dev/zero";  // never read: reading it would never end
      RunResult r = RunTool(o);
      EXPECT_EQ(r.out, AuthorBlock()) << args.front();
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
  }
  struct stat st;
  EXPECT_NE(stat((dir_ / "to/md5sum").c_str(), &st), 0);  // no link was made
  // -author=false leaves the other roads open.
  RunOptions o;
  o.args = {"-author=false", "-install", dir_ / "to"};
  ExpectRun(o, Report(dir_ / "to/", ToolPath(), kAll));
  // After the first positional argument, -author is a pattern.
  o.args = {"md5sum", "-author"};
  // No file here is named -author, so the pattern matches nothing and no line is printed.
  o.cwd = dir_.path();
  ExpectRun(o, "");
}

}  // namespace
}  // namespace digestbox::testing
