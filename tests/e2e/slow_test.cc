// Slow tests, labelled "slow" in CTest: `ctest -LE slow` leaves them out of a quick run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "run_tool.h"

namespace digestbox::testing {
namespace {

TEST(FileDigest, LargeSparseFile) {
  // Larger than 4 GiB: sizes and offsets must not be 32-bit anywhere. Costs no disk.
  TempDir dir;
  const std::string path = dir / "sparse";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const off_t size = (off_t{1} << 32) + 4097;
  ASSERT_EQ(ftruncate(fd, size), 0);
  ASSERT_EQ(pwrite(fd, "end", 3, size - 3), 3);
  close(fd);
  RunOptions ref;
  ref.exe = "/usr/bin/openssl";
  ref.args = {"dgst", "-md5", "-r", path};
  ref.host_program = true;
  RunResult expected = RunTool(ref);
  ASSERT_EQ(expected.status, 0);
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"md5sum", "sparse"};
  ExpectRun(o, expected.out.substr(0, 32) + "  sparse\n");
}

}  // namespace
}  // namespace digestbox::testing
