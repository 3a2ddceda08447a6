// The process layer: finding the executable from argv[0] and PATH, and the working directory.
#include "os/process.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "run_tool.h"

namespace digestbox {
namespace {

using digestbox::testing::MakeDir;
using digestbox::testing::TempDir;
using digestbox::testing::WriteFile;

class ResolveExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDir(dir_ / "a");
    MakeDir(dir_ / "b");
    MakeDir(dir_ / "c");
    WriteFile(dir_ / "b/tool", "#!/bin/sh\n", 0755);
    WriteFile(dir_ / "c/tool", "#!/bin/sh\n", 0755);
    WriteFile(dir_ / "a/plain", "data", 0644);
    MakeDir(dir_ / "a/dirtool");
    WriteFile(dir_ / "tool", "#!/bin/sh\n", 0700);
  }
  os::PathResult Dir() const { return {dir_.path(), 0}; }
  TempDir dir_;
};

TEST_F(ResolveExecutableTest, SlashWords) {
  EXPECT_EQ(os::ResolveExecutable(dir_ / "b/tool", Dir(), nullptr).path, dir_ / "b/tool");
  // Joined to the initial directory as it is, without cleaning.
  EXPECT_EQ(os::ResolveExecutable("./b/tool", Dir(), nullptr).path, dir_.path() + "/./b/tool");
  EXPECT_EQ(os::ResolveExecutable("./a/plain", Dir(), nullptr).error, EACCES);
  EXPECT_EQ(os::ResolveExecutable("./a/missing", Dir(), nullptr).error, ENOENT);
  EXPECT_EQ(os::ResolveExecutable("./b/tool", os::PathResult{{}, ENOENT}, nullptr).error, ENOENT);
}

TEST_F(ResolveExecutableTest, PathSearch) {
  std::string a = dir_ / "a", b = dir_ / "b", c = dir_ / "c";
  const struct {
    std::string path_env;
    std::string word;
    std::string result;  // empty: fails
  } kCases[] = {
      {a + ":" + b + ":" + c, "tool", b + "/tool"},
      {dir_ / "nope" + ":" + c, "tool", c + "/tool"},
      {a + ":" + b, "plain", ""},                  // no execute bit: the search stops
      {a + ":" + b, "dirtool", ""},                // a directory stops it too
      {"", "tool", ""},                            // empty PATH: no entries at all
      {a + ":", "tool", dir_.path() + "/./tool"},  // trailing empty entry: the initial directory
      {":" + b, "tool", dir_.path() + "/./tool"},
      {a + "::" + b, "tool", dir_.path() + "/./tool"},
      {"b", "tool", dir_.path() + "/b/tool"},  // relative entry
      {b, "", ""},
  };
  for (const auto& k : kCases) {
    os::PathResult r = os::ResolveExecutable(k.word, Dir(), k.path_env.c_str());
    EXPECT_EQ(r.path, k.result) << k.path_env << " " << k.word;
    EXPECT_EQ(r.ok(), !k.result.empty());
  }
  EXPECT_EQ(os::ResolveExecutable("tool", Dir(), nullptr).error, ENOENT);
  EXPECT_FALSE(os::ResolveExecutable(std::nullopt, Dir(), b.c_str()).ok());
  // A relative or empty entry needs the initial directory.
  EXPECT_EQ(os::ResolveExecutable("tool", os::PathResult{{}, ERANGE}, ":").error, ERANGE);
  EXPECT_EQ(os::ResolveExecutable("tool", os::PathResult{{}, ERANGE}, b.c_str()).path, b + "/tool");
}

// Runs `body` in a child process (it may change directory and environment) and expects it to
// return true.
void InChild(const std::function<bool()>& body) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(WorkingDirectory, PwdIsBelievedOnlyWhenItNamesTheSameDirectory) {
  TempDir dir;
  MakeDir(dir / "real");
  MakeDir(dir / "other");
  ASSERT_EQ(symlink("real", (dir / "link").c_str()), 0);
  InChild([&] {
    if (chdir((dir / "real").c_str()) != 0) return false;
    char real[4096];
    if (getcwd(real, sizeof real) == nullptr) return false;
    setenv("PWD", (dir / "link").c_str(), 1);
    bool link_kept = os::WorkingDirectory().path == dir / "link";
    setenv("PWD", (dir / "other").c_str(), 1);
    bool other_refused = os::WorkingDirectory().path == real;
    setenv("PWD", "link", 1);  // not absolute
    bool relative_refused = os::WorkingDirectory().path == real;
    unsetenv("PWD");
    bool unset = os::WorkingDirectory().path == real;
    return link_kept && other_refused && relative_refused && unset;
  });
}

TEST(WorkingDirectory, LongerThanThePathLimit) {
  TempDir dir;
  InChild([&] {
    if (chdir(dir.path().c_str()) != 0) return false;
    char start[4096];
    if (getcwd(start, sizeof start) == nullptr) return false;
    std::string expected = start;
    const std::string name(200, 'd');
    for (int i = 0; i < 30; ++i) {  // about 6000 bytes deep
      if (mkdir(name.c_str(), 0755) != 0 || chdir(name.c_str()) != 0) return false;
      expected += "/" + name;
    }
    unsetenv("PWD");
    os::PathResult wd = os::WorkingDirectory();
    bool ok = wd.ok() && wd.path == expected;
    for (int i = 0; i < 30; ++i) {  // leave the tree removable
      if (chdir("..") != 0 || rmdir(name.c_str()) != 0) return false;
    }
    return ok;
  });
}

}  // namespace
}  // namespace digestbox
