/*
 * Opens a pseudo-terminal in raw mode and gathers what is written to it on a reader thread. That
 * thread appends each part to got_ and notes its end and time in arrived_, both under mu_, then
 * wakes WaitFor. Reading ends once no descriptor of the child's side is left open, so Finish gives
 * up the parent's own before it joins the thread.
 */
#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace digestbox::testing {

PseudoTerminal::PseudoTerminal(int columns) {
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  struct termios raw {};
  cfmakeraw(&raw);
  char name[256];
  if (openpty(&master_, &slave_, name, &raw, &size) != 0) {
    perror("openpty");
    abort();
  }
  name_ = name;
  // No other child of the tests may keep the terminal open.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  reader_ = std::thread([this] { Read(); });
}

// The reader thread uses master_, so it must be joined before that descriptor is closed.
PseudoTerminal::~PseudoTerminal() {
  Finish();
  close(master_);
}

std::function<void()> PseudoTerminal::For(std::vector<int> fds) const {
  // Opened by its name: the child closes every descriptor it inherits past the standard ones.
  return [fds, name = name_] {
    const int slave = open(name.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) _exit(126);
    for (int fd : fds) {
      if (dup2(slave, fd) < 0) _exit(126);
    }
    // A number of 2 or less is itself a standard descriptor, perhaps one of `fds`, and has to stay
    // open.
    if (slave > 2) close(slave);
  };
}

void PseudoTerminal::Read() {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> lock(mu_);
    // EIO: every descriptor of the terminal's other side is closed.
    if (n <= 0) {
      ended_ = true;
      grew_.notify_all();
      return;
    }
    got_.append(buf, static_cast<std::size_t>(n));
    arrived_.emplace_back(got_.size(), Clock::now());
    grew_.notify_all();
  }
}

std::optional<PseudoTerminal::Clock::time_point> PseudoTerminal::WaitFor(const std::string& text) {
  std::unique_lock<std::mutex> lock(mu_);
  std::size_t at = std::string::npos;
  grew_.wait_for(lock, std::chrono::minutes(1), [&] {
    at = got_.find(text);
    return at != std::string::npos || ended_;
  });
  if (at == std::string::npos) return std::nullopt;
  // Ends are running totals: with parts "ab" and "cde" (ends 2 and 5), "bc" at 1 ends at 3, so the
  // second part's time is returned.
  for (const auto& [end, when] : arrived_) {
    if (end >= at + text.size()) return when;
  }
  return std::nullopt;
}

std::string PseudoTerminal::Finish() {
  if (slave_ >= 0) {
    close(slave_);
    // Lets the destructor call Finish again without closing a number that may since belong to
    // another file.
    slave_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  std::lock_guard<std::mutex> lock(mu_);
  return got_;
}

}  // namespace digestbox::testing
