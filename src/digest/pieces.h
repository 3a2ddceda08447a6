// Hashing a file piece by piece: each piece read by the hashing thread itself, or by a reading
// thread that reads the next pieces into a ring while the hashing thread hashes, so that copying
// a large file out of the page cache overlaps hashing it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <new>

#include "hash/hasher.h"

namespace digestbox {

// The size of each piece asked of the system.
inline constexpr std::size_t kPieceSize = 8192;

// Room for pieces to be read into, on a 64-byte boundary. The system's copy out of the page
// cache goes 2.5 times as fast into such a buffer as into one 16 bytes past it (AMD EPYC of
// family 25: 40 files of 4 MB read 16 at a time in 8192-byte pieces, 31 ms against 80), and a
// large allocation of the C library's starts 16 bytes past a page.
struct FreePieceBuffer {
  void operator()(char* p) const noexcept { ::operator delete[](p, std::align_val_t{64}); }
};
using PieceBuffer = std::unique_ptr<char[], FreePieceBuffer>;
// `bytes` of room (throws std::bad_alloc when there is none).
inline PieceBuffer NewPieceBuffer(std::size_t bytes) {
  return PieceBuffer(static_cast<char*>(::operator new[](bytes, std::align_val_t{64})));
}

// Where the pieces come from, in order.
class PieceSource {
 public:
  virtual ~PieceSource() = default;
  // Reads the next piece into `buf` (room for the source's piece, kPieceSize unless it says
  // otherwise): its size, 0 at the end, -1 when the
  // read fails. Not called again after 0 or -1. Called on one thread at a time.
  virtual ssize_t Next(char* buf) noexcept = 0;
};

// The pieces of an open file.
class FilePieces : public PieceSource {
 public:
  // Pieces of `piece` bytes (kPieceSize unless given).
  FilePieces(int fd, const struct stat& st, std::size_t piece = kPieceSize)
      : fd_(fd), regular_(S_ISREG(st.st_mode)), size_(st.st_size), piece_(piece) {}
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
  std::size_t piece_;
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

// Where pieces go other than straight into a hasher: called on the calling thread, in order.
class PieceSink {
 public:
  virtual ~PieceSink() = default;
  virtual void Write(const char* data, std::size_t size) noexcept = 0;
};
// HashPieces into `sink`.
bool HashPieces(PieceSource& source, PieceSink& sink, ReadWay way,
                std::size_t trial_pieces = kTrialPieces);

// Makes the next HashPieces with ReadWay::kFasterOfBoth try both ways again (for tests).
void ForgetChosenWay();

}  // namespace digestbox
