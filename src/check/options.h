// digestbox-check's command line: its options, their parser with its exact messages, and the
// help.
#pragma once

#include <string>
#include <vector>

#include "hash/applets.h"

namespace digestbox {

// What is printed besides the failures. The three options set it, the last one winning, as
// with the system's checkers.
enum class Verbosity {
  kNormal,  // an OK line for each match
  kQuiet,   // --quiet: no OK lines
  kStatus,  // --status: nothing on standard output and no closing warnings
  kWarn,    // -w: OK lines, and a warning for each malformed line
};

struct CheckOptions {
  const CheckedAlgorithm* algorithm = nullptr;  // -a; null: each line's tag or length decides
  std::size_t algorithm_size = 0;  // with -a: the digest size its name says (BLAKE2b-256), or 0
                                   // where the line's length says it
  Verbosity verbosity = Verbosity::kNormal;
  bool strict = false;
  bool ignore_missing = false;
  bool progress = false;  // --progress: where the check stands, on standard error's terminal
  std::vector<std::string> lists;  // none: standard input
  bool lean = false;               // little address space: small chunks, no prefetching
};

struct ParsedCheckOptions {
  // What the words ask for: a check of the lists, the help, the version, or nothing that can be
  // done.
  enum class Request { kRun, kHelp, kVersion, kError };
  Request request = Request::kRun;
  std::string message;    // for kError: the complaint, without the program's name or line feed
  bool try_help = false;  // for kError: the complaint is followed by "Try ... --help ..."
  CheckOptions options;   // for kRun
};

// Parses the words that follow the first command-line word, as getopt_long does: options and
// lists in any order, "--" ending the options, a long option by any unambiguous start of its
// name. No list: standard input ("-").
ParsedCheckOptions ParseCheckOptions(const std::vector<std::string>& words);

// The text of --help.
std::string CheckHelp();

}  // namespace digestbox
