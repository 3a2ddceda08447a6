/*
 * Keeps several open files going at once, one per lane, and turns each into a FileResult. Take
 * puts a file into a free lane; Advance then alternates ReadRound, which feeds a piece of each
 * file to its hasher, with HandInEnded, which finishes the files that ended and frees their lanes.
 * The got array carries each lane's outcome from one to the other. A lane is in use while its file
 * is valid, and held_ counts those lanes.
 */
#include "digest/file_lanes.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <new>
#include <utility>

#include "digest/ordered_list.h"
#include "hash/lanes.h"
#include "os/fs.h"
#include "os/io.h"

namespace digestbox {

// A worker holds as many files in flight as its lane hasher has lanes.
static_assert(kMostLanesOfAll <= kMostInFlight);

FileLanes::FileLanes(std::unique_ptr<LaneHasher> lanes, std::optional<Hasher> one)
    : lanes_(std::move(lanes)), one_(std::move(one)) {
  assert((lanes_ != nullptr) != one_.has_value());
  const std::size_t count = lanes_ ? lanes_->lanes() : 1;
  files_.resize(count);
  // SHA-3's lanes stage each write: a piece no larger than the stage takes (16 KiB; never
  // below 8192 bytes, which every lane hasher takes).
  piece_ = lanes_ ? std::max(kPieceSize,
                             std::min(kLanePiece, lanes_->most_write() / kPieceSize * kPieceSize))
                  : kPieceSize;
  // Lane k reads into the piece_ bytes from k * piece_ on. A most_write() of 20000, say, rounds
  // down to 16384; one of 10000 gives 8192.
  buffers_ = NewPieceBuffer(count * piece_);
}

void FileLanes::Take(std::size_t entry, os::Fd file, const struct stat& st) {
  assert(held_ < files_.size());
  for (std::size_t k = 0; k < files_.size(); ++k) {
    InLane& lane = files_[k];
    if (lane.file.valid()) continue;
    if (st.st_size > kLargeFile) os::AdviseSequential(file.get());
    lane.entry = entry;
    lane.size = st.st_size;
    lane.asked = 0;
    lane.pieces.emplace(file.get(), st, piece_);
    lane.file = std::move(file);
    // one_ has no such fresh start here, which is why HandInEnded resets it after a failed read.
    if (lanes_) lanes_->Start(k);
    ++held_;
    return;
  }
}

std::size_t FileLanes::Advance(std::size_t rounds, Ended* ended) noexcept {
  assert(held_ > 0);
  const bool advise = prefetcher_ != nullptr && prefetcher_->On();
  std::size_t count = 0;
  // HandInEnded fills ended from index 0, so a further round after a file ended could overwrite
  // its result.
  for (std::size_t round = 0; round < rounds && count == 0; ++round) {
    ssize_t got[kMostInFlight];
    ReadRound(advise, got);
    count = HandInEnded(got, ended);
  }
  return count;
}

void FileLanes::Advise(InLane& lane) noexcept {
  // With asked at 0 the first 4 MiB are requested at once; the next 4 MiB follow when 1 MiB has
  // been read, then again at 5 MiB, until asked reaches the size.
  if (lane.asked < lane.size && lane.pieces->total() + kAdvisedBytes - kAdviseStep >= lane.asked) {
    os::AdviseWillNeed(lane.file.get(), lane.asked, kAdvisedBytes);
    lane.asked += kAdvisedBytes;
  }
}

void FileLanes::ReadRound(bool advise, ssize_t* got) noexcept {
  for (std::size_t k = 0; k < files_.size(); ++k) {
    InLane& lane = files_[k];
    got[k] = 1;
    if (!lane.file.valid()) continue;
    if (advise) Advise(lane);
    char* buf = buffers_.get() + k * piece_;
    const bool first = lane.pieces->total() == 0 && prefetcher_ != nullptr;
    const auto start =
        first ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    const ssize_t n = lane.pieces->Next(buf);
    if (first) prefetcher_->Waited(std::chrono::steady_clock::now() - start);
    if (n > 0) {
      if (lanes_) {
        lanes_->Write(k, buf, static_cast<std::size_t>(n));
      } else {
        one_->Write(buf, static_cast<std::size_t>(n));
      }
    }
    // A file's last piece ends it at once: the read that would give 0 is saved.
    got[k] = n > 0 && lane.pieces->at_end() ? 0 : n;
  }
  // Comes after every lane's write, and before the next round reads into the same buffers.
  if (lanes_) lanes_->Flush();
}

std::size_t FileLanes::HandInEnded(const ssize_t* got, Ended* ended) noexcept {
  std::size_t count = 0;
  for (std::size_t k = 0; k < files_.size(); ++k) {
    InLane& lane = files_[k];
    if (!lane.file.valid() || got[k] > 0) continue;
    Ended& e = ended[count++];
    e = {lane.entry, FileResult(), false};
    try {
      if (got[k] == 0) {
        lane.digest = lanes_ ? lanes_->Finish(k) : one_->Finish();
        e.result.read = true;
        e.result.regular = true;  // only regular files are held in flight
        e.result.bytes = static_cast<std::uint64_t>(lane.pieces->total());
        e.result.digest = lane.digest;
      } else {
        if (!lanes_) one_->Reset();  // the bytes before a failed read are not this file's
        e.result.error = lane.pieces->error();
      }
    } catch (const std::bad_alloc&) {
      // Caught here because the function is noexcept; the entry is still handed in and its lane
      // freed below.
      e.no_memory = true;
    }
    lane.pieces.reset();
    // This marks the lane free. lane.digest is left alone, since the result just handed in views
    // it.
    lane.file = os::Fd();
    --held_;
  }
  return count;
}

}  // namespace digestbox
