// What checking one entry of a list came to, as a value: what is printed for it and what it
// counts are made from it, never the other way round.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "check/options.h"
#include "hash/applets.h"

namespace digestbox {

// What checking an entry found.
enum class Finding : unsigned char {
  kMatch,       // its file gives the listed digest under the line's algorithm (or one tried)
  kMismatch,    // read, and matched none of the algorithms the line may be of
  kUnreadable,  // not opened or not read to its end: `error` says why
  kIgnored,     // missing, with --ignore-missing
  kUntried,     // read, and did not match the algorithm of its length tried first; the others
                // are still to be tried (never printed: the trial settles it first)
};

struct Verdict {
  Finding finding = Finding::kUnreadable;
  int error = 0;         // kUnreadable: an errno value; ESPIPE for a FIFO or a device that only
                         // a second read could check under the other algorithms of its length
  bool regular = false;  // kUntried: the file is regular, so that it can be read once more
  const Applet* matched = nullptr;  // kMatch by a trial's second read: the candidate that matched
  std::uint64_t bytes = 0;          // the bytes its file's first read held (for the progress)
};

// A verdict carried through the list engine, whose slot for each entry is a string: its bytes,
// never empty, so that the engine prints every entry.
void PutVerdict(const Verdict& verdict, std::string* slot);
Verdict TakeVerdict(std::string_view slot);

// The verdicts of one list counted. Every verdict counts, whatever --quiet or --status leave
// unprinted: a silent match is what tells "no file was verified" apart.
struct Tally {
  std::uint64_t matched = 0;
  std::uint64_t mismatched = 0;
  std::uint64_t unreadable = 0;

  void Count(const Verdict& verdict);
};

// The line standard output gets for the entry `name` (appended to `*out`; nothing where the
// options print none): "NAME: OK", "NAME: FAILED" or "NAME: FAILED open or read", the name
// escaped as the system's checkers escape it.
void AppendReport(const CheckOptions& o, std::string_view name, const Verdict& verdict,
                  std::string* out);

// The line standard error gets for it: why an unreadable file could not be read; empty for
// every other verdict.
std::string Reason(std::string_view name, const Verdict& verdict);

// The closing warnings of a list, as the system's checkers word them: malformed lines, files
// unread, mismatches. Empty under --status.
std::string ClosingWarnings(const CheckOptions& o, std::uint64_t malformed, const Tally& tally);

}  // namespace digestbox
