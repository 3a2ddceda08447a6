#include "os/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "os/fs.h"
#include "os/handles.h"

namespace digestbox::os {
namespace {

std::optional<std::string> first_word;
PathResult initial_dir{{}, ENOENT};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Fd OpenDirectoryAt(int dirfd, const char* name) {
  return Fd(
      RetryOnInterrupt([&] { return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

// Finds the name under which directory `parent` holds the file `child`. Entries whose inode
// number matches are tried first; a mount point reports the covered inode, hence the second pass.
bool FindEntry(int parent, const struct stat& child, std::string* name) {
  for (int pass = 0; pass < 2; ++pass) {
    Fd fd(RetryOnInterrupt([&] { return fcntl(parent, F_DUPFD_CLOEXEC, 0); }));
    if (!fd.valid()) return false;
    DirStream d(fdopendir(fd.get()));
    if (d == nullptr) return false;
    fd.release();  // the stream owns it now
    rewinddir(d.get());
    while (const dirent* e = readdir(d.get())) {
      const char* n = e->d_name;
      if (IsDotEntry(n)) continue;
      if (pass == 0 && e->d_ino != child.st_ino) continue;
      struct stat st;
      if (fstatat(parent, n, &st, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, child)) {
        *name = n;
        return true;
      }
    }
  }
  return false;
}

// The absolute path of the current directory, built by walking up through "..": works for
// directories whose path is longer than getcwd can report. Each error is taken from errno right
// where it is set.
PathResult WalkUpToRoot() {
  Fd fd = OpenDirectoryAt(AT_FDCWD, ".");
  if (!fd.valid()) return {{}, errno};
  std::vector<std::string> names;
  struct stat cur;
  if (int err = StatFd(fd.get(), &cur); err != 0) return {{}, err};
  for (;;) {
    Fd parent = OpenDirectoryAt(fd.get(), "..");
    if (!parent.valid()) return {{}, errno};
    fd = std::move(parent);
    struct stat up;
    if (int err = StatFd(fd.get(), &up); err != 0) return {{}, err};
    if (SameFile(up, cur)) {  // the root is its own parent
      std::string path;
      for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + *it;
      if (path.empty()) path.push_back('/');
      return {path, 0};
    }
    std::string name;
    if (!FindEntry(fd.get(), cur, &name)) return {{}, ENOENT};  // moved away while we looked
    names.push_back(std::move(name));
    cur = up;
  }
}

PathResult SystemWorkingDirectory() {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.data()));
      if (!buf.empty() && buf[0] == '/') return {buf, 0};
      return {{}, ENOENT};  // e.g. "(unreachable)/…" for a directory outside our root
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == ERANGE || err == ENAMETOOLONG) return WalkUpToRoot();
    return {{}, err};
  }
}

// The executable test: a regular file with at least one execute bit, links followed.
// `status_read` tells a file that fails the test apart from one whose status is unreadable.
int ExecutableTest(const std::string& candidate, bool* status_read) {
  struct stat st;
  int err = StatPath(candidate, true, &st);
  *status_read = err == 0;
  if (err != 0) return err;
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return EACCES;
  return 0;
}

}  // namespace

void OpenClosedStandardDescriptors(bool output_fails) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int mode = fd == STDOUT_FILENO && output_fails ? O_RDONLY : O_RDWR;
    // open() takes the lowest free descriptor, which is `fd` since the lower ones are open.
    Fd got(RetryOnInterrupt([mode] { return open("/dev/null", mode); }));
    if (got.get() == fd) {
      got.release();  // it stays open as the standard descriptor
    } else if (got.valid()) {
      dup2(got.get(), fd);
    }
  }
}

void ShareOneMemoryArena() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  mallopt(M_ARENA_MAX, 1);
#endif
}

bool AddressSpaceBelow(std::uint64_t bytes) {
  struct rlimit limit;
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         limit.rlim_cur < bytes;
}

PathResult WorkingDirectory() {
  const char* pwd = getenv("PWD");
  if (pwd != nullptr && pwd[0] == '/') {
    struct stat dot;
    if (int err = StatPath(".", true, &dot); err != 0) return {{}, err};
    struct stat named;
    if (StatPath(pwd, true, &named) == 0 && SameFile(dot, named)) return {pwd, 0};
  }
  return SystemWorkingDirectory();
}

void RecordStart(const char* word) {
  if (word != nullptr) first_word = word;
  initial_dir = WorkingDirectory();
}

std::string_view FirstWord() { return first_word ? std::string_view(*first_word) : ""; }

PathResult ResolveExecutable(std::optional<std::string_view> word, const PathResult& dir,
                             const char* path_env) {
  if (!word || word->empty()) return {{}, ENOENT};
  std::string w(*word);
  if (w.find('/') != std::string::npos) {
    std::string candidate;
    if (w[0] == '/') {
      candidate = w;
    } else {
      if (!dir.ok()) return {{}, dir.error};
      candidate = dir.path + "/" + w;
    }
    bool status_read;
    if (int err = ExecutableTest(candidate, &status_read); err != 0) return {{}, err};
    return {candidate, 0};
  }
  if (path_env == nullptr || path_env[0] == '\0') return {{}, ENOENT};
  std::string_view rest(path_env);
  for (;;) {
    std::size_t colon = rest.find(':');
    std::string entry(rest.substr(0, colon));
    if (entry.empty()) entry.push_back('.');  // an empty entry means the current directory
    if (entry[0] != '/') {
      if (!dir.ok()) return {{}, dir.error};
      entry = dir.path + "/" + entry;
    }
    std::string candidate = entry + "/" + w;
    bool status_read;
    int err = ExecutableTest(candidate, &status_read);
    if (err == 0) return {candidate, 0};
    if (status_read) return {{}, err};  // found, but not executable: the search ends
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {{}, ENOENT};
}

PathResult GetExecutablePath() {
  std::optional<std::string_view> word;
  if (first_word) word = *first_word;
  return ResolveExecutable(word, initial_dir, getenv("PATH"));
}

}  // namespace digestbox::os
