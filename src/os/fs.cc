/*
 * Wraps POSIX calls, retrying interrupted ones and reporting failure through return values.
 * ListDirectory takes kinds from the listing alone, without a stat per name, so a caller given
 * kUnknown must look for itself.
 */
#include "os/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/handles.h"

namespace digestbox::os {

int StatPath(const std::string& path, bool follow, struct stat* st) {
  const int rc =
      RetryOnInterrupt([&] { return follow ? stat(path.c_str(), st) : lstat(path.c_str(), st); });
  return rc == 0 ? 0 : errno;
}

int StatFd(int fd, struct stat* st) {
  const int rc = RetryOnInterrupt([&] { return fstat(fd, st); });
  return rc == 0 ? 0 : errno;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return StatPath(path, true, &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsDotEntry(const char* n) {
  // Short-circuiting stops at the terminator, so n[2] is read only after n[1] proved to be a dot;
  // "..." and ".a" both give false.
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

EntryKind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return EntryKind::kRegular;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  if (S_ISLNK(st.st_mode)) return EntryKind::kUnknown;
  return EntryKind::kOther;
}

namespace {

EntryKind KindOf(const dirent& e) {
#ifdef DT_UNKNOWN
  switch (e.d_type) {
    case DT_REG:
      return EntryKind::kRegular;
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_UNKNOWN:
    case DT_LNK:
      return EntryKind::kUnknown;
    default:
      return EntryKind::kOther;
  }
#else
  (void)e;
  return EntryKind::kUnknown;
#endif
}

}  // namespace

bool ListDirectory(const std::string& dir,
                   const std::function<bool(std::string_view, EntryKind)>& entry) {
  // O_DIRECTORY follows symbolic links and refuses anything but a directory, so the open is
  // also the directory test.
  Fd fd(RetryOnInterrupt([&] { return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd.valid()) return false;
  // fdopendir takes over the descriptor only on success, so fd keeps it until the null test has
  // passed.
  DirStream d(fdopendir(fd.get()));
  if (d == nullptr) return false;
  fd.release();  // the stream owns it now
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, and the
    // callback may have changed it since the last pass.
    errno = 0;
    const dirent* e = readdir(d.get());
    if (e == nullptr) {
      if (errno == EINTR) continue;
      return errno == 0;  // the end of the listing, or a failure after what was read
    }
    // A stop asked for by the callback counts as success. The next readdir may overwrite the name,
    // so a callback that keeps it must copy it.
    if (!IsDotEntry(e->d_name) && !entry(e->d_name, KindOf(*e))) break;
  }
  return true;
}

bool MakeHardLink(const std::string& target, const std::string& link_path) {
  return RetryOnInterrupt([&] {
           return linkat(AT_FDCWD, target.c_str(), AT_FDCWD, link_path.c_str(), AT_SYMLINK_FOLLOW);
         }) == 0;
}

}  // namespace digestbox::os
