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

// How many pieces the first large file of a run digests each way, in turn and with a reading
// thread, to find the faster way (ReadWay::kFaster): 32 MiB each.
inline constexpr std::size_t kTrialPieces = 4096;

// How the pieces of a file are read.
enum class ReadWay {
  kInTurn,  // by the thread that hashes them
  kAhead,   // by a second thread into a ring, while this one hashes (in turn when no thread or
            // no memory for the ring can be had)
  kFaster,  // the faster of the two on this machine: the first such call of a run tries
            // `trial_pieces` pieces each way and keeps the faster for the rest and later calls
};

// Writes every piece of `source` into `hasher`, in order, read the given way; the result is the
// same every way. False when a read fails: the hasher then holds part of the pieces, and the
// caller resets it.
bool HashPieces(PieceSource& source, Hasher& hasher, ReadWay way,
                std::size_t trial_pieces = kTrialPieces);

// Makes the next HashPieces with ReadWay::kFaster try both ways again (for tests).
void ForgetChosenWay();

}  // namespace digestbox
