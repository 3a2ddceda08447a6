#include "digest/matching.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "digest/pieces.h"
#include "hash/applets.h"
#include "hash/hasher.h"
#include "os/fs.h"
#include "os/handles.h"
#include "os/io.h"
#include "os/processors.h"
#include "os/thread.h"

namespace digestbox {
namespace {

// What hashing a GiB takes under each algorithm, in tenths of a second, as the kernels chosen on
// an AMD EPYC of family 25 (AVX2, SHA extensions) took on one processor, with reading it from the
// page cache (about 0.2 s) as kReadCost; the hash library's and libxxhash's others, in 8192-byte
// writes on the same processor. Only the balance between the threads depends on these.
int CostOf(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kBlake3:
      return 3;
    case Algorithm::kSha1:
    case Algorithm::kSha224:
    case Algorithm::kSha256:
      return 8;
    case Algorithm::kBlake2b:
      return 14;
    case Algorithm::kMd5:
    case Algorithm::kSha384:
    case Algorithm::kSha512:
    case Algorithm::kSha512_224:
    case Algorithm::kSha512_256:
      return 16;
    case Algorithm::kBlake2s256:
      return 19;
    case Algorithm::kSha3_224:
    case Algorithm::kSha3_256:
    case Algorithm::kSm3:
      return 26;
    case Algorithm::kSha3_384:
      return 32;
    case Algorithm::kSha3_512:
      return 46;
    case Algorithm::kCrc32:
    case Algorithm::kXxh3:
    case Algorithm::kXxh128:
      return 1;
    case Algorithm::kXxh32:
    case Algorithm::kXxh64:
      return 2;
    case Algorithm::kTiger:
      return 18;
    case Algorithm::kShake128:
      return 20;
    case Algorithm::kRipemd160:
    case Algorithm::kShake256:
      return 24;
    case Algorithm::kWhirlpool:
      return 50;
    case Algorithm::kGost12_256:
    case Algorithm::kGost12_512:
      return 78;
    case Algorithm::kGost94:
    case Algorithm::kGost94CryptoPro:
      return 210;
  }
  return 20;
}
constexpr int kReadCost = 2;

// A stretch of a large file, read by the calling thread and hashed by every thread: 64 pieces,
// about a millisecond of hashing at the slowest pace, against the few microseconds a hand-over
// takes.
constexpr std::size_t kStretchPieces = 64;

// A hasher of each candidate, in the candidates' order.
std::vector<Hasher> HashersOf(std::span<const Applet* const> candidates) {
  std::vector<Hasher> hashers;
  hashers.reserve(candidates.size());
  for (const Applet* applet : candidates) {
    std::optional<Hasher> h = NewHasher(*applet);
    if (!h) throw std::bad_alloc();  // the library fails to make one only for want of memory
    hashers.push_back(std::move(*h));
  }
  return hashers;
}

// The first of `candidates` whose hasher's digest is `listed`.
const Applet* FirstListed(std::span<const Applet* const> candidates, std::vector<Hasher>& hashers,
                          std::string_view listed) {
  const Applet* found = nullptr;
  for (std::size_t k = 0; k < hashers.size(); ++k) {
    if (hashers[k].Finish() == listed && found == nullptr) found = candidates[k];
  }
  return found;
}

// A small file: read whole, then hashed under each candidate in turn until one matches.
const Applet* MatchInMemory(FilePieces& pieces, std::span<const Applet* const> candidates,
                            std::string_view listed, int* error) {
  std::string bytes;
  const PieceBuffer buf = NewPieceBuffer(kPieceSize);
  for (;;) {
    const ssize_t n = pieces.Next(buf.get());
    if (n < 0) {
      *error = pieces.error();
      return nullptr;
    }
    if (n == 0) break;
    bytes.append(buf.get(), static_cast<std::size_t>(n));
  }
  for (const Applet* applet : candidates) {
    std::optional<Hasher> h = NewHasher(*applet);
    if (!h) throw std::bad_alloc();
    h->Write(bytes);
    if (h->Finish() == listed) return applet;
  }
  return nullptr;
}

// The hashers split into `groups` sets, the most costly set as cheap as it can be; set 0 also
// reads, so it starts with the cost of that. There are a handful of candidates at most, so every
// split is tried (the heaviest first, each into a set already used or the first empty one): a
// greedy split cost two processors a tenth more on SHA-256's length.
std::vector<std::vector<std::size_t>> Balanced(std::span<const Applet* const> candidates,
                                               std::size_t groups) {
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&candidates](std::size_t a, std::size_t b) {
    return CostOf(candidates[a]->algorithm) > CostOf(candidates[b]->algorithm);
  });
  std::vector<int> load(groups, 0);
  load[0] = kReadCost;
  std::vector<std::size_t> set_of(order.size()), best_set_of;
  int best = -1;
  auto place = [&](auto&& self, std::size_t n, std::size_t used) -> void {
    const int worst = *std::max_element(load.begin(), load.end());
    if (best >= 0 && worst >= best) return;
    if (n == order.size()) {
      best = worst;
      best_set_of = set_of;
      return;
    }
    const int cost = CostOf(candidates[order[n]]->algorithm);
    for (std::size_t g = 0; g < std::min(used + 1, groups); ++g) {
      load[g] += cost;
      set_of[n] = g;
      self(self, n + 1, std::max(used, g + 1));
      load[g] -= cost;
    }
  };
  place(place, 0, 1);
  std::vector<std::vector<std::size_t>> sets(groups);
  for (std::size_t n = 0; n < order.size(); ++n) sets[best_set_of[n]].push_back(order[n]);
  return sets;
}

// A large file's stretches handed from the calling thread, which reads them, to the helper
// threads, each of which hashes every stretch under its set of candidates; the calling thread
// hashes set 0 itself, and the sets of helpers that could not be started. Two buffers: the next
// stretch is read into one while the helpers hash the other. A mutex and a condition variable
// suffice: a hand-over comes once a millisecond or so.
class SharedStretches {
 public:
  SharedStretches(std::vector<Hasher>& hashers, std::vector<std::vector<std::size_t>> sets)
      : hashers_(hashers), sets_(std::move(sets)) {
    for (auto& b : buffers_) b = NewPieceBuffer(kStretchPieces * kPieceSize);
  }

  // Reads every piece and has every stretch hashed under every set, sets 1 to `helpers` by the
  // helpers started for them; false when a read fails.
  bool Run(FilePieces& pieces, std::size_t helpers) {
    bool ok = Read(pieces, 0);
    for (std::size_t turn = 0;; ++turn) {
      const bool last = !ok || sizes_[turn % 2] == 0;
      {
        std::lock_guard lock(mutex_);
        // Every helper is done with the turn before (waited for below): none can miss a turn.
        assert(turn == 0 || done_ == helpers);
        published_ = turn + 1;
        last_ = last;
        done_ = 0;
      }
      ready_cv_.notify_all();
      if (last) break;
      HashSet(0, turn);
      for (std::size_t set = helpers + 1; set < sets_.size(); ++set) HashSet(set, turn);
      // The buffer read into now was the turn before's, which every helper is done with.
      ok = Read(pieces, turn + 1);
      std::unique_lock lock(mutex_);
      done_cv_.wait(lock, [&] { return done_ == helpers; });
    }
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return done_ == helpers; });
    return ok;
  }

  // A helper's loop: hashes set `set` of every stretch published, until the last.
  void Help(std::size_t set) {
    for (std::size_t turn = 0;; ++turn) {
      bool last;
      {
        std::unique_lock lock(mutex_);
        ready_cv_.wait(lock, [&] { return published_ > turn; });
        // The next turn is published only once this helper is done with this one.
        assert(published_ == turn + 1);
        last = last_;
      }
      if (!last) HashSet(set, turn);
      {
        std::lock_guard lock(mutex_);
        ++done_;
        assert(done_ <= sets_.size() - 1);  // one hand-in per helper and turn
      }
      done_cv_.notify_one();
      if (last) return;
    }
  }

  int error() const { return error_; }
  // The bytes read, once Run is done.
  std::uint64_t bytes() const { return bytes_; }

 private:
  // Reads the next stretch into buffer `turn % 2`: false when a read fails.
  bool Read(FilePieces& pieces, std::size_t turn) {
    char* b = buffers_[turn % 2].get();
    std::size_t size = 0;
    while (size + kPieceSize <= kStretchPieces * kPieceSize && !ended_) {
      const ssize_t n = pieces.Next(b + size);
      if (n < 0) {
        error_ = pieces.error();
        sizes_[turn % 2] = 0;
        return false;
      }
      size += static_cast<std::size_t>(n);
      ended_ = n == 0 || pieces.at_end();
    }
    sizes_[turn % 2] = size;
    bytes_ += size;
    return true;
  }

  void HashSet(std::size_t set, std::size_t turn) {
    const char* b = buffers_[turn % 2].get();
    for (std::size_t k : sets_[set]) hashers_[k].Write(b, sizes_[turn % 2]);
  }

  std::vector<Hasher>& hashers_;
  const std::vector<std::vector<std::size_t>> sets_;
  // Each buffer and its size: written by the calling thread before it publishes that turn, read
  // by the helpers after, and not written again before every helper is done with that turn.
  std::array<PieceBuffer, 2> buffers_;
  std::array<std::size_t, 2> sizes_{};
  int error_ = 0;            // the calling thread's
  bool ended_ = false;       // the calling thread's: the last piece is read
  std::uint64_t bytes_ = 0;  // the calling thread's: read so far

  std::mutex mutex_;
  std::condition_variable ready_cv_;  // published_ grew
  std::condition_variable done_cv_;   // done_ grew
  // Under mutex_: the turns published so far, whether the last published is the end (nothing
  // in it to hash), and how many helpers are done with the last published.
  std::size_t published_ = 0;
  bool last_ = false;
  std::size_t done_ = 0;
};

// A large file: every candidate hashed from one read, the sets on threads of their own where the
// run may use more than one processor.
// The calls of MatchInStretches under way: each takes its share of the processors.
std::atomic<int> in_stretches{0};

// Every one of `hashers` (of `candidates`) fed the whole file from one read; false when a read
// fails (`*error` then says why). `*bytes`, when not null, the bytes read.
bool HashInStretches(FilePieces& pieces, std::span<const Applet* const> candidates,
                     std::vector<Hasher>& hashers, int* error, std::uint64_t* bytes = nullptr) {
  struct Under {
    const int calls = ++in_stretches;
    ~Under() { --in_stretches; }
  } under;
  const int share = std::max(1, os::UsableProcessors() / under.calls);
  const std::size_t groups =
      std::min<std::size_t>(candidates.size(), static_cast<std::size_t>(share));
  SharedStretches stretches(hashers, Balanced(candidates, groups));
  struct Helper {
    SharedStretches* shared;
    std::size_t set;
    void operator()() const { shared->Help(set); }
  };
  std::vector<Helper> tasks;
  tasks.reserve(groups);
  for (std::size_t set = 1; set < groups; ++set) tasks.push_back({&stretches, set});
  std::vector<os::Thread> threads(tasks.size());
  // Helpers are started for the first sets; the calling thread takes the sets of any it could
  // not start.
  std::size_t started = 0;
  while (started < tasks.size() && threads[started].Start(&tasks[started])) ++started;
  const bool ok = stretches.Run(pieces, started);
  for (std::size_t k = 0; k < started; ++k) threads[k].Join();
  if (!ok) *error = stretches.error();
  if (bytes != nullptr) *bytes = stretches.bytes();
  return ok;
}

const Applet* MatchInStretches(FilePieces& pieces, std::span<const Applet* const> candidates,
                               std::string_view listed, int* error) {
  std::vector<Hasher> hashers = HashersOf(candidates);
  if (!HashInStretches(pieces, candidates, hashers, error)) return nullptr;
  return FirstListed(candidates, hashers, listed);
}

// The regular file `name` opened without waiting, and its status; invalid when it cannot be
// read so (`*error` then says why: EISDIR for a directory, ESPIPE for a file not regular).
os::Fd OpenRegular(const std::string& name, struct stat* st, int* error) {
  os::Fd file = os::OpenWithoutWaiting(name, error);
  if (!file.valid()) return file;
  if ((*error = os::StatFd(file.get(), st)) != 0) return os::Fd();
  if (S_ISDIR(st->st_mode) || !S_ISREG(st->st_mode)) {
    *error = S_ISDIR(st->st_mode) ? EISDIR : ESPIPE;
    return os::Fd();
  }
  return file;
}

}  // namespace

const Applet* MatchingCandidate(const std::string& name, std::span<const Applet* const> candidates,
                                std::string_view listed, int* error) {
  *error = 0;
  if (candidates.empty()) return nullptr;
  struct stat st;
  os::Fd file = OpenRegular(name, &st, error);
  if (!file.valid()) return nullptr;
  FilePieces pieces(file.get(), st);
  if (st.st_size <= static_cast<off_t>(kMatchInMemory))
    return MatchInMemory(pieces, candidates, listed, error);
  return MatchInStretches(pieces, candidates, listed, error);
}

bool DigestsOfFile(const std::string& name, std::span<const Applet* const> applets,
                   std::string* digests, std::uint64_t* bytes, int* error) {
  *error = 0;
  struct stat st;
  os::Fd file = OpenRegular(name, &st, error);
  if (!file.valid()) return false;
  FilePieces pieces(file.get(), st);
  std::vector<Hasher> hashers = HashersOf(applets);
  if (!HashInStretches(pieces, applets, hashers, error, bytes)) return false;
  digests->clear();
  for (Hasher& h : hashers) *digests += h.Finish();
  return true;
}

}  // namespace digestbox
