// Thin POSIX layer for the file system: status, directory listings and hard links.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

namespace digestbox::os {

// Like stat(2) (follow = true) or lstat(2) (follow = false). Returns 0 or the errno value.
int StatPath(const std::string& path, bool follow, struct stat* st);

// Like fstat(2), retried while interrupted. Returns 0 or the errno value.
int StatFd(int fd, struct stat* st);

// True when `path`, symbolic links followed, names a directory.
bool IsDirectory(const std::string& path);

// True for the directory entries "." and "..".
bool IsDotEntry(const char* name);

// What a directory entry (or a path, symbolic links not followed) was when it was looked at.
enum class EntryKind : unsigned char {
  kUnknown,    // not told (a symbolic link, or a file system that does not say)
  kRegular,    // a regular file
  kDirectory,  // a directory
  kOther,      // a FIFO, device or socket
};

// The kind that `st`, from lstat, shows.
EntryKind KindOf(const struct stat& st);

// Calls `entry` with each entry name of directory `dir`, never "." or "..", and its kind as the
// listing tells it, until `entry` returns false. Returns false, calling nothing, when `dir`
// (links followed) is no directory or cannot be opened; and false, having given the names read
// before, when the listing fails part way.
bool ListDirectory(const std::string& dir,
                   const std::function<bool(std::string_view, EntryKind)>& entry);

// Like linkat(AT_FDCWD, target, AT_FDCWD, link_path, AT_SYMLINK_FOLLOW): the new name leads to
// the file that `target` resolves to, never to a symbolic link. Retries EINTR; never replaces
// an existing entry. Returns true when the link was made.
bool MakeHardLink(const std::string& target, const std::string& link_path);

}  // namespace digestbox::os
