/*
 * Runs a start-up step of the hash library only when it is still needed, with a descriptor
 * obtained in the way the caller chose.
 */
#include "digest/hash_start.h"

#include <functional>

#include "hash/hasher.h"
#include "os/io.h"

namespace digestbox {
namespace {

bool WithDescriptor(NoDescriptor when, const std::function<void()>& start) {
  if (when == NoDescriptor::kWait) return os::WithFreeDescriptor(start);
  os::WithSpareDescriptor(start);
  return true;
}

}  // namespace

bool StartHashLibrary(NoDescriptor when) {
  return HashLibraryStarted() || WithDescriptor(when, InitHashLibrary);
}

bool PrepareHashers(std::span<const Applet* const> applets, NoDescriptor when) {
  bool ready = true;
  // One unprepared algorithm is enough to run the step for the whole span; an empty span starts
  // nothing.
  for (const Applet* a : applets) ready = ready && AlgorithmPrepared(*a);
  return ready || WithDescriptor(when, [applets] {
           for (const Applet* a : applets) PrepareAlgorithm(*a);
         });
}

}  // namespace digestbox
