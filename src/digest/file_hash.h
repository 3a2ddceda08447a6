// The digest of one file, printed as a digest line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/file_list.h"
#include "hash/applets.h"

namespace digestbox {

// Prints "<digest text>  <name>\n" for the file `name` under the applet's algorithm, reading it
// in pieces of 8192 bytes with a hasher of its own. Prints nothing for a name outside the applet
// table, or a file that cannot be opened, whose status cannot be read, that is a directory, or
// whose reading fails before its end. The tool's road for a single path.
void FileHash(std::string_view applet, const std::string& name);

// FileHash for each path of `list`, the lines printed in the order of the list. Files of a long
// list are digested by one worker per usable processor; the output is that of opening each file
// only after every earlier line is printed, but that a regular file may be opened and read up
// to kOrderedWindow entries before its turn, and gives what it held then. A line lost for want
// of memory is noted for os::OutputLost().
void FileHashes(const Applet& applet, const std::vector<ListedPath>& list);

}  // namespace digestbox
