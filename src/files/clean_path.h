// Lexical path clean-up.
#pragma once

#include <string>
#include <string_view>

namespace digestbox {

// The shortest path naming the same file by lexical rules alone: runs of "/" become one, "."
// elements go, "x/.." pairs cancel, ".." right under the root goes, a trailing "/" goes (but
// for the root) and the empty result is ".". Consults nothing outside its argument.
std::string CleanPath(std::string_view path);

}  // namespace digestbox
