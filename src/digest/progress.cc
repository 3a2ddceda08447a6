#include "digest/progress.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <new>

#include "os/fs.h"
#include "os/io.h"

namespace digestbox {

namespace progress_detail {

std::atomic<bool> counting{false};

namespace {

// One counter a cache line, each written by the threads given its index, read by BytesRead.
struct alignas(64) ByteCounter {
  std::atomic<std::uint64_t> bytes{0};
};
constexpr std::size_t kByteCounters = 32;  // more than the workers and their helpers at once
std::array<ByteCounter, kByteCounters> byte_counters;
std::atomic<std::size_t> next_counter{0};

}  // namespace

void AddBytesRead(std::uint64_t bytes) noexcept {
  // Given on a thread's first count, kept for its life.
  thread_local ByteCounter* mine = nullptr;
  if (mine == nullptr)
    mine = &byte_counters[next_counter.fetch_add(1, std::memory_order_relaxed) % kByteCounters];
  mine->bytes.fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace progress_detail

void CountBytesRead() { progress_detail::counting.store(true, std::memory_order_relaxed); }

std::uint64_t BytesRead() {
  std::uint64_t sum = 0;
  for (const auto& c : progress_detail::byte_counters)
    sum += c.bytes.load(std::memory_order_relaxed);
  return sum;
}

void KnownSizes::Hold(int owner, std::span<const ListedPath> files) noexcept {
  if (files.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  try {
    lent_.push_back({owner, files, 0});
  } catch (const std::bad_alloc&) {
  }
}

// The invariants of the lent spans, under mu_: no entry past a span's end is counted, and every
// span before sizing_ is looked up to its end (what Size skips).
void KnownSizes::CheckLocked() const noexcept {
#ifndef NDEBUG
  for (std::size_t k = 0; k < lent_.size(); ++k) {
    assert(lent_[k].next <= lent_[k].files.size());
    assert(k >= sizing_ || lent_[k].next == lent_[k].files.size());
  }
  assert(sizing_ <= lent_.size());
#endif
}

void KnownSizes::Release(int owner) noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(lent_, [owner](const Lent& l) { return l.owner == owner; });
  last_done_ = sizing_ = 0;
}

void KnownSizes::Done(const ListedPath* entry, std::uint64_t bytes) noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  auto holds = [entry](const Lent& l) {
    return !l.files.empty() && entry >= l.files.data() && entry < l.files.data() + l.files.size();
  };
  // Entries are done in list order: of the span the last one was of, or of the next (a chunk
  // of many short segments lends many spans).
  if (last_done_ < lent_.size() && !holds(lent_[last_done_])) ++last_done_;
  if (last_done_ >= lent_.size() || !holds(lent_[last_done_])) {
    const auto it = std::find_if(lent_.begin(), lent_.end(), holds);
    if (it == lent_.end()) return;
    last_done_ = static_cast<std::size_t>(it - lent_.begin());
  }
  Lent& l = lent_[last_done_];
  const auto i = static_cast<std::size_t>(entry - l.files.data());
  if (i < l.next) return;
  bytes_ += bytes;
  l.next = i + 1;
  CheckLocked();
}

void KnownSizes::Size(std::chrono::steady_clock::duration budget) {
  const auto end = std::chrono::steady_clock::now() + budget;
  std::string path;
  do {
    {
      std::lock_guard<std::mutex> lock(mu_);
      while (sizing_ < lent_.size() && lent_[sizing_].next == lent_[sizing_].files.size())
        ++sizing_;
      if (sizing_ == lent_.size()) return;
      Lent& l = lent_[sizing_];
      // A copy: the entry may be given back while it is looked up.
      path = l.files[l.next++].path;
      CheckLocked();
    }
    struct stat st;
    const bool regular = os::StatPath(path, true, &st) == 0 && S_ISREG(st.st_mode);
    std::lock_guard<std::mutex> lock(mu_);
    if (regular) bytes_ += static_cast<std::uint64_t>(st.st_size);
  } while (std::chrono::steady_clock::now() < end);
}

std::uint64_t KnownSizes::bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return bytes_;
}

bool KnownSizes::pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::any_of(lent_.begin(), lent_.end(),
                     [](const Lent& l) { return l.next < l.files.size(); });
}

void StatusLine::Redraw(std::chrono::steady_clock::duration since,
                        const std::function<std::string()>& text) {
  if (since < kFirstAfter) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
  }
  std::string drawn(1, '\r');  // not "\r" + text(): g++ 12 warns of an overlapping copy there
  drawn += text();
  // A line as wide as the terminal would move the cursor to the next one on some terminals.
  const int columns = os::TerminalColumns(fd_);
  if (columns > 1) drawn.resize(std::min(drawn.size(), static_cast<std::size_t>(columns)));
  drawn += "\x1b[K";
  std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
  if (!lock.owns_lock() || closed_) return;
  os::WriteAll(fd_, drawn);
  drawn_ = true;
}

void StatusLine::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  EraseLocked();
  closed_ = true;
}

void StatusLine::EraseLocked() {
  if (!drawn_) return;
  os::WriteAll(fd_, "\r\x1b[K");
  drawn_ = false;
}

bool Ticker::Start() {
  start_ = std::chrono::steady_clock::now();
  return thread_.Start(this);
}

void Ticker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  stopping_.notify_all();
  thread_.Join();
}

void Ticker::operator()() {
  std::unique_lock<std::mutex> lock(mu_);
  for (auto next = start_ + every_;; next += every_) {
    if (stopping_.wait_until(lock, next, [this] { return stop_; })) return;
    lock.unlock();
    try {
      tick_(std::chrono::steady_clock::now() - start_);
    } catch (const std::bad_alloc&) {
      // The tick is passed over; the next may find room.
    }
    lock.lock();
    // A tick that took longer than a period is not made up for.
    next = std::max(next, std::chrono::steady_clock::now() - every_);
  }
}

}  // namespace digestbox
