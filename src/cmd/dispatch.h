// Start-up and dispatch: the whole run of the tool.
#pragma once

namespace digestbox {

// Prepares the process, parses the command line and performs exactly one duty: the author
// block, the link installer, the file digests or the standard-input digest. Returns the exit
// status: 0, 2 after a malformed command line, 1 when output to standard output was lost, or a line
// could not be made for want of memory.
int Run(int argc, char** argv);

}  // namespace digestbox
