// The hash library's start-up, which opens a file once (a system setting it reads) and ends the
// process when it cannot: done here, with a descriptor found for it, for every road.
#pragma once

#include <span>

#include "hash/applets.h"

namespace digestbox {

// What to do when no descriptor is free for the start-up.
enum class NoDescriptor {
  kLendStandardError,  // standard error gives up its own for the while and leads nowhere
                       // afterwards: for a road with nothing more to say there
  kWait,               // start nothing: a later call, once a descriptor is free, starts it
};

// Starts the hash library, as InitHashLibrary; false when `when` is kWait and no descriptor is
// free (nothing started).
bool StartHashLibrary(NoDescriptor when);

// Does the start-up that the hashers of every one of `applets` need (none for our own
// algorithms, nor for libb2's); false when `when` is kWait and no descriptor is free for one
// that needs it. No file can be opened then either.
bool PrepareHashers(std::span<const Applet* const> applets, NoDescriptor when);

}  // namespace digestbox
