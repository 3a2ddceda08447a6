// Threads with stacks of their own size, not the size the stack limit gives the main thread.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace digestbox::os {

// Tells the processor that this thread is spinning while it waits for another (x86 pause, ARM
// yield), which spares the other thread's hardware resources and power; nothing elsewhere.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && __ARM_ARCH >= 7)
  asm volatile("yield");
#endif
}

// One thread, joined by Join() or, at the latest, when the object goes out of scope.
class Thread {
 public:
  // What every thread of the tool needs: the frames of a file digest and the hash library's,
  // with room to spare, and little enough that a tight address-space limit still fits it.
  static constexpr std::size_t kStackSize = std::size_t{256} << 10;

  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { Join(); }

  // Runs `(*task)()` on a new thread with a stack of kStackSize bytes. False, with nothing
  // started, when the system gives no thread (EAGAIN, ENOMEM). `task` must outlive the thread.
  template <typename Task>
  bool Start(Task* task) {
    return StartWith(
        [](void* t) -> void* {
          (*static_cast<Task*>(t))();
          return nullptr;
        },
        task);
  }

  // Waits for the thread to end; does nothing when none was started or it was joined.
  void Join();

 private:
  // pthread_create with the stack size above.
  bool StartWith(void* (*run)(void*), void* arg);

  pthread_t thread_{};
  bool started_ = false;
};

}  // namespace digestbox::os
