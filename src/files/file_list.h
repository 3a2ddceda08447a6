// The list of paths the tool works on, each typed with the kind of file it names. The arguments
// (plain paths and wildcard patterns, in the language of files/match.h) expand into one sorted
// list, each path typed as its directory listing, or lstat for a plain path, told it. Paths that
// come untyped, as the names read from a list do, are typed from their folders' listings, which
// can be kept for later parts of the same list within a bound in bytes. A kind is a hint that
// may be out of date when it is used. In a pattern, each component from the first one holding
// a meta byte on is matched against a directory's entries; hidden names match like any other,
// "." and ".." never match. Paths built from listings are cleaned.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/fs.h"

namespace digestbox {

// The paths one argument stands for, in no particular order; empty when it names nothing. The
// tool expands through GetListedPaths; this and GetFileList are the plain forms, over paths
// alone, for the tests and the fuzz targets.
std::vector<std::string> ExpandPattern(std::string_view arg);

// The expansions of all arguments, sorted in unsigned byte order without repeats.
std::vector<std::string> GetFileList(const std::vector<std::string>& args);

// A path of the list, with its kind as the directory listing (or, for a plain path, lstat)
// told it when the list was made: a hint, which may be out of date by the time it is used.
struct ListedPath {
  std::string path;
  os::EntryKind kind;
};

// GetFileList, each path with its kind.
std::vector<ListedPath> GetListedPaths(const std::vector<std::string>& args);

// Listings of whole folders that TypeFromListings read, kept for the later parts of one list
// typed a part at a time, so that a folder is listed once. Holds no more than its bound in bytes,
// counting each folder's path, its listing's names and index, and what keeping a folder costs
// besides (so that empty folders and long paths count too): when a listing would take it past
// that, the ones kept longest are let go first, as many as make room.
class KeptListings {
 public:
  // The bound the checker keeps them within. 65,536 names of 16 bytes, with their index and the
  // room their arrays grow into, take about 3 MiB in large folders and 6 MiB in folders of eight:
  // 4 MiB keeps tens of thousands of names, most in the large folders that cost most to list
  // again, while an unending run of empty folders or long paths costs no more.
  static constexpr std::size_t kMostBytes = std::size_t{4} << 20;

  explicit KeptListings(std::size_t most_bytes = kMostBytes);
  ~KeptListings();
  KeptListings(const KeptListings&) = delete;
  KeptListings& operator=(const KeptListings&) = delete;

  // What the kept listings take, as counted against the bound, and how many folders they are.
  std::size_t bytes() const;
  std::size_t folders() const;

 private:
  friend void TypeFromListings(std::vector<ListedPath>* list, KeptListings* kept);
  struct Folders;
  std::unique_ptr<Folders> folders_;
};

// Fills in, from their folders' listings, the kind of the paths of `list` whose kind is
// unknown, where one folder holds many of them: a listing costs far less per name than a stat.
// A listing is read no further than a few entries per name wanted from it, so a large folder
// costs no more than the stats it saves. Names the listings leave untyped (symbolic links, a
// name that is not there, a path ending in "/", "." or "..", a folder's listing not read) stay
// unknown. The kinds are hints, as GetListedPaths gives them. With `kept`, a folder listed whole
// in an earlier call is looked up there, not listed again, and one listed whole now is kept.
void TypeFromListings(std::vector<ListedPath>* list, KeptListings* kept = nullptr);

// Patterns with this many components after the first one holding a meta byte give nothing.
inline constexpr std::size_t kMaxPatternDepth = 10000;

}  // namespace digestbox
