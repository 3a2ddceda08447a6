#include "digest/file_hash.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "digest/applets.h"
#include "digest/ordered_list.h"
#include "digest/read_ahead.h"
#include "digest/registry.h"
#include "os/fs.h"
#include "os/io.h"

namespace digestbox {

namespace {

// Files above this size get the sequential-read hint and, when they are digested one at a time,
// are read by a second thread while this one hashes; below it, starting a thread costs more
// than overlapping the reads saves. A long list already keeps two processors busy with two
// files, and a reading thread for each only adds hand-overs between processors: on a 2-core
// Intel Xeon virtual machine, 20 files of 20 MB took 1.7 times as long with them.
constexpr off_t kLargeFile = off_t{1} << 20;

// Whether a large file may get a reading thread of its own.
enum class ReadAhead { kAllowed, kNot };

// Below this many files a second thread costs more than it saves.
constexpr std::size_t kListInParallel = 16;

// NewHasher, with no hasher when memory runs out.
std::optional<Hasher> HasherOrNone(std::string_view applet) {
  try {
    return NewHasher(applet);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// One hasher serves every file of a run: it is left in its initial state after each digest,
// which is the same as a fresh one and saves setting up the library's state per file. Null for
// a name outside the applet table, or when no hasher can be had.
Hasher* HasherFor(std::string_view applet) {
  static int cached_applet = -1;
  static std::optional<Hasher> cached;
  const int index = LookupApplet(applet);
  if (index < 0) return nullptr;
  if (!cached || cached_applet != index) {
    cached.reset();
    cached = HasherOrNone(applet);
    cached_applet = cached ? index : -1;
  }
  return cached ? &*cached : nullptr;
}

// Puts the digest line of the open file `file` named `name`, whose status is `st`, into `*line`
// (its buffer reused). False, with nothing put, when a read fails.
bool DigestOpenFile(Hasher& hasher, int file, const struct stat& st, const std::string& name,
                    std::string* line, ReadAhead ahead) {
  const bool large = S_ISREG(st.st_mode) && st.st_size > kLargeFile;
  if (large) os::AdviseSequential(file);
  FilePieces pieces(file, st);
  const ReadWay way = large && ahead == ReadAhead::kAllowed ? ReadWay::kFaster : ReadWay::kInTurn;
  if (!HashPieces(pieces, hasher, way)) {
    hasher.Reset();  // the bytes before a failed read are not this file's digest
    return false;
  }
  const std::string digest = hasher.Finish();
  line->clear();
  AppendHexText(digest, line);
  line->append("  ").append(name).push_back('\n');
  return true;
}

// The digest line of the file `name` opened now, in its turn, into `*line`. False for a file
// that cannot be opened, whose status cannot be read, that is a directory, or whose reading
// fails.
bool DigestInTurn(Hasher& hasher, const std::string& name, std::string* line, ReadAhead ahead) {
  os::Fd file = os::OpenForReading(name);
  if (!file.valid()) return false;
  struct stat st;
  if (os::StatFd(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return DigestOpenFile(hasher, file.get(), st, name, line, ahead);
}

// FileHash on a hasher that is there.
void PrintInTurn(Hasher& hasher, const std::string& name) {
  try {
    std::string line;
    if (DigestInTurn(hasher, name, &line, ReadAhead::kAllowed)) os::Print(line);
  } catch (const std::bad_alloc&) {
    os::NoteLostOutput();
  }
}

// The only errors of an open that another thread of ours can cause.
bool ForWantOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN;
}

// The files of a long list, done two at a time. An entry may be opened ahead of its turn only
// when what was seen of it without opening it shows that nothing about it depends on when it is
// opened: a regular file or a directory (which gives no line), as the directory listing or, for
// a name the listing did not type (a symbolic link), stat tells. FIFOs, devices, sockets and
// names that do not resolve are barriers, opened only in their turn. The file that standard
// output writes to may be opened ahead, but is read only in its turn.
class ListFiles : public OrderedWork {
 public:
  ListFiles(const std::vector<ListedPath>& list, Hasher& first, Hasher& second)
      : list_(list), hashers_{&first, &second} {
    struct stat out;
    if (os::StatFd(1, &out) == 0 && S_ISREG(out.st_mode)) output_ = out;
  }

  bool MayRunAhead(std::size_t i) override {
    switch (list_[i].kind) {
      case os::EntryKind::kRegular:
      case os::EntryKind::kDirectory:
        return true;
      case os::EntryKind::kOther:
        return false;
      case os::EntryKind::kUnknown:
        break;
    }
    struct stat st;
    return os::StatPath(list_[i].path, true, &st) == 0 &&
           (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
  }

  Outcome Run(std::size_t i, int worker, bool in_turn, std::string* line) override {
    Hasher& hasher = *hashers_[worker];
    try {
      if (!in_turn) return DigestAhead(hasher, list_[i].path, line);
      return DigestInTurn(hasher, list_[i].path, line, ReadAhead::kNot) ? Outcome::kLine
                                                                        : Outcome::kNoLine;
    } catch (const std::bad_alloc&) {
      if (!in_turn) return Outcome::kRetry;
      os::NoteLostOutput();
      return Outcome::kNoLine;
    }
  }

  void Print(const std::string& line) override { os::Print(line); }

 private:
  // The line of a file seen to be regular (or a directory), opened before its turn. The open
  // does not wait, in case the name now leads to a FIFO or a device; anything but a regular file
  // or a directory, and any want of resources, is left to be done again in turn, as is the
  // output file, whose content depends on the lines before it.
  Outcome DigestAhead(Hasher& hasher, const std::string& name, std::string* line) {
    int error = 0;
    os::Fd file = os::OpenWithoutWaiting(name, &error);
    if (!file.valid()) return ForWantOfResources(error) ? Outcome::kRetry : Outcome::kNoLine;
    struct stat st;
    if (os::StatFd(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) return Outcome::kNoLine;
    // Reads of a regular file ignore O_NONBLOCK, which can stay.
    if (!S_ISREG(st.st_mode)) return Outcome::kRetry;
    if (output_ && st.st_dev == output_->st_dev && st.st_ino == output_->st_ino)
      return Outcome::kInTurn;
    return DigestOpenFile(hasher, file.get(), st, name, line, ReadAhead::kNot) ? Outcome::kLine
                                                                               : Outcome::kNoLine;
  }

  const std::vector<ListedPath>& list_;
  Hasher* hashers_[2];
  std::optional<struct stat> output_;  // standard output, when it is a regular file
};

}  // namespace

void FileHash(std::string_view applet, const std::string& name) {
  if (LookupApplet(applet) < 0) return;
  if (Hasher* hasher = HasherFor(applet)) {
    PrintInTurn(*hasher, name);
  } else {
    os::NoteLostOutput();
  }
}

void FileHashes(std::string_view applet, const std::vector<ListedPath>& list) {
  if (LookupApplet(applet) < 0 || list.empty()) return;
  Hasher* hasher = HasherFor(applet);
  if (hasher == nullptr) {
    os::NoteLostOutput();
    return;
  }
  if (list.size() >= kListInParallel) {
    if (std::optional<Hasher> second = HasherOrNone(applet)) {
      ListFiles files(list, *hasher, *second);
      if (RunOrdered(list.size(), files)) return;
    }
  }
  for (const ListedPath& entry : list) PrintInTurn(*hasher, entry.path);
}

}  // namespace digestbox
