// digestbox-check --progress: where the check stands, on a line at the foot of standard error
// when it is a terminal, redrawn a few times a second from the run's first second on; the line
// is erased before each report and at the end, so that what the check prints reads as without.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "check/chunk.h"
#include "digest/progress.h"

namespace digestbox {

class CheckProgress {
 public:
  // The line is shown when `wanted`, standard error is a terminal and a thread can be had for
  // it; else this prints as the check does without it, and counts nothing.
  explicit CheckProgress(bool wanted);
  CheckProgress(const CheckProgress&) = delete;
  CheckProgress& operator=(const CheckProgress&) = delete;
  ~CheckProgress() { Finish(); }

  // Like os::Print and os::PrintError, the line erased first. The checking thread.
  void Out(std::string_view text);
  void Err(std::string_view text);

  // The checking thread, as each list starts: whether another follows it.
  void ListStarts(bool last);
  // The reading thread: `chunk` was read into `slot`, and more of its list may follow; its
  // entries' names are lent for their sizes until Checked(slot).
  void Read(int slot, Chunk& chunk, bool more);
  // The checking thread: the chunk in `slot` is checked; it may be read into again.
  void Checked(int slot);
  // The checking thread: the verdict of `entry`, of a chunk read, is out; its file held `bytes`
  // when it was read.
  void EntryDone(const ListedPath* entry, std::uint64_t bytes) {
    if (!on_) return;
    files_done_.store(files_done_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    sizes_.Done(entry, bytes);
  }

  // Ends the redrawing and erases the line; what is printed after goes straight out.
  void Finish();

 private:
  using Since = std::chrono::steady_clock::duration;
  void Tick(Since since);
  std::string Text(Since since);

  bool on_ = false;
  // Written by the checking thread, read by the ticker.
  std::atomic<std::uint64_t> files_done_{0};
  std::atomic<bool> more_lists_{false};
  // Written by the reading thread (by the checking one before a list's first chunk), read by
  // the ticker.
  std::atomic<std::uint64_t> files_known_{0};
  std::atomic<bool> more_read_{false};
  KnownSizes sizes_;
  StatusLine line_;
  // The ticker's own: (since, bytes read) lately, the oldest a few seconds back.
  std::deque<std::pair<Since, std::uint64_t>> samples_{{Since{}, 0}};
  // The last member, so that its thread ends before the others go.
  Ticker ticker_;
};

}  // namespace digestbox
