// The invocation name: the base name of argv[0] and its extension stripped.
#include "cmd/invocation.h"

#include <gtest/gtest.h>

namespace digestbox {
namespace {

TEST(InvocationName, Table) {
  const struct {
    const char* path;
    // Trailing slashes don't count, so dir/name/ gives name. An empty path gives a dot, and a path
    // of slashes alone gives one slash.
    const char* base;
    const char* name;
  } kCases[] = {
      {"/usr/local/bin/sha256sum", "sha256sum", "sha256sum"},
      {"/home/u/./md5sum", "md5sum", "md5sum"},
      {"/opt/tools/sha1sum.exe", "sha1sum.exe", "sha1sum"},
      {"/opt/tools/md5sum.tar.gz", "md5sum.tar.gz", "md5sum.tar"},
      {"/opt/tools-1.2/sha512sum", "sha512sum", "sha512sum"},
      {"/opt/tools/sha3sum256.", "sha3sum256.", "sha3sum256"},
      {"/opt/tools/.sha1sum", ".sha1sum", ""},
      {"", ".", ""},
      {"/", "/", "/"},
      {"///", "/", "/"},
      {"dir/name/", "name", "name"},
      {"plain", "plain", "plain"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
    // The directory must go first, so that the dot in tools-1.2 can't be taken for an extension.
    // Only the part from the last dot goes: md5sum.tar.gz leaves md5sum.tar, and .sha1sum leaves
    // nothing.
    EXPECT_EQ(StripExtension(BaseName(c.path)), c.name) << c.path;
  }
}

}  // namespace
}  // namespace digestbox
