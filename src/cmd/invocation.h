// The invocation name: the executable path reduced to its base name without extension.
#pragma once

#include <string>
#include <string_view>

namespace digestbox {

// The base name of `path`: "." for the empty path, "/" for a path of slashes only, otherwise
// the part after the last "/" once trailing slashes are removed.
std::string BaseName(std::string_view path);

// `base` without its last extension: the text from its last "." on (".sha1sum" gives "").
std::string StripExtension(std::string_view base);

// The invocation name of this run, from GetExecutablePath(); empty when that fails.
std::string GetFileName();

}  // namespace digestbox
