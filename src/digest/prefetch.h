// Files of a list asked of the disk before their turn, while the list's files are not in memory.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>

#include "files/file_list.h"
#include "os/thread.h"

namespace digestbox {

// How many threads prefetch: each waits on the disk for one file's place (its folder
// entry and its status) at a time, while the data asked for comes in the background. More
// threads cost more than they bring: each waits on the shared lock and is woken whenever the
// workers move on, and their system calls share the processors with the workers'. The package
// manager's 116,833 files checked cold on 15 processors of an AMD EPYC of family 25 (model 17,
// KVM, one virtual disk) took, fastest of 3 to 5 rotated rounds: 1 thread 7.19 s, 2 6.57, 3
// 6.55, 4 6.90, 8 8.33, 16 11.59, against 5.23 for 16 plain readers; with 8 the check spent 18.4
// s of system time and 494,096 voluntary context switches, with 2 11.3 s and 232,515. Earlier,
// on an Intel Xeon of 2 processors, 8 took 0.89 of the time 16 took.
inline constexpr int kPrefetchThreads = 2;

// How many entries past the first that no worker has started regular files are asked for. On
// the same files, 256 took 0.94 of the time 64 took, and 0.86 of the time that asking only
// within the workers' 64-entry window took: that window stands still behind a long file.
inline constexpr std::size_t kPrefetchedEntries = 256;

// The most bytes of one file prefetched: a larger file's rest comes by the system's own
// read-ahead as its worker reads it in order.
inline constexpr off_t kPrefetchedBytes = off_t{1} << 20;

// While the workers of a list wait on the disk, threads that only wait on it find the entries
// past the workers and ask the system to read each regular file's first kPrefetchedBytes into
// the page cache, so that many reads are in flight at once where the workers alone keep one
// each. The files are still read only by their workers, in pieces, in order; nothing here
// reads one. What an entry leads to is found without opening it (O_PATH); only a regular file
// is then opened, through that very descriptor, for the hint. Entries are asked for in order,
// up to kPrefetchedEntries past the first no worker has started, and never past an entry that is
// not a regular file or a folder (a FIFO, a device, a name that does not resolve): like the
// workers, nothing is opened past such an entry before it is done. Each thread holds at most two
// descriptors.
//
// The threads start when the workers are first seen waiting, and go on for the rest of the
// list; a list in the page cache never starts them.
class Prefetcher {
 public:
  explicit Prefetcher(std::span<const ListedPath> list);
  ~Prefetcher();
  Prefetcher(const Prefetcher&) = delete;
  Prefetcher& operator=(const Prefetcher&) = delete;

  // Where the list stands: `from` is the first entry no worker has started, and nothing at or
  // past `end` may be asked for (the first entry known to be done in its turn before anything
  // past it, or the list's end). Cheap while no thread has started, and takes the lock only
  // to wake a thread with something new to do.
  void Window(std::size_t from, std::size_t end) noexcept;

  // A worker's open and first read of a file took `took`: a long wait (the disk's) starts the
  // threads, or wakes them.
  void Waited(std::chrono::steady_clock::duration took) noexcept;

  // Starts the threads now, as the workers' waits would: for a list whose earlier part came
  // from a disk.
  void Start() noexcept;
  // Whether the threads were started.
  bool Started() const noexcept;

  // Whether the threads are prefetching now: the files are coming from a disk.
  bool On() const noexcept;

  // Ends the threads, each after the file it is at: afterwards they hold no descriptor. For a
  // worker that is to open files with every descriptor the process has, and before the end.
  void Stop() noexcept;

 private:
  struct Shared;
  struct Asker {
    Shared* shared;
    void operator()() noexcept;
  };
  void StartThreads() noexcept;

  std::unique_ptr<Shared> shared_;
  std::atomic<bool> started_{false};
  std::atomic<int> score_{0};
  Asker asker_{};
  // The last member, so that it is destroyed first: every thread is joined before the state goes.
  os::Thread threads_[kPrefetchThreads];
};

}  // namespace digestbox
