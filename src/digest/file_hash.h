// The digest of one file, printed as a digest line.
#pragma once

#include <string>
#include <string_view>

namespace digestbox {

// Prints "<digest text>  <name>\n" for the file `name` under the applet's algorithm, reading it
// in pieces of 8192 bytes. Prints nothing for a file that cannot be opened, whose status cannot
// be read, that is a directory, or whose reading fails before its end.
void FileHash(std::string_view applet, const std::string& name);

}  // namespace digestbox
