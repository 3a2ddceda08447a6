#include "digest/file_hash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "digest/registry.h"
#include "os/fs.h"
#include "os/io.h"

namespace digestbox {

namespace {

// One hasher serves every file of a run: it is left in its initial state after each digest,
// which is the same as a fresh one and saves setting up the library's state per file.
Hasher* HasherFor(std::string_view applet) {
  static std::string_view cached_applet;
  static std::optional<Hasher> cached;
  if (!cached || cached_applet != applet) {
    cached = NewHasher(applet);
    cached_applet = applet;
  }
  return cached ? &*cached : nullptr;
}

}  // namespace

void FileHash(std::string_view applet, const std::string& name) {
  os::Fd file = os::OpenForReading(name);
  if (!file.valid()) return;
  struct stat st;
  if (os::StatFd(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  Hasher* hasher = HasherFor(applet);
  if (hasher == nullptr) return;
  constexpr std::size_t kReadSize = 8192;
  const bool regular = S_ISREG(st.st_mode);
  if (regular && st.st_size > (off_t{1} << 20)) os::AdviseSequential(file.get());
  alignas(64) char buf[kReadSize];
  off_t total = 0;
  for (;;) {
    ssize_t n = os::ReadSome(file.get(), buf, kReadSize);
    if (n < 0) {
      hasher->Finish();  // the bytes before a failed read are not this file's digest
      return;
    }
    if (n == 0) break;
    hasher->Write(buf, static_cast<std::size_t>(n));
    total += n;
    // A regular file that gave fewer bytes than asked, and as many as it held when opened, is
    // at its end: the read that would report it is saved (it matters for many small files).
    if (regular && static_cast<std::size_t>(n) < kReadSize && total == st.st_size) break;
  }
  std::string line = HexText(hasher->Finish());
  line.append("  ").append(name).push_back('\n');
  os::Print(line);
}

}  // namespace digestbox
