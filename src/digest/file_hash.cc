#include "digest/file_hash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "digest/registry.h"
#include "os/fs.h"
#include "os/io.h"

namespace digestbox {

void FileHash(std::string_view applet, const std::string& name) {
  os::Fd file = os::OpenForReading(name);
  if (!file.valid()) return;
  struct stat st;
  if (os::StatFd(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  std::optional<Hasher> hasher = NewHasher(applet);
  if (!hasher) return;
  constexpr std::size_t kReadSize = 8192;
  alignas(64) char buf[kReadSize];
  for (;;) {
    ssize_t n = os::ReadSome(file.get(), buf, kReadSize);
    if (n == 0) break;
    if (n < 0) return;  // the bytes before a failed read are not this file's digest
    hasher->Write(buf, static_cast<std::size_t>(n));
  }
  std::string line = HexText(hasher->Sum());
  line.append("  ").append(name).push_back('\n');
  os::Print(line);
}

}  // namespace digestbox
