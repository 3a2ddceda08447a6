// The command line: the two flags, their parser with its exact messages, and the usage listing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace digestbox {

struct CommandLine {
  bool author = false;            // -author
  std::string install;            // -install DIR; empty when not given
  std::vector<std::string> args;  // the positional arguments
};

struct ParseResult {
  // What the words ask for: a run of the command line, the help, or nothing that can be done.
  enum class Request { kRun, kHelp, kError };
  Request request = Request::kRun;
  std::string message;  // for kError: the complaint, without line feed
  CommandLine line;     // for kRun
};

// Parses the words that follow the first command-line word. Flag parsing stops at the first
// word that is no flag (kept), at "--" (dropped) or at the end; -h/-help ask for help.
ParseResult ParseFlags(const std::vector<std::string>& words);

// The usage listing for program name `first_word`, one text per write.
std::vector<std::string> UsageListing(std::string_view first_word);

// `text` between double quotes, with \" and \\ escaped and escapes (\n, \xHH, \uHHHH, …) for
// control characters, invalid UTF-8 bytes and characters that cannot be printed.
std::string Quote(std::string_view text);

}  // namespace digestbox
