// The regular files one worker of a list holds in flight, read side by side.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "digest/file_hash.h"
#include "digest/pieces.h"
#include "digest/prefetch.h"
#include "hash/hasher.h"
#include "hash/lanes.h"
#include "os/handles.h"

namespace digestbox {

// Regular files of at least this size, opened early, are held in flight by their worker: several
// pieces each, so that lanes stay filled between refills. Smaller ones are read whole in one go.
inline constexpr off_t kFileInFlight = off_t{4} * kPieceSize;

// A file held in flight, when advised at all, is advised kAdvisedBytes bytes at a time,
// the next ones once its pieces are within kAdvisedBytes - kAdviseStep of the end of what was
// advised: so three to seven MiB are advised beyond its pieces.
inline constexpr off_t kAdvisedBytes = off_t{4} << 20;
inline constexpr off_t kAdviseStep = off_t{1} << 20;

// How many bytes a lane's file is read at a time. Fewer, larger reads copy faster out of the
// page cache: 40 files of 4 MB on one processor of an AMD EPYC of family 25 took 0.88 (MD5),
// 0.89 (SHA-256), 0.95 (SHA-512, SHA3-256) of the time with 16 KiB as with 8192 bytes, and
// 2,000 files of 1 MiB on 15 processors 0.89 (SHA-256). Larger still is faster on one
// processor but not on many: with 32 or 64 KiB the 2,000 files took SHA-256 1.36 to 1.41 times
// as long, its workers waiting on locks far more often (8,163 context switches against 316).
inline constexpr std::size_t kLanePiece = 2 * kPieceSize;

// Up to one open regular file per lane of a lane hasher, or one file through a hasher of its own
// where the applet has no lanes here. Every round reads the next piece of each file (kLanePiece
// bytes in lanes, 8192 through a hasher of its own; each file in its own order, through FilePieces)
// and hashes them side by side; a file that ends frees its lane for the next. The worker goes on a
// stretch of rounds at a time, so that it can turn to other work between stretches. Used by one
// thread at a time.
class FileLanes {
 public:
  // What became of a file that ended.
  struct Ended {
    std::size_t entry;  // as given to Take
    FileResult result;  // its digest valid until the lane takes another file
    bool no_memory;     // its digest could not be made: memory ran out
  };

  // Files through `lanes`; with none, one at a time through `one`.
  FileLanes(std::unique_ptr<LaneHasher> lanes, std::optional<Hasher> one);

  // How many files it holds at most, and now.
  std::size_t size() const { return files_.size(); }
  std::size_t held() const { return held_; }

  // Takes the open regular file `file`, whose status is `st`, for entry `entry`, in a free lane
  // (held() < size()).
  void Take(std::size_t entry, os::Fd file, const struct stat& st);

  // Tells `prefetcher` how long each file's first piece took to read, and while it is on (the
  // files come from a disk rather than the page cache) asks the system to read each file held
  // kAdvisedBytes bytes beyond its pieces, so that its reads wait less. None: neither.
  void AdviseWith(Prefetcher* prefetcher) { prefetcher_ = prefetcher; }

  // Goes on with the files held (at least one) for up to `rounds` rounds, stopping after the
  // round in which one or more ended; puts those into `ended` (room for size()) and gives how
  // many.
  std::size_t Advance(std::size_t rounds, Ended* ended) noexcept;

 private:
  struct InLane {
    std::size_t entry = 0;
    os::Fd file;  // open while the lane is in use
    std::optional<FilePieces> pieces;
    off_t size = 0;
    off_t asked = 0;  // the system was asked to read the bytes up to here
    std::string digest;
  };

  // Asks the system for the next kAdvisedBytes of the lane's file once its pieces are within
  // kAdvisedBytes - kAdviseStep of what was asked.
  static void Advise(InLane& lane) noexcept;
  // Reads each held lane's next piece and writes it to its hasher. got[k] is then 0 for a file
  // that ended, -1 for a read that failed, above 0 for one that goes on (and for a free lane).
  void ReadRound(bool advise, ssize_t* got) noexcept;
  // Finishes the files that ended or failed in the round `got` tells, frees their lanes, puts
  // what became of them into `ended`, and gives how many.
  std::size_t HandInEnded(const ssize_t* got, Ended* ended) noexcept;

  std::unique_ptr<LaneHasher> lanes_;
  std::optional<Hasher> one_;
  std::vector<InLane> files_;
  std::size_t piece_ = kPieceSize;  // kLanePiece, or less where the lanes take less
  PieceBuffer buffers_;             // a piece for each lane
  std::size_t held_ = 0;
  Prefetcher* prefetcher_ = nullptr;
};

}  // namespace digestbox
