#include "digest/prefetch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>

#include "os/fs.h"
#include "os/io.h"

namespace digestbox {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A worker's open and first read that took this long waited on the disk: the page cache gives
// a small file in a few microseconds, a disk in a tenth of a millisecond (solid state) to
// several (a spinning or a virtual one). At 200 microseconds most small files of the package
// manager's lists read from this virtual machine's disk counted as quick, and the threads
// started late or not at all in a part of the list.
constexpr auto kSlow = std::chrono::microseconds(50);

// How the workers' waits start the threads: each slow one adds kSlowWeight, each other one takes
// one away, and kStartAt starts them, so that eight slow files in a row do, or a run where more
// than a third are slow, while a few slow ones among many quick ones (a worker preempted on a
// busy machine) do not: on a 2-processor virtual machine a list of 10,000 files of 100 bytes in
// the page cache met a wait that long now and then.
constexpr int kSlowWeight = 2;
constexpr int kStartAt = 16;

// Entries between the first not yet found out and the next to be taken: more than are
// prefetched.
constexpr std::size_t kSlots = 2 * kPrefetchedEntries;

// How far past the workers the places of the entries are looked up (their folders' entries
// and their status, through O_PATH: nothing is opened): far beyond the window, so that the data
// asked for within it is found at once and many reads are in flight. 16 threads looked up the
// 30,000 first files the package manager recorded, cold, in 0.7 s, against 2.1 s to ask for their
// data as well (Intel Xeon, 2 processors, KVM).
constexpr std::size_t kLocatedEntries = 2048;

}  // namespace

struct Prefetcher::Shared {
  explicit Shared(std::span<const ListedPath> l) : list(l) {}

  const std::span<const ListedPath> list;
  std::mutex mu;
  std::condition_variable idle;  // threads with nothing to do
  std::condition_variable cv;    // threads waiting for the entries before theirs to be found
  // Set by the workers, read by the threads.
  std::atomic<std::size_t> from{0};
  std::atomic<std::size_t> end{0};
  std::atomic<bool> on{false};
  std::atomic<int> sleepers{0};
  std::atomic<std::size_t> taken{0};   // cursor, as the workers may read it
  std::atomic<std::size_t> looked{0};  // located, as the workers may read it
  // Guarded by mu.
  bool stop = false;
  std::size_t cursor = 0;       // the next entry to take
  std::size_t located = 0;      // the next entry to look up
  std::size_t found = 0;        // entries [from, found) are found to be regular files or folders
  std::size_t barrier = kNone;  // the first entry found to be neither
  std::uint64_t pass = 0;       // how many times the cursor went back to the window's start
  // Threads waiting for the entries before theirs to be found (written under the lock).
  std::atomic<int> frontier_waiters{0};
  struct Slot {
    std::size_t entry = kNone;
    std::uint64_t pass = 0;  // of the taking
    bool early = false;      // a regular file or a folder
  } slots[kSlots];

  // Invariants, after FollowLocked, with the lock held:
  //  - from <= found <= cursor <= located: what is found lies between the window's start and
  //    the next entry to take, and places are looked up no later than entries are taken;
  //  - cursor - found <= kSlots: an entry taken and not yet found keeps its slot;
  //  - a barrier lies in [from, cursor): it was taken, and the workers have not passed it;
  //  - found <= barrier: nothing is found past an entry that does not run early.
  // `f` is the window's start as FollowLocked read it (the workers move it meanwhile).
  void CheckLocked(std::size_t f) const {
    assert(f <= found && found <= cursor && cursor <= located);
    assert(cursor - found <= kSlots);
    assert(barrier == kNone || (f <= barrier && barrier < cursor && found <= barrier));
    (void)f;
  }

  // Brings the cursor and what is found up to the window's start: entries before it are the
  // workers'.
  void FollowLocked() {
    const std::size_t f = from.load();
    cursor = std::max(cursor, f);
    located = std::max(located, cursor);
    looked.store(located, std::memory_order_relaxed);
    found = std::max(found, f);
    if (barrier != kNone && barrier < f) {
      // Done in its turn: the entries past it, taken before it was found and left unasked, are
      // taken again (none past it was asked).
      barrier = kNone;
      cursor = f;
      ++pass;  // what a thread still at an entry of the pass before finds is not recorded
    }
    taken.store(cursor, std::memory_order_relaxed);
    CheckLocked(f);
  }

  // An entry to ask for: within the window, and no barrier found before it.
  bool AskLocked() const {
    return on.load() && barrier == kNone && cursor < end.load() &&
           cursor < from.load() + kPrefetchedEntries && cursor < found + kSlots;
  }
  // An entry to look up.
  bool LocateLocked() const {
    return on.load() && located < list.size() && located < from.load() + kLocatedEntries;
  }
  bool WorkLocked() const { return AskLocked() || LocateLocked(); }

  // Work left for another thread: one more is woken, which wakes the next in turn.
  void WakeAnotherLocked() {
    if (sleepers.load() > 0 && WorkLocked()) idle.notify_one();
  }

  // Nothing to do: waits to be woken. Looked at again after the count is raised, so that a
  // worker that moves the window after this sees a sleeper and wakes it.
  void SleepLocked(std::unique_lock<std::mutex>& lock) {
    sleepers.fetch_add(1);
    FollowLocked();
    if (!WorkLocked() && !stop) idle.wait(lock);
    sleepers.fetch_sub(1);
  }

  // Looks up the next entry's place only, so that it is in memory when it is asked for.
  void LocateNextLocked(std::unique_lock<std::mutex>& lock) {
    const std::size_t k = located++;
    looked.store(located, std::memory_order_relaxed);
    WakeAnotherLocked();
    lock.unlock();
    if (list[k].kind != os::EntryKind::kOther) {
      os::Fd place = os::LocatePath(list[k].path);
      struct stat st;
      if (place.valid()) os::StatFd(place.get(), &st);
    }
    lock.lock();
  }

  // An entry taken to be asked for, in the pass it was taken in.
  struct Taken {
    std::size_t entry;
    std::uint64_t pass;
  };
  Taken TakeLocked() {
    const Taken t{cursor++, pass};
    taken.store(cursor, std::memory_order_relaxed);
    slots[t.entry % kSlots] = {t.entry, t.pass, false};
    WakeAnotherLocked();
    return t;
  }

  // Where an entry leads, found without opening it.
  struct Found {
    os::Fd place;
    struct stat st {};
    bool early = false;  // a regular file or a folder
  };
  static Found Find(const ListedPath& entry) {
    Found f;
    if (entry.kind != os::EntryKind::kOther) {
      f.place = os::LocatePath(entry.path);
      f.early = f.place.valid() && os::StatFd(f.place.get(), &f.st) == 0 &&
                (S_ISREG(f.st.st_mode) || S_ISDIR(f.st.st_mode));
    }
    return f;
  }

  // Records what was found of `t`, and moves `found` over the entries found in a row from the
  // window's start. It counts only for an entry still past the workers, in the pass it was
  // taken in: its slot may have gone to another entry, or to the same one taken again.
  void RecordLocked(const Taken& t, bool early) {
    FollowLocked();
    Slot& slot = slots[t.entry % kSlots];
    const bool current =
        pass == t.pass && t.entry >= from.load() && slot.entry == t.entry && slot.pass == t.pass;
    if (current) slot.early = early;
    if (current && !early && (barrier == kNone || t.entry < barrier)) barrier = t.entry;
    FollowLocked();
    while (found < cursor && slots[found % kSlots].entry == found &&
           slots[found % kSlots].pass == pass && slots[found % kSlots].early)
      ++found;
    cv.notify_all();
  }

  // Waits until every entry before `t` is found to run early, or the wait is moot, and says
  // whether its data is to be asked for: nothing is opened past an entry that does not run
  // early, nor for an entry the workers have passed.
  bool AwaitFrontierLocked(std::unique_lock<std::mutex>& lock, const Taken& t) {
    const std::size_t i = t.entry;
    ++frontier_waiters;
    while (!stop && pass == t.pass && found <= i && (barrier == kNone || barrier > i) &&
           from.load() <= i) {
      cv.wait(lock);
      FollowLocked();
    }
    --frontier_waiters;
    return !stop && pass == t.pass && found > i && from.load() <= i && i < end.load() &&
           (barrier == kNone || barrier > i);
  }

  // Asks the system to read the first kPrefetchedBytes of a regular file found.
  static void Ask(Found& f) {
    if (!S_ISREG(f.st.st_mode) || f.st.st_size == 0) return;
    os::Fd file = os::ReopenForReading(f.place.get());
    f.place = os::Fd();
    if (file.valid()) os::AdviseWillNeed(file.get(), 0, std::min(f.st.st_size, kPrefetchedBytes));
  }
};

// Each thread: follows the window, sleeps while there is nothing to do, looks up places past
// the entries to ask for, and takes the next entry to ask for, finds it, and asks for its data
// once every entry before it is found to run early.
void Prefetcher::Asker::operator()() noexcept {
  Shared& s = *shared;
  std::unique_lock lock(s.mu);
  while (!s.stop) {
    s.FollowLocked();
    if (!s.WorkLocked()) {
      s.SleepLocked(lock);
    } else if (!s.AskLocked()) {
      s.LocateNextLocked(lock);
    } else {
      const Shared::Taken t = s.TakeLocked();
      lock.unlock();
      Shared::Found found = Shared::Find(s.list[t.entry]);
      lock.lock();
      s.RecordLocked(t, found.early);
      const bool ask = s.AwaitFrontierLocked(lock, t);
      lock.unlock();
      if (ask) Shared::Ask(found);
      found.place = os::Fd();
      lock.lock();
    }
  }
}

Prefetcher::Prefetcher(std::span<const ListedPath> list) : shared_(std::make_unique<Shared>(list)) {
  asker_.shared = shared_.get();
}

Prefetcher::~Prefetcher() { Stop(); }

void Prefetcher::Window(std::size_t from, std::size_t end) noexcept {
  Shared& s = *shared_;
  if (!started_.load(std::memory_order_relaxed)) {
    // No thread to see it yet: plain stores, so that a list in the page cache pays nothing.
    s.from.store(from, std::memory_order_relaxed);
    s.end.store(end, std::memory_order_relaxed);
    return;
  }
  s.from.store(from);
  s.end.store(end);
  if (s.frontier_waiters.load() > 0) {
    // One may wait for an entry the workers have now passed: it gives up its wait.
    std::lock_guard lock(s.mu);
    s.cv.notify_all();
  }
  if (s.sleepers.load() > 0 && s.on.load(std::memory_order_relaxed) &&
      (std::min(end, from + kPrefetchedEntries) > s.taken.load(std::memory_order_relaxed) ||
       std::min(s.list.size(), from + kLocatedEntries) >
           s.looked.load(std::memory_order_relaxed))) {
    std::lock_guard lock(s.mu);
    s.idle.notify_one();
  }
}

void Prefetcher::Start() noexcept {
  Shared& s = *shared_;
  std::lock_guard lock(s.mu);
  if (s.stop) return;
  if (!started_.exchange(true)) StartThreads();
  s.on.store(true);
  s.idle.notify_all();
}

bool Prefetcher::Started() const noexcept { return started_.load(); }

void Prefetcher::Waited(std::chrono::steady_clock::duration took) noexcept {
  if (took < kSlow) {
    // Touched only while it counts, so that quick files cost the workers no shared write.
    if (score_.load(std::memory_order_relaxed) > 0) score_.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  if (score_.fetch_add(kSlowWeight, std::memory_order_relaxed) + kSlowWeight < kStartAt) return;
  score_.store(0, std::memory_order_relaxed);
  if (!shared_->on.load()) Start();
}

bool Prefetcher::On() const noexcept { return shared_->on.load(std::memory_order_relaxed); }

void Prefetcher::StartThreads() noexcept {
  // With the lock held, so that Stop joins every thread started.
  for (os::Thread& t : threads_) {
    if (!t.Start(&asker_)) break;
  }
}

void Prefetcher::Stop() noexcept {
  {
    std::lock_guard lock(shared_->mu);
    shared_->stop = true;
    shared_->on.store(false);
    shared_->idle.notify_all();
    shared_->cv.notify_all();
  }
  for (os::Thread& t : threads_) t.Join();
}

}  // namespace digestbox
