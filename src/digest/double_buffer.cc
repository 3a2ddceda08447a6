/*
 * Runs a job as a two-slot pipeline: the first part is made on the calling thread, then each pass
 * uses one slot while the other is filled.
 */
#include "digest/double_buffer.h"

#include <exception>

#include "os/processors.h"
#include "os/thread.h"

namespace digestbox {

void DoubleBuffered(const std::function<bool(int slot)>& make,
                    const std::function<void(int slot)>& use) {
  const bool overlap = os::UsableProcessors() > 1;
  int slot = 0;
  bool more = make(slot);
  for (;;) {
    if (!more) {
      use(slot);
      return;
    }
    const int next = 1 - slot;
    bool next_more = false;
    // An exception leaving a thread's own function would end the process, so it is carried over
    // here and rethrown after the join, once the part before has been used.
    std::exception_ptr failed;
    auto make_next = [&] {
      try {
        next_more = make(next);
      } catch (...) {
        failed = std::current_exception();
      }
    };
    {
      os::Thread maker;
      const bool started = overlap && maker.Start(&make_next);
      use(slot);  // on a throw the maker is joined as it goes out of scope
      maker.Join();
      if (!started) make_next();
    }
    if (failed) std::rethrow_exception(failed);
    more = next_more;
    slot = next;
  }
}

}  // namespace digestbox
