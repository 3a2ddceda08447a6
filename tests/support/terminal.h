// A pseudo-terminal for a child's standard descriptors, its output taken in on a thread of its
// own as it comes, with the time each part arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace digestbox::testing {

class PseudoTerminal {
 public:
  using Clock = std::chrono::steady_clock;

  // A terminal `columns` wide in raw mode: what the child writes arrives as it wrote it (no
  // carriage return put before a line feed).
  explicit PseudoTerminal(int columns = 200);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // For RunOptions::in_child: the descriptors `fds` of the child lead to the terminal.
  std::function<void()> For(std::vector<int> fds) const;

  // Waits until what arrived holds `text`, a minute at most; the time it arrived (the part that
  // completed it), or nothing when it did not.
  std::optional<Clock::time_point> WaitFor(const std::string& text);

  // Everything the terminal got, once every child that had it has ended.
  std::string Finish();

 private:
  void Read();

  std::string name_;  // the child's side's
  int master_ = -1;
  int slave_ = -1;
  std::mutex mu_;
  std::condition_variable grew_;
  std::string got_;                                                 // under mu_
  std::vector<std::pair<std::size_t, Clock::time_point>> arrived_;  // under mu_: (end, when)
  bool ended_ = false;                                              // under mu_
  std::thread reader_;
};

}  // namespace digestbox::testing
