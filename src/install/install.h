// The link installer and the author block.
#pragma once

#include <string_view>

namespace digestbox {

// Makes one hard link per applet name in directory `dir` (relative to the working directory
// unless it begins with "/"), each leading to the running executable's file, and prints one
// success or failure line per name. Prints nothing when the executable path, the working
// directory or the directory itself cannot be had. Never replaces or removes an entry.
void InstallShortcut(std::string_view dir);

// Prints the five lines of the author block, one write each.
void AuthorInformation();

}  // namespace digestbox
