// The digest of one file, printed as a digest line.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_list.h"
#include "hash/applets.h"
#include "hash/lanes.h"

namespace digestbox {

// A list of fewer files than this is done one at a time: below it more workers cost more than
// they save.
inline constexpr std::size_t kListInParallel = 16;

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

// What became of one file of a list.
struct FileResult {
  bool read = false;        // opened, not a directory, and read to its end
  std::string_view digest;  // when read: the digest's bytes (digest_size of the applet)
  int error = 0;            // when not read: why, as an errno value (EISDIR for a directory)
};

// Digests every path of `list` under the applet's algorithm, read and scheduled as FileHashes
// reads and schedules them (the same workers, the same promise of a one-at-a-time run), and
// prints what `text` makes of each:
//  - text(i, result, &out) puts into `out` (its buffer reused; empty for nothing) what entry `i`
//    prints. It may be called on any worker, for different entries at once, and more than once
//    for an entry (a run redone in its turn): it must depend on `i` and `result` alone.
//  - print(i, out) prints it: called on the calling thread, in list order, once for each entry
//    whose last text is not empty.
// A text lost for want of memory is noted for os::OutputLost().
using FileResultText =
    std::function<void(std::size_t i, const FileResult& result, std::string* out)>;
using FileResultPrint = std::function<void(std::size_t i, const std::string& text)>;
// Large regular files read ahead are hashed side by side in lanes as `lanes` says (the default
// where that is faster here; the others for tests).
void DigestFiles(const Applet& applet, const std::vector<ListedPath>& list,
                 const FileResultText& text, const FileResultPrint& print,
                 LaneUse lanes = LaneUse::kWhereFaster);

// Which of `candidates` gives the file `name` the digest `listed`, the file opened in its turn
// (a blocking open: a FIFO waits for its writer) and read in pieces of 8192 bytes: a regular file
// above 1 MiB under candidates[0] first, and only when that digest is not `listed`, once more
// under candidates[1], then once more under the rest together; any other file once, under all
// of them together. The first that
// matches, in the order given; null when none does or the file could not be read (`*error`
// then says why: EISDIR for a directory). Throws std::bad_alloc when memory runs out.
const Applet* MatchingCandidate(const std::string& name, std::span<const Applet* const> candidates,
                                std::string_view listed, int* error);

}  // namespace digestbox
