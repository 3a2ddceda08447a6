#include "digest/tree_hash.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include "digest/pieces.h"
#include "hash/hasher.h"
#include "os/io.h"
#include "os/processors.h"
#include "os/thread.h"

namespace digestbox {
namespace {

// What a thread reads at a time: small enough to be hashed while it is still in the processor's
// second-level cache, large enough that the reads cost little beside the hashing.
constexpr std::size_t kReadUnit = std::size_t{128} << 10;
// A part is at least this large, and a file has at most kMostParts of them: their values, 32
// bytes each, take 2 MiB at the most.
constexpr std::size_t kLeastPart = std::size_t{1} << 20;
constexpr std::uint64_t kMostParts = std::uint64_t{1} << 16;

// Threads share a file in parts of 1 MiB at the least; one thread alone reads it a unit at a
// time, each unit a part.
std::size_t PartFor(off_t size, int threads) {
  const auto per_part = (static_cast<std::uint64_t>(size) + kMostParts - 1) / kMostParts;
  const std::size_t least = threads > 1 ? kLeastPart : kReadUnit;
  return static_cast<std::size_t>(std::max<std::uint64_t>(least, std::bit_ceil(per_part)));
}

// The parts of one file, taken in order by whichever thread is free, each into its slot of
// `values`. A thread that finds a read failing or the file shorter than its status said stops
// them all: no value is used then.
class TreeParts {
 public:
  TreeParts(const TreeWay& way, int fd, off_t size, std::size_t part, std::size_t unit,
            std::span<TreeValue> values)
      : read_at_(way.read_at),
        fd_(fd),
        size_(static_cast<std::uint64_t>(size)),
        part_(part),
        unit_(unit),
        values_(values) {}

  // A thread's work, with `buffer` (unit bytes) and `units` (room for a part's units' values)
  // its own.
  void Work(char* buffer, std::span<TreeValue> units) noexcept {
    for (;;) {
      if (stopped_.load(std::memory_order_relaxed)) return;
      const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= values_.size()) return;
      const std::uint64_t start = std::uint64_t{i} * part_;
      const std::uint64_t end = std::min<std::uint64_t>(start + part_, size_);
      std::size_t count = 0;
      for (std::uint64_t at = start; at < end; at += unit_) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(unit_, end - at));
        if (!ReadFully(buffer, n, at)) return;
        units[count++] = SubtreeValue(buffer, n, at);
      }
      values_[i] = JoinedValue(units.first(count));
    }
  }

  // Once every thread is done: whether each part was read whole, and else whether a read failed
  // (error(), the errno value of the first in the file) or the file was cut short.
  bool whole() const { return !stopped_.load(); }
  int error() const { return error_; }

 private:
  bool ReadFully(char* buffer, std::size_t n, std::uint64_t at) noexcept {
    for (std::size_t got = 0; got < n;) {
      const ssize_t r = read_at_(fd_, buffer + got, n - got, static_cast<off_t>(at + got));
      if (r <= 0) {
        Stop(r < 0 ? errno : 0, at + got);
        return false;
      }
      got += static_cast<std::size_t>(r);
    }
    return true;
  }

  void Stop(int error, std::uint64_t at) noexcept {
    stopped_.store(true);
    std::lock_guard lock(mutex_);
    // A read that failed says more than a file found short, and the first in the file is the
    // one that reading it from the start would have met.
    if (error != 0 && (error_ == 0 || at < error_at_)) {
      error_ = error;
      error_at_ = at;
    }
  }

  ssize_t (*const read_at_)(int, void*, std::size_t, off_t);
  const int fd_;
  const std::uint64_t size_;
  const std::size_t part_;
  const std::size_t unit_;
  const std::span<TreeValue> values_;  // slot i written by the thread that took part i only
  std::atomic<std::size_t> next_{0};   // the next part to take
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  int error_ = 0;               // under mutex_ until the threads are joined
  std::uint64_t error_at_ = 0;  // under mutex_
};

// One thread's room: its read buffer and its part's units' values.
struct Room {
  PieceBuffer buffer;
  std::vector<TreeValue> units;
};

struct Helper {
  TreeParts* parts;
  Room* room;
  void operator()() const { parts->Work(room->buffer.get(), room->units); }
};

}  // namespace

std::optional<FileResult> DigestTree(const Applet& applet, int fd, const struct stat& st,
                                     std::string* digest, const TreeWay& way) {
  assert(IsTree(applet) && S_ISREG(st.st_mode));
  const int threads = way.threads != 0 ? way.threads : os::UsableProcessors();
  const std::size_t part = way.part != 0 ? way.part : PartFor(st.st_size, threads);
  assert(part % kTreeChunk == 0 && std::has_single_bit(part / kTreeChunk));
  if (threads < 1 || st.st_size <= static_cast<off_t>(part)) return std::nullopt;
  const std::size_t unit = std::min(part, kReadUnit);
  const auto count =
      static_cast<std::size_t>((static_cast<std::uint64_t>(st.st_size) + part - 1) / part);
  // No more threads than parts; fewer when memory runs short, and none when it is shorter still.
  std::vector<TreeValue> values;
  std::vector<Room> rooms;
  try {
    values.resize(count);
    const auto wanted = std::min<std::size_t>(static_cast<std::size_t>(threads), count);
    rooms.reserve(wanted);
    while (rooms.size() < wanted)
      rooms.push_back({NewPieceBuffer(unit), std::vector<TreeValue>(part / unit)});
  } catch (const std::bad_alloc&) {
    if (rooms.empty()) return std::nullopt;
  }
  TreeParts parts(way, fd, st.st_size, part, unit, values);
  std::vector<Helper> helpers;
  std::unique_ptr<os::Thread[]> started;  // joined before the parts and helpers go
  try {
    helpers.reserve(rooms.size() - 1);
    started = std::make_unique<os::Thread[]>(rooms.size() - 1);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::size_t running = 0;
  for (std::size_t k = 1; k < rooms.size(); ++k) {
    helpers.push_back({&parts, &rooms[k]});
    if (!started[running].Start(&helpers.back())) break;
    ++running;
  }
  parts.Work(rooms[0].buffer.get(), rooms[0].units);
  for (std::size_t k = 0; k < running; ++k) started[k].Join();
  FileResult result;
  if (!parts.whole()) {
    if (parts.error() == 0) return std::nullopt;  // cut short: read again from its start
    result.error = parts.error();
    return result;
  }
  // A file that grew is read again from its start, as its one read would have gone on.
  char past;
  const ssize_t more = way.read_at(fd, &past, 1, st.st_size);
  if (more > 0) return std::nullopt;
  if (more < 0) {
    result.error = errno;
    return result;
  }
  *digest = TreeDigest(values, applet.digest_size);
  result.read = true;
  result.regular = true;
  result.digest = *digest;
  return result;
}

}  // namespace digestbox
