// Hashing a file piece by piece: on the calling thread, or with a second thread that reads the
// next pieces while this one hashes, so that copying a large file out of the page cache
// overlaps hashing it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "digest/registry.h"

namespace digestbox {

// The size of each piece asked of the system.
inline constexpr std::size_t kPieceSize = 8192;

// Where the pieces come from, in order.
class PieceSource {
 public:
  virtual ~PieceSource() = default;
  // Reads the next piece into `buf` (kPieceSize bytes): its size, 0 at the end, -1 when the
  // read fails. Not called again after 0 or -1.
  virtual ssize_t Next(char* buf) = 0;
};

// The pieces of an open file.
class FilePieces : public PieceSource {
 public:
  FilePieces(int fd, const struct stat& st)
      : fd_(fd), regular_(S_ISREG(st.st_mode)), size_(st.st_size) {}
  ssize_t Next(char* buf) override;

 private:
  int fd_;
  bool regular_;
  off_t size_;
  off_t total_ = 0;
  bool at_end_ = false;
};

// Writes every piece of `source` into `hasher`, in order. With `read_ahead`, a second thread
// reads while this one hashes, when a thread and memory for its ring can be had; otherwise this
// thread reads too, with the same result. False when a read fails: the hasher then holds part
// of the pieces, and the caller resets it.
bool HashPieces(PieceSource& source, Hasher& hasher, bool read_ahead);

}  // namespace digestbox
