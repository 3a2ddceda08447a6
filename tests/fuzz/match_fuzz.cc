// The pattern matcher and pattern validation. Input: pattern, a zero byte, name.
// Properties: no crash or sanitizer report; a pattern without meta bytes matches exactly itself;
// "*" matches every name; a name with every byte escaped matches itself; a malformed pattern
// contributes nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "files/file_list.h"
#include "files/match.h"
#include "fuzz_check.h"

using digestbox::ExpandPattern;
using digestbox::IsPattern;
using digestbox::IsWellFormed;
using digestbox::MatchName;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t zero = input.find('\0');
  std::string_view pattern = input.substr(0, zero);
  std::string name(zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1));
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';  // a directory entry name holds neither
  }
  if (pattern.find('/') != std::string_view::npos) {
    // A malformed component anywhere makes the whole argument give nothing, before any listing.
    bool malformed = false;
    for (std::size_t from = 0;;) {
      std::size_t slash = pattern.find('/', from);
      if (!IsWellFormed(pattern.substr(from, slash - from))) malformed = true;
      if (slash == std::string_view::npos) break;
      from = slash + 1;
    }
    if (malformed) FUZZ_CHECK(ExpandPattern(pattern).empty());
    return 0;
  }
  if (!IsWellFormed(pattern)) {
    FUZZ_CHECK(ExpandPattern(pattern).empty());
    return 0;
  }
  bool matched = MatchName(pattern, name);
  if (!IsPattern(pattern)) FUZZ_CHECK(matched == (pattern == name));
  FUZZ_CHECK(MatchName("*", name));
  if (!name.empty()) {
    std::string escaped;
    for (char c : name) escaped += {'\\', c};
    FUZZ_CHECK(IsWellFormed(escaped));
    FUZZ_CHECK(MatchName(escaped, name));
    FUZZ_CHECK(MatchName("*" + escaped, name));
    FUZZ_CHECK(MatchName(escaped + "*", name));
  }
  return 0;
}
