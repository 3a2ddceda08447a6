#include "check/progress.h"

#include <unistd.h>

#include "check/progress_text.h"
#include "os/io.h"

namespace digestbox {
namespace {

using std::chrono::milliseconds;

// A redraw four times a second. A tick looks up sizes for 50 ms at most (thousands of names in
// the page cache, far fewer from a disk), so that a list of files not in memory still gets
// its line drawn, and the end of the run waits no longer than that for the tick under way.
constexpr milliseconds kEvery{250};
constexpr milliseconds kSizing{50};
// The rate is that of the last three seconds or so.
constexpr milliseconds kRateOver{3000};

}  // namespace

CheckProgress::CheckProgress(bool wanted)
    : line_(STDERR_FILENO), ticker_([this](Since since) { Tick(since); }, kEvery) {
  if (!wanted || !os::IsTerminal(STDERR_FILENO)) return;
  // Counting before the thread starts, so that its first figure has every byte.
  CountBytesRead();
  on_ = ticker_.Start();
}

void CheckProgress::Out(std::string_view text) {
  if (!on_) return os::Print(text);
  line_.Printing([text] { os::Print(text); });
}

void CheckProgress::Err(std::string_view text) {
  if (!on_) return os::PrintError(text);
  line_.Printing([text] { os::PrintError(text); });
}

void CheckProgress::ListStarts(bool last) {
  more_lists_.store(!last, std::memory_order_relaxed);
  more_read_.store(true, std::memory_order_relaxed);
}

void CheckProgress::Read(int slot, Chunk& chunk, bool more) {
  if (!on_) return;
  for (Segment& segment : chunk) sizes_.Hold(slot, segment.files);
  files_known_.fetch_add(chunk.files(), std::memory_order_relaxed);
  more_read_.store(more, std::memory_order_relaxed);
}

void CheckProgress::Checked(int slot) {
  if (on_) sizes_.Release(slot);
}

void CheckProgress::Finish() {
  ticker_.Stop();
  line_.Close();
}

void CheckProgress::Tick(Since since) {
  line_.Redraw(since, [this, since] { return Text(since); });
}

std::string CheckProgress::Text(Since since) {
  sizes_.Size(kSizing);
  ProgressFigures f;
  f.files_done = files_done_.load(std::memory_order_relaxed);
  f.files_known = files_known_.load(std::memory_order_relaxed);
  f.more_files =
      more_lists_.load(std::memory_order_relaxed) || more_read_.load(std::memory_order_relaxed);
  f.bytes_done = BytesRead();
  f.bytes_known = sizes_.bytes();
  f.more_bytes = sizes_.pending();
  while (samples_.size() > 1 && since - samples_[1].first >= kRateOver) samples_.pop_front();
  const auto& [then, bytes_then] = samples_.front();
  const double seconds = std::chrono::duration<double>(since - then).count();
  if (seconds > 0 && f.bytes_done >= bytes_then)
    f.rate = static_cast<std::uint64_t>(static_cast<double>(f.bytes_done - bytes_then) / seconds);
  samples_.emplace_back(since, f.bytes_done);
  return ProgressText(f);
}

}  // namespace digestbox
