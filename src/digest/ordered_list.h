// Working through a list two entries at a time, with the lines coming out as if each entry had
// been done only after every earlier line was printed.
#pragma once

#include <cstddef>
#include <string>

namespace digestbox {

// The entries of a list, as the scheduler sees them.
class OrderedWork {
 public:
  enum class Outcome {
    kLine,    // the entry gave the line
    kNoLine,  // the entry gives no line
    kRetry,   // refused for want of something the other thread may hold (a descriptor,
              // memory, a thread): to be done again in its turn, with nothing running beside it
    kInTurn,  // must be done in its turn after all (what it gives depends on the lines before
              // it): to be done again then, the other entries going on meanwhile
  };

  virtual ~OrderedWork() = default;

  // True when entry `i` may be done ahead of its turn, beside another entry: nothing it gives can
  // depend on the lines before it or on what another entry does. False makes it a barrier: it is
  // done in its turn, and no later entry is started before it is done. Called once per entry, in
  // list order, one call at a time, before the entry is started.
  virtual bool MayRunAhead(std::size_t i) = 0;

  // Does entry `i` on thread `worker` (0: the one that called RunOrdered, 1: the helper), putting
  // its line into `*line`. `in_turn`: every earlier line is out, and no later entry has been
  // started after a barrier or a retry; kInTurn then does not occur, and a kRetry when nothing
  // else runs counts as no line. Must not throw.
  virtual Outcome Run(std::size_t i, int worker, bool in_turn, std::string* line) = 0;

  // Prints a line; called on the calling thread only, in list order.
  virtual void Print(const std::string& line) = 0;
};

// Does entries [0, n) of `work` on this thread and one helper, printing their lines in list
// order; an entry starts at most kOrderedWindow places ahead of the next line to print. A kRetry
// stops the helper: that entry and every later one not yet done are then done in turn, on this
// thread alone. A kInTurn entry is done again by this thread once every line before it is out.
// Returns false, with nothing done, when no helper thread can be started.
inline constexpr std::size_t kOrderedWindow = 64;
bool RunOrdered(std::size_t n, OrderedWork& work);

}  // namespace digestbox
