#include "digest/file_hash.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "digest/pieces.h"
#include "digest/tree_hash.h"
#include "hash/applets.h"
#include "hash/hasher.h"
#include "os/fs.h"
#include "os/io.h"
#include "os/processors.h"

namespace digestbox {

std::optional<Hasher> HasherOrNone(const Applet& applet) {
  try {
    return NewHasher(applet);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

namespace {

// A file that is not regular through `hasher` and every one of `others` from its one read.
FileResult DigestOnceUnderMany(Hasher& hasher, int file, const struct stat& st, std::string* digest,
                               OtherHashers& others) {
  if (others.hashers.empty()) {
    for (const Applet* applet : others.applets) {
      std::optional<Hasher> h = NewHasher(*applet);
      if (!h) throw std::bad_alloc();  // the library fails to make one only for want of memory
      others.hashers.push_back(std::move(*h));
    }
  }
  FileResult result;
  FilePieces pieces(file, st);
  // On the heap: a piece on the stack would weigh on every road's frame where this is inlined
  // (clang does), and a 32 KiB stack must do.
  const PieceBuffer piece = NewPieceBuffer(kPieceSize);
  char* buf = piece.get();
  for (;;) {
    const ssize_t n = pieces.Next(buf);
    if (n < 0) {
      hasher.Reset();
      for (Hasher& h : others.hashers) h.Reset();
      result.error = pieces.error();
      return result;
    }
    if (n == 0) break;
    hasher.Write(buf, static_cast<std::size_t>(n));
    for (Hasher& h : others.hashers) h.Write(buf, static_cast<std::size_t>(n));
  }
  *digest = hasher.Finish();
  others.digests.clear();
  for (Hasher& h : others.hashers) others.digests += h.Finish();
  result.read = true;
  result.bytes = static_cast<std::uint64_t>(pieces.total());
  result.digest = *digest;
  result.others = others.digests;
  return result;
}

}  // namespace

ReadWay ReadWayFor(int fd, const struct stat& st, ReadWay large_way) {
  if (!S_ISREG(st.st_mode) || st.st_size <= kLargeFile) return ReadWay::kHashingThread;
  os::AdviseSequential(fd);
  return os::UsableProcessors() < 2 ? ReadWay::kHashingThread : large_way;
}

FileResult DigestOpenFile(Hasher& hasher, int file, const struct stat& st, std::string* digest,
                          ReadWay large_way, OtherHashers* others) {
  if (others != nullptr && !others->applets.empty() && !S_ISREG(st.st_mode))
    return DigestOnceUnderMany(hasher, file, st, digest, *others);
  // A large file of a tree's algorithm on threads of its own, where this thread has the run's
  // processors to itself (a list's workers pass kHashingThread): on one processor, on this one
  // alone.
  if (S_ISREG(st.st_mode) && large_way != ReadWay::kHashingThread &&
      st.st_size >= (os::UsableProcessors() > 1 ? kTreeFile : kTreeFileAlone) &&
      IsTree(hasher.applet())) {
    if (std::optional<FileResult> tree = DigestTree(hasher.applet(), file, st, digest))
      return *tree;
  }
  FileResult result;
  FilePieces pieces(file, st);
  if (!HashPieces(pieces, hasher, ReadWayFor(file, st, large_way))) {
    hasher.Reset();  // the bytes before a failed read are not this file's digest
    result.error = pieces.error();
    return result;
  }
  *digest = hasher.Finish();
  result.read = true;
  result.bytes = static_cast<std::uint64_t>(pieces.total());
  result.regular = S_ISREG(st.st_mode);
  result.digest = *digest;
  return result;
}

FileResult DigestNamed(Hasher& hasher, const std::string& name, std::string* digest,
                       ReadWay large_way, off_t left_at, bool* left,
                       std::chrono::steady_clock::duration* waited, OtherHashers* others) {
  FileResult result;
  const auto start = std::chrono::steady_clock::now();
  off_t hashed = 0;
  os::Fd file = os::OpenForReading(name, &result.error);
  if (file.valid()) {
    struct stat st;
    if (const int error = os::StatFd(file.get(), &st); error != 0) {
      result.error = error;
    } else if (S_ISDIR(st.st_mode)) {
      result.error = EISDIR;
    } else if (left != nullptr && S_ISREG(st.st_mode) && st.st_size >= left_at) {
      *left = true;
    } else {
      result = DigestOpenFile(hasher, file.get(), st, digest, large_way, others);
      if (result.read && S_ISREG(st.st_mode)) hashed = st.st_size;
    }
  }
  if (waited != nullptr) *waited = std::chrono::steady_clock::now() - start - kHashingTime * hashed;
  return result;
}

void DigestLine(const std::string& name, const FileResult& result, std::string* line) {
  line->clear();
  if (!result.read) return;
  AppendHexText(result.digest, line);
  line->append("  ").append(name).push_back('\n');
}

void FileHash(std::string_view applet, const std::string& name) {
  const Applet* a = FindApplet(applet);
  if (a == nullptr) return;
  std::optional<Hasher> hasher = HasherOrNone(*a);
  if (!hasher) {
    os::NoteLostOutput();
    return;
  }
  try {
    // A large file gets a reading thread when the trial finds that faster.
    std::string digest, line;
    DigestLine(name, DigestNamed(*hasher, name, &digest, ReadWay::kFasterOfBoth), &line);
    if (!line.empty()) os::Print(line);
  } catch (const std::bad_alloc&) {
    os::NoteLostOutput();
  }
}

}  // namespace digestbox
