// One large file of an algorithm that is a tree (BLAKE3) hashed on every processor the run may
// use: each thread reads (pread) parts of it and hashes them as subtrees, whose values are then
// joined in order.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "digest/file_hash.h"
#include "hash/applets.h"
#include "os/io.h"

namespace digestbox {

// Files of at least this size are hashed on threads where there are processors for them; on one
// processor, from kTreeFileAlone, by the calling thread in reads of 128 KiB. A list of one file
// on 15 processors of an AMD EPYC of family 25, against 8192-byte pieces on one thread, in the
// page cache (31 to 41 alternating rounds, fastest runs and lower quartiles): 2 MiB in 0.92 to
// 0.95 of the time, 4 MiB 0.66, 8 MiB 0.46, 16 MiB 0.33 to 0.41; 2,000 files of 1 MiB on one
// processor 0.72 of the time.
inline constexpr off_t kTreeFile = off_t{2} << 20;
inline constexpr off_t kTreeFileAlone = off_t{256} << 10;

// How a file is cut and hashed; the defaults for the tool, others for the tests.
struct TreeWay {
  int threads = 0;       // the threads that hash, the calling one included; 0: one per usable
                         // processor
  std::size_t part = 0;  // the bytes of a part that a thread takes at a time, a power of two
                         // times kTreeChunk; 0: by the file's size, 1 MiB at the least
  // What reads the file, like pread(2) (a failing or changing file, for the tests).
  ssize_t (*read_at)(int fd, void* buf, std::size_t size, off_t offset) = os::ReadSomeAt;
};

// The digest of the regular file `fd`, whose status is `st`, under the applet's algorithm (a
// tree, IsTree), with the result DigestOpenFile gives: read, its digest in `*digest`; or the
// errno value of a read that failed. The threads that cannot be started or given memory are
// done without. None, with the file's offset as it was, for a file of one part, when memory for
// even one thread cannot be had, or when the file's size changed while it was read: the caller
// then reads it as ever. Throws std::bad_alloc when memory runs out for the digest itself.
// On one processor too it beats the pieces of 8192 bytes (4 GiB of the page cache in 0.70 of
// the time, AMD EPYC of family 25): a read of 128 KiB where they take sixteen.
std::optional<FileResult> DigestTree(const Applet& applet, int fd, const struct stat& st,
                                     std::string* digest, const TreeWay& way = {});

}  // namespace digestbox
