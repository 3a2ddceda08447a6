// Expansion of arguments (plain paths and wildcard patterns) into the sorted list of paths.
//
// Patterns: "*" any run of bytes, "?" one character, "[...]" one character in a set (ranges
// "a-z", "^" right after "[" negates), "\" makes the next byte literal. Hidden names match like
// any other; "." and ".." never match. Paths built from listings are cleaned.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "os/fs.h"

namespace digestbox {

// True when `arg` holds one of the meta bytes * ? [ \ and so is a pattern.
bool IsPattern(std::string_view arg);

// False for a malformed component: an unclosed or empty bracket expression, an item or range
// end beginning with an unescaped "-" or "]", an invalid UTF-8 byte inside brackets, or a
// trailing "\".
bool IsWellFormed(std::string_view component);

// Whether the well-formed component matches the whole directory entry name. Each run of text
// between stars is placed at its leftmost fit, and never moved back.
bool MatchName(std::string_view component, std::string_view name);

// The paths one argument stands for, in no particular order; empty when it names nothing.
std::vector<std::string> ExpandPattern(std::string_view arg);

// The expansions of all arguments, sorted in unsigned byte order without repeats.
std::vector<std::string> GetFileList(const std::vector<std::string>& args);

// A path of the list, with its kind as the directory listing (or, for a plain path, lstat)
// told it when the list was made: a hint, which may be out of date by the time it is used.
struct ListedPath {
  std::string path;
  os::EntryKind kind;
  friend bool operator==(const ListedPath& a, const ListedPath& b) { return a.path == b.path; }
};

// GetFileList, each path with its kind.
std::vector<ListedPath> GetListedPaths(const std::vector<std::string>& args);

// Patterns with this many components after the first one holding a meta byte give nothing.
inline constexpr std::size_t kMaxPatternDepth = 10000;

}  // namespace digestbox
