#include "digest/digest_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "digest/file_hash.h"
#include "digest/file_lanes.h"
#include "digest/hash_start.h"
#include "digest/ordered_list.h"
#include "digest/pieces.h"
#include "digest/prefetch.h"
#include "hash/applets.h"
#include "hash/hasher.h"
#include "hash/lanes.h"
#include "os/fs.h"
#include "os/io.h"
#include "os/processors.h"

namespace digestbox {

namespace {

using Clock = std::chrono::steady_clock;

// How many rounds a worker goes on with the files it holds in flight before it looks at the
// list again: a round is a piece of each file (up to 16 × 16 KiB), so a stretch of files in
// memory takes a few milliseconds at most (from a disk, as long as its reads wait), and the
// printing worker prints what waits between stretches.
constexpr std::size_t kRoundsAtOnce = 16;

// The only errors of an open that another worker of ours can cause.
bool ForWantOfRoom(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN;
}

// The files of a long list, done by several workers, each entry's text made by `text` from what
// became of its file. What may be opened and read early (before its turn) is a regular file, and a
// directory, as the directory listing or, for a name the listing did not type (a symbolic link),
// stat tells. FIFOs, devices, sockets and names that do not resolve are barriers, opened only in
// their turn. A name listed as a regular file that turns out to be something else when opened
// early is a gate: its descriptor is kept and read in its turn, so that a writer let go by the
// open is never cut off; no later entry is started until it is done, and the scheduler redoes
// in their turn those started before it was known. The file that standard output writes to may
// be opened early, but is read only in its turn.
//
// A regular file read early is read at most kOrderedWindow entries before its turn; what it
// gives is what it held then.
//
// Each worker holds regular files of kFileInFlight bytes or more in flight (FileLanes): up to
// one per lane where the applet has lanes, else one; smaller ones are read whole at once.
class ListWork : public OrderedWork {
 public:
  ListWork(std::span<const ListedPath> list, const std::vector<Hasher*>& hashers,
           const FileResultText& text, const FileResultPrint& print, std::vector<FileLanes> flights,
           Prefetcher* prefetcher, std::span<const Applet* const> others)
      : list_(list),
        hashers_(hashers),
        text_(text),
        print_(print),
        digests_(hashers.size()),
        others_(hashers.size()),
        flights_(std::move(flights)),
        prefetcher_(prefetcher) {
    for (OtherHashers& o : others_) o.applets = others;
    struct stat out;
    if (os::StatFd(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode)) output_ = out;
  }

  std::size_t MostInFlight() const noexcept override { return flights_.front().size(); }

  std::size_t Advance(int worker, Ended* ended) noexcept override {
    FileLanes::Ended done[kMostInFlight];
    FileLanes& flight = flights_[static_cast<std::size_t>(worker)];
    flight.AdviseWith(prefetcher_);
    const std::size_t count = flight.Advance(kRoundsAtOnce, done);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = done[k].entry;
      // A want of memory has the entry done again in its turn, where it is final.
      Outcome outcome = Outcome::kWantsItsTurn;
      if (!done[k].no_memory) {
        try {
          outcome = Text(i, done[k].result, false, line_of_[i % kOrderedWindow]);
        } catch (const std::bad_alloc&) {
        }
      }
      ended[k] = {i, outcome};
    }
    return count;
  }

  void Window(std::size_t from, std::size_t end) noexcept override {
    if (prefetcher_ != nullptr) prefetcher_->Window(from, end);
  }

  bool MayRunEarly(std::size_t i) noexcept override {
    switch (list_[i].kind) {
      case os::EntryKind::kRegular:
      case os::EntryKind::kDirectory:
        return true;
      case os::EntryKind::kOther:
        return false;
      case os::EntryKind::kUnknown:
        break;
    }
    struct stat st;
    const auto start = Clock::now();
    const bool early =
        os::StatPath(list_[i].path, true, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    Waited(Clock::now() - start);
    return early;
  }

  Outcome Run(std::size_t i, int worker, When when, std::string* line) noexcept override {
    const auto w = static_cast<std::size_t>(worker);
    Hasher& hasher = *hashers_[w];
    std::string& digest = digests_[w];
    if (when == When::kEarly) {
      try {
        return DigestEarly(hasher, w, i, &digest, line);
      } catch (const std::bad_alloc&) {
        return Outcome::kNoRoom;
      }
    }
    // Alone, an open that finds no descriptor is final: the prefetch threads give theirs
    // back first.
    const bool alone = when == When::kInTurnAlone;
    if (alone && prefetcher_ != nullptr) prefetcher_->Stop();
    // A gate is read from the descriptor opened early: once taken from its slot it cannot be
    // tried again, whatever happens.
    if (os::Fd kept = std::move(kept_[i % kOrderedWindow]); kept.valid()) {
      try {
        return Text(i, DigestKept(hasher, kept.get(), &digest, &others_[w]), alone, line);
      } catch (const std::bad_alloc&) {
        os::NoteLostOutput();
      }
      return Outcome::kNoLine;
    }
    // Want of room while other workers may hold it is tried again without them; once alone,
    // it is final, as for any file that cannot be opened, and a text that could not be made for
    // want of memory is noted.
    try {
      Clock::duration waited{};
      const FileResult result = DigestNamed(hasher, list_[i].path, &digest, ReadWay::kHashingThread,
                                            -1, nullptr, &waited, &others_[w]);
      Waited(waited);
      if (!alone && !result.read && ForWantOfRoom(result.error)) return Outcome::kNoRoom;
      return Text(i, result, alone, line);
    } catch (const std::bad_alloc&) {
      if (!alone) return Outcome::kNoRoom;
      os::NoteLostOutput();
      return Outcome::kNoLine;
    }
  }

  void Print(std::size_t i, const std::string& line) noexcept override {
    try {
      print_(i, line);
    } catch (const std::bad_alloc&) {
      os::NoteLostOutput();
    }
  }

 private:
  // The entry's text for `result`: a line when there is one to print; done again alone when
  // the text wants room another thread holds.
  Outcome Text(std::size_t i, const FileResult& result, bool alone, std::string* line) const {
    try {
      text_(i, result, alone, line);
    } catch (const TextWantsRoom&) {
      assert(!alone);
      return Outcome::kNoRoom;
    }
    return line->empty() ? Outcome::kNoLine : Outcome::kLine;
  }

  void Waited(Clock::duration took) const {
    if (prefetcher_ != nullptr) prefetcher_->Waited(took);
  }

  // The text of a file seen to be regular (or a directory), opened before its turn. The open
  // does not wait, in case the name now leads to a FIFO or a device; such a descriptor is kept
  // for the entry's turn. The output file, whose content depends on the lines before it, and any
  // want of room, are left to be done again in turn.
  Outcome DigestEarly(Hasher& hasher, std::size_t w, std::size_t i, std::string* digest,
                      std::string* line) {
    FileResult result;
    const auto start = Clock::now();
    os::Fd file = os::OpenWithoutWaiting(list_[i].path, &result.error);
    if (!file.valid()) {
      Waited(Clock::now() - start);
      return ForWantOfRoom(result.error) ? Outcome::kNoRoom : Text(i, result, false, line);
    }
    struct stat st;
    const int error = os::StatFd(file.get(), &st);
    Waited(Clock::now() - start);
    if (error != 0 || S_ISDIR(st.st_mode)) {
      result.error = error != 0 ? error : EISDIR;
      return Text(i, result, false, line);
    }
    if (!S_ISREG(st.st_mode)) {
      kept_[i % kOrderedWindow] = std::move(file);
      return Outcome::kGate;
    }
    // Reads of a regular file ignore O_NONBLOCK, which can stay.
    if (output_ && st.st_dev == output_->st_dev && st.st_ino == output_->st_ino)
      return Outcome::kWantsItsTurn;
    // The scheduler gives a worker an entry only while it holds fewer than it may in flight.
    if (st.st_size >= kFileInFlight) {
      line_of_[i % kOrderedWindow] = line;
      flights_[w].Take(i, std::move(file), st);
      return Outcome::kInFlight;
    }
    result = DigestOpenFile(hasher, file.get(), st, digest, ReadWay::kHashingThread);
    // The wait for the disk, less what hashing the bytes takes at the slowest algorithm's pace.
    Waited(Clock::now() - start - kHashingTime * st.st_size);
    return Text(i, result, false, line);
  }

  // What became of a gate, read in its turn from the descriptor opened early: the reads wait
  // now, and a FIFO is read once a writer has come, as after a blocking open.
  static FileResult DigestKept(Hasher& hasher, int fd, std::string* digest, OtherHashers* others) {
    FileResult result;
    struct stat st;
    if ((result.error = os::StatFd(fd, &st)) != 0) return result;
    os::SetBlocking(fd);
    if (S_ISFIFO(st.st_mode)) os::WaitForWriter(fd);
    return DigestOpenFile(hasher, fd, st, digest, ReadWay::kHashingThread, others);
  }

  const std::span<const ListedPath> list_;
  const std::vector<Hasher*>& hashers_;  // one per worker
  const FileResultText& text_;
  const FileResultPrint& print_;
  std::vector<std::string> digests_;   // one per worker, each used by that worker only
  std::vector<OtherHashers> others_;   // one per worker, each used by that worker only
  std::optional<struct stat> output_;  // standard output, when it is a regular file
  std::vector<FileLanes> flights_;     // one per worker, each used by that worker only
  Prefetcher* prefetcher_;             // none: no prefetching
  // The line of each entry in flight (the scheduler's slot), from the worker that took it.
  const std::unique_ptr<std::string*[]> line_of_ = std::make_unique<std::string*[]>(kOrderedWindow);
  // The descriptor of each gate, from the early open to its turn: the slot of entry i belongs
  // to the worker running i early, then (after the hand-in) to worker 0.
  const std::unique_ptr<os::Fd[]> kept_ = std::make_unique<os::Fd[]>(kOrderedWindow);
};

// Workers for a long list: one per processor this process may use, up to kMostWorkers. Each
// worker holds a hasher, a stack of os::Thread::kStackSize (the 8192-byte piece on it) and up to
// kMostInFlight descriptors, so the cost per worker is small; the cap is set by what more
// workers buy. On an AMD EPYC with 15 processors, 2,000 files of 1 MiB took SHA-256 79 ms with
// 15 workers against 142 ms with 8, SHA-512 185 against 325, MD5 268 against 283 (its lanes
// already near the memory's pace), and 10,000 files of 100 bytes, which the printing thread
// bounds, 17.9 against 19.4 ms. Sixteen covers that machine; more processors than that were
// not at hand to measure.
int ListWorkers() { return std::min(os::UsableProcessors(), kMostWorkers); }

// What every road of DigestFiles goes by: the applet, the calling thread's hasher, the list, what
// makes and prints each entry's text, and the caller's options.
struct ListJob {
  const Applet& applet;
  Hasher& hasher;
  const std::vector<ListedPath>& list;
  const FileResultText& text;
  const FileResultPrint& print;
  const DigestOptions& options;
};

// Entries [from, end) of the job's list done one at a time, in turn; a large file gets a reading
// thread when the trial finds that faster. With `stop_at_lane_file`, stops before the first regular
// file large enough to be held in flight, left unread, and gives its index; else gives the
// list's end.
std::size_t DigestOneAtATime(const ListJob& job, std::size_t from, bool stop_at_lane_file,
                             Prefetcher* prefetcher) {
  Hasher& hasher = job.hasher;
  const std::vector<ListedPath>& list = job.list;
  std::string digest, out;
  OtherHashers others{job.options.others, {}, {}};
  for (std::size_t i = from; i < list.size(); ++i) {
    // Entry i is not done yet: the threads stop at it when it is a FIFO or a device.
    if (prefetcher != nullptr) prefetcher->Window(i, list.size());
    try {
      bool left = false;
      Clock::duration waited{};
      FileResult result =
          DigestNamed(hasher, list[i].path, &digest, ReadWay::kFasterOfBoth, kFileInFlight,
                      stop_at_lane_file ? &left : nullptr, &waited, &others);
      if (prefetcher != nullptr && !result.read &&
          (result.error == EMFILE || result.error == ENFILE)) {
        // The open found no descriptor, which the prefetch threads may hold: they end, and
        // the file is opened again.
        prefetcher->Stop();
        prefetcher = nullptr;
        result = DigestNamed(hasher, list[i].path, &digest, ReadWay::kFasterOfBoth, kFileInFlight,
                             stop_at_lane_file ? &left : nullptr, nullptr, &others);
      }
      if (prefetcher != nullptr) prefetcher->Waited(waited);
      if (left) return i;
      try {
        job.text(i, result, prefetcher == nullptr, &out);
      } catch (const TextWantsRoom&) {
        // The prefetch threads may hold the descriptors the text wants: they end.
        prefetcher->Stop();
        prefetcher = nullptr;
        job.text(i, result, true, &out);
      }
      if (!out.empty()) job.print(i, out);
    } catch (const std::bad_alloc&) {
      os::NoteLostOutput();
    }
  }
  return list.size();
}

// With this many workers or more, a part of a list whose part before came from a disk is read a
// file at a time by each worker, not in lanes: the disk is then the bound, and a worker's lanes
// read their files a piece of each in turn. The package manager's 124,661 files checked cold on
// 15 processors of an AMD EPYC of family 25 took 0.93 of the time so (medians of 8 runs each,
// in the order without, with, with, without; fastest 4.74 s against 5.32), the first of its 8
// parts still in lanes. With fewer workers the hashing may be the bound, and lanes hash several
// times as fast: not measured.
constexpr std::size_t kOneAtATimeFromDisk = 8;

// Entries [from, end) of the job's list with the list engine: `workers` workers, lanes and
// prefetch threads as the options say. False, with nothing done, when it cannot run (too little
// memory, no thread, or one worker without lanes).
bool DigestWithWorkers(const ListJob& job, std::size_t from, int workers) {
  const Applet& applet = job.applet;
  const std::vector<ListedPath>& list = job.list;
  const DigestOptions& options = job.options;
  // One hasher per worker; fewer workers when memory runs short.
  std::vector<Hasher> more;
  std::vector<Hasher*> hashers;
  std::optional<ListWork> files;
  // The entries' indices as the caller knows them.
  const FileResultText text_from = [&](std::size_t i, const FileResult& r, bool alone,
                                       std::string* out) { job.text(i + from, r, alone, out); };
  const FileResultPrint print_from = [&](std::size_t i, const std::string& out) {
    job.print(i + from, out);
  };
  // The prefetch threads see the entries as the engine numbers them.
  std::optional<Prefetcher> prefetcher;
  try {
    for (int k = 1; k < workers; ++k) {
      std::optional<Hasher> h = HasherOrNone(applet);
      if (!h) break;
      more.push_back(std::move(*h));
    }
    hashers.push_back(&job.hasher);
    for (Hasher& h : more) hashers.push_back(&h);
    // Each worker's files in flight: in lanes where the applet has them (every worker, or none),
    // else one at a time through a hasher of their own.
    // A worker's share of the list tells how wide its lanes are worth being.
    std::vector<std::unique_ptr<LaneHasher>> lane_hashers;
    const std::size_t share = (list.size() - from + hashers.size() - 1) / hashers.size();
    const bool lanes_pay =
        !(options.lanes == LaneUse::kWhereFaster && options.from_disk != nullptr &&
          *options.from_disk && hashers.size() >= kOneAtATimeFromDisk);
    for (std::size_t k = 0; k < hashers.size() && lanes_pay; ++k) {
      std::unique_ptr<LaneHasher> l = LaneHasher::New(applet, options.lanes, share);
      if (!l) break;
      lane_hashers.push_back(std::move(l));
    }
    if (lane_hashers.size() < hashers.size()) lane_hashers.clear();
    if (hashers.size() == 1 && lane_hashers.empty()) return false;
    std::vector<FileLanes> flights;
    for (std::size_t k = 0; k < hashers.size(); ++k) {
      if (!lane_hashers.empty()) {
        flights.emplace_back(std::move(lane_hashers[k]), std::nullopt);
        continue;
      }
      std::optional<Hasher> h = HasherOrNone(applet);
      if (!h) return false;
      flights.emplace_back(nullptr, std::move(h));
    }
    if (options.prefetch) {
      prefetcher.emplace(std::span(list).subspan(from));
      if (options.from_disk != nullptr && *options.from_disk) prefetcher->Start();
    }
    files.emplace(std::span(list).subspan(from), hashers, text_from, print_from, std::move(flights),
                  prefetcher ? &*prefetcher : nullptr, options.others);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const bool ran = RunOrdered(list.size() - from, static_cast<int>(hashers.size()), *files);
  if (ran && prefetcher && options.from_disk != nullptr) *options.from_disk = prefetcher->Started();
  return ran;
}

// The start-up the applet's hashers need, standard error lending a descriptor for it when none
// is free. An algorithm of our own needs none, and starting the library for it would cost a
// list of small files a few per cent.
void PrepareLibrary(const Applet& applet) {
  const Applet* one = &applet;
  PrepareHashers(std::span(&one, 1), NoDescriptor::kLendStandardError);
}

}  // namespace

void FileHashes(const Applet& applet, std::vector<ListedPath> list) {
  if (list.size() == 1) {
    FileHash(applet.name, list.front().path);
    return;
  }
  DigestFiles(
      applet, list,
      [&list](std::size_t i, const FileResult& result, bool, std::string* line) {
        DigestLine(list[i].path, result, line);
      },
      [](std::size_t, const std::string& line) { os::Print(line); });
}

void DigestFiles(const Applet& applet, std::vector<ListedPath>& list, const FileResultText& text,
                 const FileResultPrint& print, const DigestOptions& options) {
  if (list.empty()) return;
  PrepareLibrary(applet);
  // One hasher serves every file done on this thread: it is left in its initial state after
  // each digest, the same as a fresh one, which saves setting up the library's state per file.
  std::optional<Hasher> hasher = HasherOrNone(applet);
  if (!hasher) {
    os::NoteLostOutput();
    return;
  }
  const ListJob job{applet, *hasher, list, text, print, options};
  if (list.size() < kShortestListInParallel) {
    DigestOneAtATime(job, 0, false, nullptr);
    return;
  }
  // Names typed by nobody yet (read from a list, or plain paths) are typed from their folders'
  // listings, far more cheaply than the stat that would otherwise decide whether each may be
  // read early.
  try {
    TypeFromListings(&list, options.listings);
  } catch (const std::bad_alloc&) {
    // They stay untyped: each is looked at on its own.
  }
  std::optional<Prefetcher> prefetcher;
  const int workers = ListWorkers();
  std::size_t from = 0;
  // One processor: the list engine is worth its cost only for lanes, so the entries are done
  // one at a time up to the first file large enough for a lane, and the engine takes the rest.
  // A list of small files never starts it.
  bool lanes_here = false;
  if (workers == 1) {
    try {
      lanes_here = LaneHasher::New(applet, options.lanes) != nullptr;
      if (options.prefetch) {
        prefetcher.emplace(list);
        if (options.from_disk != nullptr && *options.from_disk) prefetcher->Start();
      }
    } catch (const std::bad_alloc&) {
    }
    Prefetcher* one = prefetcher ? &*prefetcher : nullptr;
    from = DigestOneAtATime(job, 0, lanes_here, one);
    if (prefetcher && options.from_disk != nullptr) *options.from_disk = prefetcher->Started();
    if (!lanes_here || from == list.size()) return;
    // The engine prefetches on its own, from here.
    prefetcher.reset();
  }
  if (DigestWithWorkers(job, from, workers)) return;
  DigestOneAtATime(job, from, false, nullptr);
}

}  // namespace digestbox
