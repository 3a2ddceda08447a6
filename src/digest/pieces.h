// Hashing a file piece by piece: each piece read by the hashing thread itself, or by a reading
// thread that reads the next pieces into a ring while the hashing thread hashes, so that copying
// a large file out of the page cache overlaps hashing it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "hash/hasher.h"

namespace digestbox {

// The size of each piece asked of the system.
inline constexpr std::size_t kPieceSize = 8192;

// Where the pieces come from, in order.
class PieceSource {
 public:
  virtual ~PieceSource() = default;
  // Reads the next piece into `buf` (kPieceSize bytes): its size, 0 at the end, -1 when the
  // read fails. Not called again after 0 or -1. Called on one thread at a time.
  virtual ssize_t Next(char* buf) noexcept = 0;
};

// The pieces of an open file.
class FilePieces : public PieceSource {
 public:
  FilePieces(int fd, const struct stat& st)
      : fd_(fd), regular_(S_ISREG(st.st_mode)), size_(st.st_size) {}
  ssize_t Next(char* buf) noexcept override;
  // The errno value of the read that failed, once Next has given -1.
  int error() const { return error_; }
  // Whether the piece Next gave last was the last: the next call gives 0 without a read.
  bool at_end() const { return at_end_; }
  // How many bytes the pieces so far held.
  off_t total() const { return total_; }

 private:
  int fd_;
  bool regular_;
  off_t size_;
  off_t total_ = 0;
  bool at_end_ = false;
  int error_ = 0;
};

// How many pieces the first large file of a run digests each way, by the hashing thread and
// with a reading thread, to find the faster way (ReadWay::kFasterOfBoth): 32 MiB each.
inline constexpr std::size_t kTrialPieces = 4096;

// Who reads the pieces of a file.
enum class ReadWay {
  kHashingThread,  // the thread that hashes them
  kReadingThread,  // a second thread, into a ring, while the hashing thread hashes (the hashing
                   // thread itself when no thread or no memory for the ring can be had)
  kFasterOfBoth,   // whichever of the two is faster on this machine: the first such call of a
                   // run tries `trial_pieces` pieces each way and keeps the faster for the rest
                   // and later calls
};

// Writes every piece of `source` into `hasher`, in order, read the given way; the result is the
// same every way. False when a read fails: the hasher then holds part of the pieces, and the
// caller resets it.
bool HashPieces(PieceSource& source, Hasher& hasher, ReadWay way,
                std::size_t trial_pieces = kTrialPieces);

// Makes the next HashPieces with ReadWay::kFasterOfBoth try both ways again (for tests).
void ForgetChosenWay();

}  // namespace digestbox
