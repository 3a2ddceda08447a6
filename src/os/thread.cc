/*
 * Starts and joins one pthread per object at a time; started_ tells whether thread_ is still to be
 * joined.
 */
#include "os/thread.h"

#include <unistd.h>

#include <algorithm>

namespace digestbox::os {

bool Thread::StartWith(void* (*run)(void*), void* arg) {
  if (started_) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  std::size_t size = kStackSize;
  // pthread_attr_setstacksize refuses a size below this minimum; a sysconf result of -1 leaves
  // kStackSize as it is.
  if (long least = sysconf(_SC_THREAD_STACK_MIN); least > 0) {
    size = std::max(size, static_cast<std::size_t>(least));
  }
  bool ok =
      pthread_attr_setstacksize(&attr, size) == 0 && pthread_create(&thread_, &attr, run, arg) == 0;
  pthread_attr_destroy(&attr);
  started_ = ok;
  return ok;
}

void Thread::Join() {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  // Keeps the destructor from joining the same thread twice, which is undefined.
  started_ = false;
}

}  // namespace digestbox::os
