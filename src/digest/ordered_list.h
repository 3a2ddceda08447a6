// Working through a list with several workers, with the lines coming out as if each entry had
// been done in its turn: only after every earlier line was printed.
#pragma once

#include <cstddef>
#include <string>

namespace digestbox {

// The entries of a list, as the scheduler sees them.
class OrderedWork {
 public:
  enum class Outcome {
    kLine,          // the entry gave the line
    kNoLine,        // the entry gives no line
    kWantsItsTurn,  // what it gives depends on the lines before it (the output file): to be
                    // done again in its turn, the other entries going on meanwhile
    kGate,      // turned out to be a barrier after all (a FIFO or a device where the listing saw a
                // regular file): to be done in its turn, and no entry is started past it until
                // then; entries started past it before it was handed in are done again in their
                // turn, whatever they gave
    kNoRoom,    // refused for want of something another worker may hold (a descriptor, memory):
                // to be done again in its turn once every other worker has ended; so is every
                // entry not started by then
    kInFlight,  // early only: the entry stays with its worker, which goes on with it (beside
                // the others it holds) in Advance; its outcome comes from there
  };

  // An entry that Advance ended, with its outcome (any but kInFlight).
  struct Ended {
    std::size_t i;
    Outcome outcome;
  };

  // When an entry is done.
  enum class When {
    kEarly,        // before its turn, beside other entries
    kInTurn,       // in its turn: every earlier line is out, and no entry has been started past a
                   // barrier or gate before it; entries after it may be running
    kInTurnAlone,  // in its turn, with no other worker left: a want of room now is final
  };

  virtual ~OrderedWork() = default;

  // True when entry `i` may be done early (before its turn), beside other entries: nothing it gives
  // can depend on the lines before it or on what another entry does. False makes it a barrier:
  // it is done in its turn, and no later entry is started before it is done. Called at most
  // once per entry, in list order, one call at a time, from any worker, before the entry is
  // started; entries done in their turn once a want of room has ended the early runs are not
  // asked.
  virtual bool MayRunEarly(std::size_t i) noexcept = 0;

  // Does entry `i` on worker `worker` (0: the thread that called RunOrdered, which prints; 1 and
  // up: helpers), putting its line into `*line`. In its turn only kLine, kNoLine and (when not
  // alone) kNoRoom may be given; kNoRoom then has the entry done again once every other worker
  // has ended.
  virtual Outcome Run(std::size_t i, int worker, When when, std::string* line) noexcept = 0;

  // Says where the list stands, as that changes: `from` is the first entry not started, and
  // `end` (exclusive) the first known to be done in its turn before anything past it starts (a
  // barrier or a gate), or the list's end. Called by any worker, with the scheduler's lock held:
  // it must be brief and call nothing of the scheduler's.
  virtual void Window([[maybe_unused]] std::size_t from,
                      [[maybe_unused]] std::size_t end) noexcept {}

  // Prints entry `i`'s line; called on worker 0 only, in list order.
  virtual void Print(std::size_t i, const std::string& line) noexcept = 0;

  // How many entries one worker may hold in flight at once (0: none is ever in flight). A
  // worker holding fewer may take one more; Run may then give kInFlight.
  virtual std::size_t MostInFlight() const noexcept { return 0; }

  // Goes on with the entries worker `worker` holds in flight (at least one) for a short stretch,
  // a millisecond or so, so that the printing worker is never long away from the lines waiting;
  // puts each that ended meanwhile into `ended` (room for MostInFlight()), its line in the buffer
  // Run was given for it, and gives how many (perhaps none). Called on that worker only.
  virtual std::size_t Advance([[maybe_unused]] int worker, [[maybe_unused]] Ended* ended) noexcept {
    return 0;
  }
};

// An entry starts at most kNearWindow places past the next line to print, or kOrderedWindow
// while that line's entry is a long file held in flight. Such a file holds the printing back
// while it is read, and the other workers go on only as far as the window lets them: on the
// package manager's 123,655 files (6.4 GB, its large files among its small ones), checked on 15
// processors of an AMD EPYC of family 25, a window of 64 places took 4.0 s in the page cache and
// 7.9 s from the disk, 512 took 3.1 and 6.4, 4096 took 2.2 and 5.6, and 16,384 no less. Where
// no long file holds the printing back, the nearer bound keeps the lines of the entries run early
// in the cache: with 4096 places always, 10,000 files of 100 bytes took 1.03 times as long on
// two processors. The window holds each entry's line and state, some 200 KB.
inline constexpr std::size_t kNearWindow = 64;
inline constexpr std::size_t kOrderedWindow = 4096;

// The most workers a list is given (see ListWorkers for why).
inline constexpr int kMostWorkers = 16;

// The most entries one worker holds in flight.
inline constexpr std::size_t kMostInFlight = 16;

// Does entries [0, n) of `work` with `workers` workers (this thread and up to kMostWorkers - 1
// helpers), printing their lines in list order. Fewer helpers are used when the system gives
// fewer threads. Returns false, with nothing done, when no helper can start, when memory for
// the window runs out, or when `workers` < 2 and a worker holds fewer than two entries in flight
// (one worker that holds several runs with no helper).
bool RunOrdered(std::size_t n, int workers, OrderedWork& work);

}  // namespace digestbox
