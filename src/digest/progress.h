// What a long run shows while it goes on: the bytes its file digests have read, the sizes of the
// files its lists name, and a status line on a terminal, redrawn by a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "files/file_list.h"
#include "os/thread.h"

namespace digestbox {

namespace progress_detail {
extern std::atomic<bool> counting;  // set once, by CountBytesRead
void AddBytesRead(std::uint64_t bytes) noexcept;
}  // namespace progress_detail

// From now on, the bytes that file digests read (every FilePieces, on any thread) are counted.
// Until then counting costs a relaxed load per piece.
void CountBytesRead();

// Counts `bytes` read for a digest, when counting is on. Any thread.
inline void NoteBytesRead(std::uint64_t bytes) noexcept {
  if (progress_detail::counting.load(std::memory_order_relaxed))
    progress_detail::AddBytesRead(bytes);
}

// The bytes counted so far, by every thread. Each thread adds to a counter on a cache line of
// its own (threads beyond their number share them), so that the workers never pass one line
// between them; this sums them, and is exact once the readers have stopped.
std::uint64_t BytesRead();

// The sizes of the regular files that lists name (stat, links followed), looked up by whoever
// calls Size, while the entries that hold the names are lent here. Any thread may call any
// member; one mutex guards all, and no lookup is made under it.
class KnownSizes {
 public:
  // Lends `files` under `owner` until Release(owner): their paths must stay as they are (and
  // where they are) meanwhile; their kinds may change. Nothing is lent when memory runs short.
  void Hold(int owner, std::span<const ListedPath> files) noexcept;
  void Release(int owner) noexcept;

  // Entry `entry` of the entries lent, or of none, is done, and its file held `bytes`: they count
  // unless it was looked up already, and it is not looked up now. The entries of each span lent
  // are done in their order.
  void Done(const ListedPath* entry, std::uint64_t bytes) noexcept;

  // Looks up the entries lent and not yet looked up, one at a time, until `budget` has passed
  // or none is left. An entry that is no regular file, or cannot be looked up, counts 0.
  void Size(std::chrono::steady_clock::duration budget);

  // The sizes found so far, of the entries looked up since this was made.
  std::uint64_t bytes() const;
  // Whether entries lent have not been looked up yet.
  bool pending() const;

 private:
  struct Lent {
    int owner;
    std::span<const ListedPath> files;
    std::size_t next;  // the first not looked up
  };
  void CheckLocked() const noexcept;  // asserts the invariants below; with mu_ held

  mutable std::mutex mu_;
  std::vector<Lent> lent_;     // under mu_
  std::size_t last_done_ = 0;  // under mu_: where Done found its entry last
  std::size_t sizing_ = 0;     // under mu_: every entry of lent_ before it is looked up
  std::uint64_t bytes_ = 0;    // under mu_
};

// A line kept at the foot of a terminal: drawn over itself, and erased before anything else is
// printed there, so that what is printed reads as it would without it. Every write to the
// terminal is one os::WriteAll of its whole text.
class StatusLine {
 public:
  // Nothing is drawn in a run's first second: a short run shows nothing.
  static constexpr std::chrono::milliseconds kFirstAfter{1000};

  explicit StatusLine(int fd) : fd_(fd) {}

  // Draws what `text` makes (cut to the terminal's width), `since` the run started, over what
  // was drawn before. Nothing before kFirstAfter (`text` is not called), after Close, or while
  // a print holds the terminal (the next redraw draws it). `text` is called with no lock held.
  // Called on one thread at a time.
  void Redraw(std::chrono::steady_clock::duration since, const std::function<std::string()>& text);

  // Runs `print` (which writes a report's text, to this terminal or to another descriptor) with
  // the line erased first where one is drawn, and no redraw until it returns: the erase reaches
  // the terminal before anything `print` writes.
  template <typename Print>
  void Printing(const Print& print) {
    std::lock_guard<std::mutex> lock(mu_);
    EraseLocked();
    print();
  }

  // Erases the line where one is drawn; nothing is drawn after this.
  void Close();

 private:
  void EraseLocked();

  const int fd_;
  std::mutex mu_;
  bool drawn_ = false;   // under mu_: the terminal shows a line
  bool closed_ = false;  // under mu_
};

// Calls `tick(since)` on a thread of its own every `every`, `since` this was started, until
// Stop. A tick under way when Stop is called ends first; one that runs out of memory
// (std::bad_alloc) is passed over.
class Ticker {
 public:
  using Tick = std::function<void(std::chrono::steady_clock::duration since)>;

  Ticker(Tick tick, std::chrono::steady_clock::duration every)
      : tick_(std::move(tick)), every_(every) {}
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  ~Ticker() { Stop(); }

  // Starts the thread; false, with nothing started, when the system gives none.
  bool Start();
  // Ends the thread and waits for it; nothing when none runs.
  void Stop();

  void operator()();  // the thread

 private:
  const Tick tick_;
  const std::chrono::steady_clock::duration every_;
  std::chrono::steady_clock::time_point start_;  // set before the thread starts
  std::mutex mu_;
  std::condition_variable stopping_;
  bool stop_ = false;  // under mu_
  // The last member, so that it is joined before the others go.
  os::Thread thread_;
};

}  // namespace digestbox
