// Names in digestbox-check's messages on standard error, quoted as the system's tools quote them.
#pragma once

#include <string>
#include <string_view>

namespace digestbox {

// `name` as it is when it holds only bytes a shell leaves alone (printable UTF-8 included);
// else quoted for a shell: between apostrophes, or double quotes around a name whose only
// special byte is an apostrophe, with each control byte and each byte of invalid UTF-8 as
// $'\n' or $'\377'. Pasted into a shell, the quoted text is the name again.
std::string QuotedName(std::string_view name);

}  // namespace digestbox
