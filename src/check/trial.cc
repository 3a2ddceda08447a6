/*
 * Finds the algorithm of untagged digests by trial and keeps the score for each digest size. Order
 * ranks the candidates by their matches so far, SettleUntried tries the remaining ones on a file
 * the first did not settle, and Settled counts the final verdict, which steers the next Order and
 * decides what ForeignNotes reports.
 */
#include "check/trial.h"

#include <algorithm>
#include <cerrno>

#include "digest/matching.h"

namespace digestbox {
namespace {

// The row's index by pointer difference, so CheckedRow must return a reference into the table
// itself.
std::size_t RowOf(Algorithm algorithm) {
  return static_cast<std::size_t>(&CheckedRow(algorithm) - kCheckedAlgorithms.data());
}

// An algorithm's name in messages, with its size where the row has many (BLAKE2b-256).
std::string NameOf(const Applet& applet) {
  const CheckedAlgorithm& row = CheckedRow(applet.algorithm);
  std::string name(row.name);
  if (row.digest_size == 0) {
    name += '-';
    name += std::to_string(applet.digest_size * 8);
  }
  return name;
}

}  // namespace

Candidates Trials::Order(std::size_t size) const {
  Candidates c = CandidatesOfLength(2 * size);
  // `size` is in bytes, from 1 to kMaxDigestSize; 0 would wrap the index.
  const OfSize& of = sizes_[size - 1];
  std::stable_sort(c.at.begin(), c.at.begin() + static_cast<std::ptrdiff_t>(c.count),
                   [&of](const Applet* a, const Applet* b) {
                     return of.matches[RowOf(a->algorithm)] > of.matches[RowOf(b->algorithm)];
                   });
  return c;
}

void Trials::Settled(std::size_t size, const Applet& first, const Verdict& verdict) {
  OfSize& of = sizes_[size - 1];
  if (verdict.finding == Finding::kMatch) {
    // A null `matched` means that the first candidate gave the match.
    const Applet& matched = verdict.matched != nullptr ? *verdict.matched : first;
    ++of.matches[RowOf(matched.algorithm)];
    // Only the first match of a size sets its bit: 32 bytes set bit 31.
    if (of.matched++ == 0) matched_sizes_ |= std::uint64_t{1} << (size - 1);
  } else if (verdict.finding == Finding::kMismatch) {
    ++of.mismatched;
  }
}

Verdict SettleUntried(const CheckOptions& o, const std::string& name,
                      std::span<const Applet* const> others, std::string_view listed,
                      const Verdict& untried) {
  if (!untried.regular) return {Finding::kUnreadable, ESPIPE};
  // Nothing is left to try, so the file is not read again.
  if (others.empty()) return {Finding::kMismatch};
  int error = 0;
  if (const Applet* matched = MatchingCandidate(name, others, listed, &error)) {
    Verdict verdict{Finding::kMatch};
    verdict.matched = matched;
    return verdict;
  }
  if (error == 0) return {Finding::kMismatch};
  // The file may have gone since its first reading.
  if (o.ignore_missing && error == ENOENT) return {Finding::kIgnored};
  return {Finding::kUnreadable, error};
}

std::string Trials::ForeignNotes(std::string_view shown) const {
  std::string out;
  for (std::size_t size = 1; size <= kMaxDigestSize; ++size) {
    const OfSize& of = sizes_[size - 1];
    // One match shows that the list's algorithm is among those tried, so mismatches at that size
    // earn no note.
    if (of.matched != 0 || of.mismatched == 0) continue;
    const Candidates c = CandidatesOfLength(2 * size);
    out += "digestbox-check: ";
    out += shown;
    out += ": no file matched its digest of ";
    out += std::to_string(2 * size);
    out += " hex digits under ";
    for (std::size_t k = 0; k < c.count; ++k) {
      // Three names read "A, B or C".
      if (k != 0) out += k + 1 == c.count ? " or " : ", ";
      out += NameOf(*c.at[k]);
    }
    out +=
        ": the list may be of an algorithm not tried untold, to be named with -a, or not checked "
        "here\n";
  }
  return out;
}

}  // namespace digestbox
