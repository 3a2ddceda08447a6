// The trial that tells the algorithm of an untagged line whose list says none: its file is
// hashed under the algorithm of its digest's length that the list's files matched most so far
// (the most used of the length at first), and, when that does not give the listed digest, read
// once more, a regular file only, under all the others at once. Each line's verdict is its own:
// OK when one of them matches, FAILED when none does; which is tried first changes only the cost.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "check/list_line.h"
#include "check/options.h"
#include "check/verdict.h"
#include "hash/applets.h"

namespace digestbox {

// Settles an entry left kUntried by the first candidate: the file `name`, when regular, read
// once more and hashed under `others` together. A file that is not regular, or no longer is, is
// unreadable (ESPIPE): it would not give its bytes twice. Depends on nothing but its arguments
// and the file, so that the list engine's workers settle their entries side by side; each
// candidate's start-up must be done. Throws std::bad_alloc when memory runs out.
Verdict SettleUntried(const CheckOptions& o, const std::string& name,
                      std::span<const Applet* const> others, std::string_view listed,
                      const Verdict& untried);

// What the trials of one list found, for each digest size.
class Trials {
 public:
  // The candidates of `size` bytes, the one matched most so far first; among equals, and
  // before any has matched, in the order of kCheckedAlgorithms (the most used first).
  Candidates Order(std::size_t size) const;

  // Counts the final verdict of an entry of `size` whose first candidate was `first`: a match
  // for the candidate that matched (verdict.matched, else `first`).
  void Settled(std::size_t size, const Applet& first, const Verdict& verdict);

  // For each size at which some file was read and matched no candidate while none matched
  // any, one line for standard error: the algorithms tried, and that the list may be of one
  // not checked here, to be named with -a. `shown` is the list's name as messages give it.
  std::string ForeignNotes(std::string_view shown) const;

  // Bit n-1: a file whose digest has n bytes matched; read by the list's reading, on its thread.
  const std::atomic<std::uint64_t>& matched_sizes() const { return matched_sizes_; }

 private:
  struct OfSize {
    std::array<std::uint64_t, kCheckedAlgorithms.size()> matches{};  // per row of the table
    std::uint64_t matched = 0;
    std::uint64_t mismatched = 0;
  };
  std::array<OfSize, kMaxDigestSize> sizes_{};
  std::atomic<std::uint64_t> matched_sizes_{0};
};

}  // namespace digestbox
