/*
 * Checks CleanPath against a table of inputs and results, then checks two properties, idempotence
 * and rootedness, on a few more tangled paths.
 */
#include "files/clean_path.h"

#include <gtest/gtest.h>

namespace digestbox {
namespace {

// A ".." takes back the name before it, and stays when a relative path has none left:
// "a/../../b/../.." goes through "a", nothing, "..", "../b" and ".." to "../..". A result with
// nothing left is ".".
TEST(CleanPath, Table) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"a//b", "a/b"},
      {"./a.c", "a.c"},
      {"x/./y/", "x/y"},
      {"a/b/../c", "a/c"},
      {"a/../..", ".."},
      {"../../x", "../../x"},
      {"/../x", "/x"},
      {"/", "/"},
      {"////", "/"},
      {"", "."},
      {"abc/..", "."},
      {"/home/u/../x/./y", "/home/x/y"},
      // Already clean: unchanged.
      {"/usr/local/bin", "/usr/local/bin"},
      {"../x", "../x"},
      {".", "."},
      {"..", ".."},
      // Never above the root; leading ".." of a relative path stays.
      {"/..", "/"},
      {"/../..", "/"},
      {"../a/..", ".."},
      {"a/../../b/../..", "../.."},
      // Trailing slashes.
      {"bin/", "bin"},
      {"//x//", "/x"},
      // Names that merely begin with dots are ordinary.
      {".profile", ".profile"},
      {"...a", "...a"},
      {"..b", "..b"},
      {"a/..b/..", "a"},
      {"a/.../b", "a/.../b"},
      {"./", "."},
      {"/./", "/"},
  };
  for (const auto& c : kCases) EXPECT_EQ(CleanPath(c.in), c.out) << "input: " << c.in;
}

TEST(CleanPath, IsIdempotentAndKeepsRootedness) {
  for (const char* p : {"a/./b/../../c/", "/x/../../y//z/.", "../../a/b/../c", "x/..", "//"}) {
    std::string once = CleanPath(p);
    EXPECT_EQ(CleanPath(once), once) << p;
    // A relative path must not turn absolute or the reverse: "x/.." ends as ".", "//" as "/".
    EXPECT_EQ(once[0] == '/', p[0] == '/') << p;
  }
}

}  // namespace
}  // namespace digestbox
