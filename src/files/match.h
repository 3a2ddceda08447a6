// The pattern language, as pure functions over byte strings: "*" any run of bytes, "?" one
// character, "[...]" one character in a set (ranges "a-z", "^" right after "[" negates), "\"
// makes the next byte literal. Characters are UTF-8 where a bracket expression or "?" needs
// them.
#pragma once

#include <string_view>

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

}  // namespace digestbox
