/*
 * Derives the name in two steps, cutting the path to its last component and then dropping the
 * extension.
 */
#include "cmd/invocation.h"

#include "os/process.h"

namespace digestbox {

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  if (std::size_t slash = path.rfind('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  return std::string(path);
}

std::string StripExtension(std::string_view base) {
  for (std::size_t i = base.size(); i-- > 0;) {
    if (base[i] == '/') break;
    if (base[i] == '.') return std::string(base.substr(0, i));
  }
  return std::string(base);
}

// An empty path becomes "." and then "", since StripExtension cuts at that dot.
std::string GetFileName() { return StripExtension(BaseName(os::GetExecutablePath().path)); }

}  // namespace digestbox
