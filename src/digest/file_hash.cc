#include "digest/file_hash.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "digest/pieces.h"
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

FileResult DigestOpenFile(Hasher& hasher, int file, const struct stat& st, std::string* digest,
                          ReadWay large_way) {
  FileResult result;
  const bool large = S_ISREG(st.st_mode) && st.st_size > kLargeFile;
  if (large) os::AdviseSequential(file);
  if (large && large_way != ReadWay::kHashingThread && os::UsableProcessors() < 2)
    large_way = ReadWay::kHashingThread;
  FilePieces pieces(file, st);
  if (!HashPieces(pieces, hasher, large ? large_way : ReadWay::kHashingThread)) {
    hasher.Reset();  // the bytes before a failed read are not this file's digest
    result.error = pieces.error();
    return result;
  }
  *digest = hasher.Finish();
  result.read = true;
  result.digest = *digest;
  return result;
}

FileResult DigestNamed(Hasher& hasher, const std::string& name, std::string* digest,
                       ReadWay large_way, off_t left_at, bool* left,
                       std::chrono::steady_clock::duration* waited) {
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
      result = DigestOpenFile(hasher, file.get(), st, digest, large_way);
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

namespace {

// Reads the open file `fd`, whose status is `st`, to its end through a hasher of each of
// `applets`, and gives the first whose digest is `listed`; null when none is, or a read fails
// (`*error` set).
const Applet* FirstMatching(int fd, const struct stat& st, std::span<const Applet* const> applets,
                            std::string_view listed, int* error) {
  std::vector<Hasher> hashers;
  hashers.reserve(applets.size());
  for (const Applet* applet : applets) {
    std::optional<Hasher> h = NewHasher(*applet);
    if (!h) throw std::bad_alloc();  // the library fails to make one only for want of memory
    hashers.push_back(std::move(*h));
  }
  if (hashers.size() == 1) {
    // One algorithm: read as FileHash reads, a large file by a reading thread where faster.
    std::string digest;
    const FileResult result = DigestOpenFile(hashers[0], fd, st, &digest, ReadWay::kFasterOfBoth);
    *error = result.error;
    return result.read && digest == listed ? applets[0] : nullptr;
  }
  FilePieces pieces(fd, st);
  std::vector<char> buf(kPieceSize);
  for (;;) {
    const ssize_t n = pieces.Next(buf.data());
    if (n < 0) {
      *error = pieces.error();
      return nullptr;
    }
    if (n == 0) break;
    for (Hasher& h : hashers) h.Write(buf.data(), static_cast<std::size_t>(n));
  }
  for (std::size_t k = 0; k < hashers.size(); ++k) {
    if (hashers[k].Finish() == listed) return applets[k];
  }
  return nullptr;
}

// Up to this size a file is read once for all the candidates: hashing it under each costs less
// than a second read would.
constexpr off_t kOneReadForAll = off_t{1} << 20;

}  // namespace

const Applet* MatchingCandidate(const std::string& name, std::span<const Applet* const> candidates,
                                std::string_view listed, int* error) {
  *error = 0;
  if (candidates.empty()) return nullptr;
  os::Fd file = os::OpenForReading(name, error);
  if (!file.valid()) return nullptr;
  struct stat st;
  if ((*error = os::StatFd(file.get(), &st)) != 0) return nullptr;
  if (S_ISDIR(st.st_mode)) {
    *error = EISDIR;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode) || st.st_size <= kOneReadForAll || candidates.size() == 1)
    return FirstMatching(file.get(), st, candidates, listed, error);
  if (const Applet* first = FirstMatching(file.get(), st, candidates.first(1), listed, error))
    return first;
  // Read again from the start: under the second alone, so that a list of the second costs one
  // more read under it only, then under the rest together.
  for (const std::span<const Applet* const> next :
       {candidates.subspan(1, 1), candidates.subspan(2)}) {
    if (*error != 0 || next.empty()) break;
    os::Fd again = os::OpenForReading(name, error);
    if (!again.valid()) return nullptr;
    if ((*error = os::StatFd(again.get(), &st)) != 0) return nullptr;
    if (const Applet* found = FirstMatching(again.get(), st, next, listed, error)) return found;
  }
  return nullptr;
}

}  // namespace digestbox
