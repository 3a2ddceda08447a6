#include "os/io.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "os/process.h"

namespace digestbox::os {
namespace {

bool stdout_failed = false;

// A write that meets a closed pipe normally never returns: SIGPIPE has its default action.
// If it was blocked anyway, make sure the process still ends by that signal.
[[noreturn]] void DieOfBrokenPipe() {
  ResetBrokenPipeSignal();
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

Fd OpenForReading(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return Fd(fd);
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
  ssize_t n;
  do {
    n = read(fd, buf, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool WriteAll(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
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
  if (!WriteAll(STDOUT_FILENO, text)) stdout_failed = true;
}

void PrintError(std::string_view text) { WriteAll(STDERR_FILENO, text); }

bool StdoutFailed() { return stdout_failed; }

}  // namespace digestbox::os
