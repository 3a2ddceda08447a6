// The list engine: the files of a list digested by one worker per usable processor, each line
// printed in list order as soon as every line before it is out.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "digest/file_hash.h"
#include "files/file_list.h"
#include "hash/applets.h"
#include "hash/lanes.h"

namespace digestbox {

// A list of fewer files than this is done one at a time: below it more workers cost more than
// they save.
inline constexpr std::size_t kShortestListInParallel = 16;

// FileHash for each path of `list`, the lines printed in the order of the list. Files of a long
// list are digested by one worker per usable processor; the output is that of opening each file
// only after every earlier line is printed, but that a regular file may be opened and read up
// to kOrderedWindow entries before its turn, and gives what it held then. A line lost for want
// of memory is noted for os::OutputLost().
void FileHashes(const Applet& applet, std::vector<ListedPath> list);

// What `text` makes of entry `i`'s result, and how `print` prints it (see DigestFiles).
using FileResultText =
    std::function<void(std::size_t i, const FileResult& result, bool alone, std::string* out)>;

// Thrown by a FileResultText that could not make its text for want of what another thread of
// the run may hold (a descriptor, for a file it reads again): the entry is done again in its
// turn once no other thread holds any, and its text then made with `alone` set, when such a
// want is final and the text's own to tell. Never thrown with `alone` set.
struct TextWantsRoom {};
using FileResultPrint = std::function<void(std::size_t i, const std::string& text)>;

// How DigestFiles goes about a list, where the defaults do not serve.
struct DigestOptions {
  // Large regular files read early are hashed side by side in lanes as this says (the default
  // where that is faster here; the others for tests).
  LaneUse lanes = LaneUse::kWhereFaster;
  // Where the folder listings that type the names are kept, so that the later parts of one
  // list use them again; null: they are freed when the call returns.
  KeptListings* listings = nullptr;
  // Whether prefetch threads (Prefetcher) may ask the disk for the files while the workers
  // wait on it: off where even a few more threads' stacks cannot be spared.
  bool prefetch = true;
  // For a list digested a part at a time, with prefetch. On return: whether this part's files
  // came from a disk (the prefetch threads started). Set on entry: the part before came from a
  // disk, so the threads start at once, and with kOneAtATimeFromDisk workers or more each
  // worker reads one file at a time rather than in lanes.
  bool* from_disk = nullptr;
  // More algorithms that a file which is not regular is hashed under too, from its one read
  // (FileResult::others), for a caller that would otherwise need a second read of it.
  std::span<const Applet* const> others = {};
};

// Digests every path of `list` under the applet's algorithm and prints what `text` makes of
// each, with the promise FileHashes gives:
//  - text(i, result, alone, &out) puts into `out` (its buffer reused; empty for nothing) what
//    entry `i` prints. It may be called on any worker, for different entries at once, and more
//    than once for an entry (a run redone in its turn): it must depend on `i` and `result` alone,
//    and on what it may read again of a regular file `result` says was read; where that read
//    wants a descriptor and `alone` is false, it may throw TextWantsRoom.
//  - print(i, out) prints it: called on the calling thread, in list order, once for each entry
//    whose last text is not empty.
// Sets itself up: the kinds the names' folders' listings tell are filled in (a hint for what may
// be read early), and the hash library's start-up is done with a descriptor to spare. A text
// lost for want of memory is noted for os::OutputLost().
void DigestFiles(const Applet& applet, std::vector<ListedPath>& list, const FileResultText& text,
                 const FileResultPrint& print, const DigestOptions& options = {});

}  // namespace digestbox
