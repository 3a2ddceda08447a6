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

// Files above this size get the sequential-read hint and are read by a second thread while this
// one hashes; below it, starting a thread costs more than overlapping the reads saves.
constexpr off_t kLargeFile = off_t{1} << 20;

// Below this many files a second thread costs more than it saves.
constexpr std::size_t kListInParallel = 16;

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
    try {
      cached = NewHasher(applet);
    } catch (const std::bad_alloc&) {
    }
    cached_applet = cached ? index : -1;
  }
  return cached ? &*cached : nullptr;
}

// The digest line of the open file `file` named `name`, whose status is `st`; nothing when a
// read fails.
std::optional<std::string> DigestOpenFile(Hasher& hasher, int file, const struct stat& st, const std::string& name) {
  const bool large = S_ISREG(st.st_mode) && st.st_size > kLargeFile;
  if (large) os::AdviseSequential(file);
  FilePieces pieces(file, st);
  if (!HashPieces(pieces, hasher, large)) {
    hasher.Reset();  // the bytes before a failed read are not this file's digest
    return std::nullopt;
  }
  std::string line = HexText(hasher.Finish());
  line.append("  ").append(name).push_back('\n');
  return line;
}

// The digest line of the file `name` opened now, in its turn: nothing for a file that cannot be
// opened, whose status cannot be read, that is a directory, or whose reading fails.
std::optional<std::string> DigestInTurn(Hasher& hasher, const std::string& name) {
  os::Fd file = os::OpenForReading(name);
  if (!file.valid()) return std::nullopt;
  struct stat st;
  if (os::StatFd(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return DigestOpenFile(hasher, file.get(), st, name);
}

// FileHash on a hasher that is there.
void PrintInTurn(Hasher& hasher, const std::string& name) {
  try {
    if (std::optional<std::string> line = DigestInTurn(hasher, name)) os::Print(*line);
  } catch (const std::bad_alloc&) {
    os::NoteLostOutput();
  }
}

// The only errors of an open that another thread of ours can cause.
bool ForWantOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN;
}

// The files of a long list, done two at a time. An entry may be opened ahead of its turn only
// when its status, which stat gives without opening it, shows that nothing about it depends on
// when it is opened: a regular file, other than the one standard output writes to, or a
// directory (which gives no line). FIFOs, devices, sockets, the output file and names that do
// not resolve are barriers, opened only in their turn.
class ListFiles : public OrderedWork {
 public:
  ListFiles(const std::vector<std::string>& names, Hasher& first, Hasher& second)
      : names_(names), hashers_{&first, &second} {
    struct stat out;
    if (os::StatFd(1, &out) == 0 && S_ISREG(out.st_mode)) output_ = out;
  }

  bool MayRunAhead(std::size_t i) override {
    struct stat st;
    if (os::StatPath(names_[i], true, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    return S_ISREG(st.st_mode) && !(output_ && st.st_dev == output_->st_dev && st.st_ino == output_->st_ino);
  }

  Outcome Run(std::size_t i, int worker, bool in_turn, std::string* line) override {
    Hasher& hasher = *hashers_[worker];
    try {
      if (!in_turn) return DigestAhead(hasher, names_[i], line);
      std::optional<std::string> got = DigestInTurn(hasher, names_[i]);
      if (!got) return Outcome::kNoLine;
      *line = std::move(*got);
      return Outcome::kLine;
    } catch (const std::bad_alloc&) {
      if (!in_turn) return Outcome::kRetry;
      os::NoteLostOutput();
      return Outcome::kNoLine;
    }
  }

  void Print(const std::string& line) override { os::Print(line); }

 private:
  // The line of a file that stat found regular (or a directory), opened before its turn. The
  // open does not wait, in case the name now leads to a FIFO or a device; anything but what stat
  // saw, and any want of resources, is left to be done again in turn.
  Outcome DigestAhead(Hasher& hasher, const std::string& name, std::string* line) {
    int error = 0;
    os::Fd file = os::OpenWithoutWaiting(name, &error);
    if (!file.valid()) return ForWantOfResources(error) ? Outcome::kRetry : Outcome::kNoLine;
    struct stat st;
    if (os::StatFd(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) return Outcome::kNoLine;
    // Reads of a regular file ignore O_NONBLOCK, which can stay.
    if (!S_ISREG(st.st_mode)) return Outcome::kRetry;
    std::optional<std::string> got = DigestOpenFile(hasher, file.get(), st, name);
    if (!got) return Outcome::kNoLine;
    *line = std::move(*got);
    return Outcome::kLine;
  }

  const std::vector<std::string>& names_;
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

void FileHashes(std::string_view applet, const std::vector<std::string>& names) {
  if (LookupApplet(applet) < 0 || names.empty()) return;
  Hasher* hasher = HasherFor(applet);
  if (hasher == nullptr) {
    os::NoteLostOutput();
    return;
  }
  if (names.size() >= kListInParallel) {
    std::optional<Hasher> second;
    try {
      second = NewHasher(applet);
    } catch (const std::bad_alloc&) {
    }
    if (second) {
      ListFiles list(names, *hasher, *second);
      if (RunOrdered(names.size(), list)) return;
    }
  }
  for (const std::string& name : names) PrintInTurn(*hasher, name);
}

}  // namespace digestbox
