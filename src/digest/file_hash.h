// Digesting one file: opened, read in pieces of 8192 bytes into a hasher, and made into its
// digest line. FileHash is the tool's road for a single path; DigestNamed and DigestOpenFile
// are the list engine's, and say what became of the file (FileResult). A file that is not
// regular gives its bytes only once, so it may be hashed under more algorithms from that one
// read (OtherHashers); a regular file can be read again for them, as MatchingCandidate (in
// digest/matching.h) does.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "digest/pieces.h"
#include "hash/applets.h"
#include "hash/hasher.h"

namespace digestbox {

// Files above this size get the sequential-read hint and, when they are digested one at a time,
// may be read by a reading thread while this one hashes; below it, starting a thread costs more
// than overlapping the reads saves. A long list already keeps every processor busy with a file
// each, and a reading thread for each only adds hand-overs between processors: on a 2-core
// Intel Xeon virtual machine, 20 files of 20 MB took 1.7 times as long with them.
inline constexpr off_t kLargeFile = off_t{1} << 20;

// How the open file `fd`, of status `st`, is to be read: a regular file above kLargeFile gets
// the sequential-read hint and is read `large_way` (by the hashing thread on one processor);
// any other by the hashing thread.
ReadWay ReadWayFor(int fd, const struct stat& st, ReadWay large_way);

// What hashing a byte takes at most, at the pace of the slowest algorithm here (about 250 MB/s).
inline constexpr std::chrono::nanoseconds kHashingTime{4};

// What became of one file.
struct FileResult {
  bool read = false;        // opened, not a directory, and read to its end
  bool regular = false;     // when read: it was a regular file, which a second read gives again
  std::string_view digest;  // when read: the digest's bytes (digest_size of the applet)
  std::string_view others;  // when read, not regular, and read with OtherHashers: the digest
                            // under each of their algorithms, one after another
  int error = 0;            // when not read: why, as an errno value (EISDIR for a directory)
  std::uint64_t bytes = 0;  // when read: how many it held
};

// Prints "<digest text>  <name>\n" for the file `name` under the applet's algorithm, reading it
// in pieces of 8192 bytes with a hasher of its own. Prints nothing for a name outside the applet
// table, or a file that cannot be opened, whose status cannot be read, that is a directory, or
// whose reading fails before its end. The tool's road for a single path.
void FileHash(std::string_view applet, const std::string& name);

// More algorithms that a file which is not regular (a FIFO, a pipe, a device: it gives its
// bytes once) is hashed under beside the first, from its one read. Their hashers are made at
// the first such file; one set per thread.
struct OtherHashers {
  std::span<const Applet* const> applets;
  std::vector<Hasher> hashers;  // made when first needed, one per applet
  std::string digests;          // of the last file, one after another
};

// NewHasher, with no hasher when memory runs out.
std::optional<Hasher> HasherOrNone(const Applet& applet);

// Reads the open file `file`, whose status is `st`, into `hasher`, a large regular file read the
// way `large_way` says; a reading thread only where a second processor may run it. Read: its
// digest kept in `*digest`, which the result's digest views; or the errno value of the read that
// failed, the hasher reset.
// With `others` (not null), a file that is not regular is hashed under their algorithms too
// (the result's `others`); NewHasher's std::bad_alloc is thrown when memory runs out for them.
FileResult DigestOpenFile(Hasher& hasher, int file, const struct stat& st, std::string* digest,
                          ReadWay large_way, OtherHashers* others = nullptr);

// What became of the file `name` opened now, with a blocking open (a FIFO waits for its writer):
// read, its digest in `*digest`; or not, and why (an open that fails, a status that cannot be
// read, a directory, a read that fails). With `left` (not null) a regular file of at least
// `left_at` bytes is left unread, the result empty (neither read nor an error), and `*left` set.
// With `waited`, what opening and reading the file took beyond hashing its bytes at
// kHashingTime a byte is put there: the wait for the disk, about nothing when it is in memory.
// `others` as for DigestOpenFile.
FileResult DigestNamed(Hasher& hasher, const std::string& name, std::string* digest,
                       ReadWay large_way, off_t left_at = -1, bool* left = nullptr,
                       std::chrono::steady_clock::duration* waited = nullptr,
                       OtherHashers* others = nullptr);

// The digest line of a file that was read, into `*line`; nothing for one that was not.
void DigestLine(const std::string& name, const FileResult& result, std::string* line);

}  // namespace digestbox
