// A list read a chunk of entries at a time, so that its length costs no memory: each entry
// with the algorithm its line, -a or the list's name tells, or the length whose candidates a
// trial tries, and the warnings for the malformed lines between them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/list_line.h"
#include "check/list_reader.h"
#include "check/options.h"
#include "files/file_list.h"
#include "hash/applets.h"

namespace digestbox {

// The files a chunk holds at most: enough to keep every worker busy, and few chunk ends, where
// the workers wait for the chunk's longest file. The package manager's 123,655 files checked on
// 15 processors of an AMD EPYC of family 25 took 0.91 of the time from the disk with 16,384 as
// with 4096 (0.90 in the page cache), and 65,536 no less; the check's peak memory 19.5 MB
// against 17.4.
inline constexpr std::size_t kChunkFiles = 16384;
// The same where address space is scarce: the second chunk and the reading thread's stack are
// what a small limit leaves no room for.
inline constexpr std::size_t kLeanChunkFiles = 256;
// A chunk ends this many entries past the first line of a digest size that goes to trial, until
// a file of that size has matched, so that the candidate its files match is known early and
// tried first in the chunks after it; each chunk so bounded doubles the bound, so that a list
// none of whose files match (all changed, all missing, or foreign) soon reads whole chunks. Two
// at first, not one: a single odd line first (one SHA3-256 line before a SHA-256 list) leaves the
// most used candidate first. On 40 files of 4 MB of SHA3-256, untold, on 15 processors of an AMD
// EPYC, a first chunk of 2 took 85 ms, of 8 160 ms, of 256 (the whole list settled by second
// reads) 203 ms; -a, 55 ms.
inline constexpr std::size_t kFirstTrialFiles = 2;

// A warning about a malformed line, printed before the report of the chunk's entry `before`
// (after the last entry when `before` is the chunk's count of entries).
struct Warning {
  std::size_t before;
  std::string text;
};

struct ListReading;

// Consecutive entries of a chunk of one algorithm, or all of one trial size.
struct Segment {
  const Applet* applet = nullptr;  // the algorithm of the files, when it is told
  std::size_t trial_size = 0;      // else: the size of their digests, whose candidates a trial
                                   // tries
  std::size_t first = 0;           // the chunk's entries before it
  // Entries of a hashdeep manifest: each file's listed size is in `sizes`, and its digests
  // under its further columns `also` follow its digest under `applet`.
  bool manifest = false;
  std::vector<const Applet*> also;
  std::vector<ListedPath> files;
  std::string digests;               // the listed digests of each file, as bytes, one after another
  std::vector<std::uint64_t> sizes;  // in a manifest: each file's listed size

  std::size_t digest_size() const { return applet != nullptr ? applet->digest_size : trial_size; }
  // The bytes of one file's listed digests.
  std::size_t stride() const {
    std::size_t n = digest_size();
    for (const Applet* a : also) n += a->digest_size;
    return n;
  }
  std::string_view listed(std::size_t i) const {
    return std::string_view(digests).substr(i * stride(), digest_size());
  }
  // In a manifest: the file's listed digests under `also`, one after another.
  std::string_view listed_also(std::size_t i) const {
    return std::string_view(digests).substr(i * stride() + digest_size(), stride() - digest_size());
  }
};

// The entries of a list read and not yet checked, in segments, and the warnings between them.
// A chunk of long names, or of warnings, ends at about 1 MiB of them.
class Chunk {
 public:
  // The segments held, in list order.
  Segment* begin() { return segments_.data(); }
  Segment* end() { return segments_.data() + used_; }
  const std::vector<Warning>& warnings() const { return warnings_; }
  std::size_t files() const { return files_; }

 private:
  friend bool ReadChunk(const CheckOptions& o, ListReading* r, Chunk* chunk);

  bool full() const { return files_ >= most_ || bytes_ >= (std::size_t{1} << 20); }
  // Ends the chunk kFirstTrialFiles or more entries on, at the first line of trial size `size`
  // it holds, while no file of that size has matched (`*bounded`: the sizes it was bounded for).
  void BoundForTrial(ListReading* r, std::size_t size, std::uint64_t* bounded);
  bool empty() const { return files_ == 0 && warnings_.empty(); }
  void Clear(std::size_t most_files);
  // The segment an entry of this algorithm or trial size goes into: the last one, or a new one.
  // A manifest's entries (`also` its further columns) go into segments of their own.
  Segment& For(const Applet* applet, std::size_t trial_size, bool manifest = false,
               std::span<const Applet* const> also = {});

  std::vector<Segment> segments_;  // [0, used_) held; the rest kept for their room
  std::size_t used_ = 0;
  std::vector<Warning> warnings_;  // in list order
  std::size_t files_ = 0;
  std::size_t bytes_ = 0;  // of the names and warnings held
  std::size_t most_ = 0;   // files it may hold
};

// A list being read, a chunk at a time: what the reading has come to so far. While one chunk
// is checked the next may be read on another thread, so this belongs to the reading alone.
struct ListReading {
  ListReading(int fd, std::string shown_name, const CheckedAlgorithm* list_named)
      : reader(fd, kMaxListLine), shown(std::move(shown_name)), named(list_named) {}

  ListReader reader;
  const std::string shown;        // the list's name in messages
  const CheckedAlgorithm* named;  // the algorithm the list's file name says, or null
  std::uint64_t number = 0;       // of the last line read
  std::uint64_t malformed = 0;
  bool formatted = false;   // a line was well formed
  bool tag_named = false;   // a tag not checked here was warned of (without -w, the first is)
  bool sfv = false;         // a `;` comment was read: the list is SFV (ParseSfvLine)
  bool hashdeep = false;    // a `%%%% HASHDEEP-1.0` line was read
  HashdeepColumns columns;  // then, once its columns line is read: the manifest's
  std::uint64_t size = 0;   // a manifest entry's listed size
  std::string line;
  ListLine entry;  // the last line taken apart
  // For each digest size n (index n-1), the entries past its first that bound a chunk while no
  // file of that size has matched: kFirstTrialFiles, doubled at each chunk so bounded.
  std::array<std::size_t, kMaxDigestSize> trial_bound = [] {
    std::array<std::size_t, kMaxDigestSize> bound{};
    bound.fill(kFirstTrialFiles);
    return bound;
  }();
  // Bit n-1: a file whose digest has n bytes matched in a trial. Set by the checking (which
  // runs a chunk behind), read here.
  const std::atomic<std::uint64_t>* trial_matched = nullptr;
};

// Reads the next lines of the list into `chunk`, up to a full chunk, the list's end, or, on a
// list that is no regular file, the last line that has arrived; says whether more of the list
// may follow. Prints nothing: what it has to say goes into the chunk.
bool ReadChunk(const CheckOptions& o, ListReading* r, Chunk* chunk);

}  // namespace digestbox
