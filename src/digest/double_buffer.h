// A job in parts, each part made while the one before it is used.
#pragma once

#include <functional>

namespace digestbox {

// Makes and uses the parts of a job in order, each on its own slot (0 and 1 in turn):
//  - make(slot) makes the next part into `slot` and says whether another may follow it;
//  - use(slot) uses a part made, on the calling thread, once for each part in order.
// Where this process may use a second processor, make runs on a thread of its own for the next
// part while use runs for the one before it: make must touch only its slot and state of its own,
// use only its slot and state of its own. Elsewhere, or when no thread can be had, each part is
// made after the one before it was used. An exception from either is thrown here once neither
// runs.
void DoubleBuffered(const std::function<bool(int slot)>& make,
                    const std::function<void(int slot)>& use);

}  // namespace digestbox
