#include "os/io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace digestbox::os {
namespace {

std::atomic<bool> output_lost{false};  // set by any thread, read at the end
std::atomic<int> output_error{0};      // the first failed print's errno value

// A write that meets a closed pipe normally never returns: SIGPIPE has its default action.
// If it was blocked anyway, make sure the process still ends by that signal.
[[noreturn]] void DieOfBrokenPipe() {
  ResetBrokenPipeSignal();
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}

}  // namespace

void ResetBrokenPipeSignal() {
  signal(SIGPIPE, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

namespace {

// Takes a C string, so that no call allocates: a name made on the stack stays there.
Fd OpenWithFlags(const char* path, int flags, int* error) {
  const int fd = RetryOnInterrupt([&] { return open(path, flags); });
  if (fd < 0 && error != nullptr) *error = errno;
  return Fd(fd);
}

}  // namespace

Fd OpenForReading(const std::string& path, int* error) {
  return OpenWithFlags(path.c_str(), O_RDONLY | O_CLOEXEC, error);
}

Fd OpenWithoutWaiting(const std::string& path, int* error) {
  return OpenWithFlags(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, error);
}

Fd LocatePath(const std::string& path) {
#ifdef O_PATH
  return OpenWithFlags(path.c_str(), O_PATH | O_CLOEXEC, nullptr);
#else
  (void)path;
  return Fd();
#endif
}

Fd ReopenForReading(int located) {
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", located);
  return OpenWithFlags(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, nullptr);
}

void AdviseWillNeed(int fd, off_t offset, off_t length) {
#ifdef POSIX_FADV_WILLNEED
  posix_fadvise(fd, offset, length, POSIX_FADV_WILLNEED);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

bool WithFreeDescriptor(const std::function<void()>& use) {
  int error = 0;
  if (!OpenWithFlags("/dev/null", O_RDONLY | O_CLOEXEC, &error).valid() && error == EMFILE)
    return false;
  use();
  return true;
}

void WithSpareDescriptor(const std::function<void()>& use) {
  int error = 0;
  const bool full =
      !OpenWithFlags("/dev/null", O_RDONLY | O_CLOEXEC, &error).valid() && error == EMFILE;
  if (!full) {
    use();
    return;
  }
  close(STDERR_FILENO);
  use();
  // The lowest free descriptor is standard error's again, unless `use` kept one.
  Fd null = OpenWithFlags("/dev/null", O_WRONLY | O_CLOEXEC, nullptr);
  if (null.valid() && null.get() != STDERR_FILENO) {
    dup2(null.get(), STDERR_FILENO);
  } else {
    null.release();  // it is standard error now
  }
}

void SetBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

void WaitForWriter(int fd) {
  // Linux reports no hang-up to a reader that opened before any writer until one has come.
  struct pollfd p = {fd, POLLIN, 0};
  RetryOnInterrupt([&] { return poll(&p, 1, -1); });
}

void AdviseSequential(int fd) {
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
  (void)fd;
#endif
}

void GrowPipeBuffer(int fd, std::size_t size) {
#ifdef F_SETPIPE_SZ
  fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));
#else
  (void)fd;
  (void)size;
#endif
}

ssize_t ReadSome(int fd, void* buf, std::size_t size) {
  return RetryOnInterrupt([&] { return read(fd, buf, size); });
}

ssize_t ReadSomeAt(int fd, void* buf, std::size_t size, off_t offset) {
  return RetryOnInterrupt([&] { return pread(fd, buf, size, offset); });
}

bool WriteAll(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = RetryOnInterrupt([&] { return write(fd, p, left); });
    if (n < 0) {
      if (errno == EPIPE) DieOfBrokenPipe();
      return false;
    }
    if (n == 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

void Print(std::string_view text) {
  if (WriteAll(STDOUT_FILENO, text)) return;
  int expected = 0;
  output_error.compare_exchange_strong(expected, errno == 0 ? EIO : errno);
  output_lost = true;
}

void PrintError(std::string_view text) { WriteAll(STDERR_FILENO, text); }

void NoteLostOutput() { output_lost = true; }

bool OutputLost() { return output_lost; }

int OutputError() { return output_error; }

bool InputReady(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  // An error or a hang-up is ready too: the read that follows tells it.
  return RetryOnInterrupt([&] { return poll(&p, 1, 0); }) != 0;
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

int TerminalColumns(int fd) {
  struct winsize size {};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace digestbox::os
