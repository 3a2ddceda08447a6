// CleanPath against an obviously correct reference: split on "/", keep a stack of elements.
// Also: the result is clean already, and absolute stays absolute.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/clean_path.h"
#include "fuzz_check.h"

namespace {

// Checks CleanPath on arbitrary bytes against a plain model that splits the path on slashes and
// keeps the surviving elements on a stack. The fuzz entry point compares the two results, then
// checks that cleaning twice changes nothing and that a leading slash is neither gained nor lost.
std::string Reference(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> stack;
  // The bound includes size() so that an empty path still gets one pass; the last element sets
  // from to size() + 1, which ends the loop.
  for (std::size_t from = 0; from <= path.size();) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view e = path.substr(from, slash - from);
    from = slash + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // "a/../../b" gives "../b": the first ".." removes a, the second has nothing to remove and
      // is kept. In a rooted path it is dropped, so "/../a" gives "/a".
      if (!stack.empty() && stack.back() != "..") {
        stack.pop_back();
      } else if (!rooted) {
        stack.push_back(e);
      }
      continue;
    }
    stack.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) out += '/';
    out += stack[i];
  }
  // "a/.." leaves an empty stack and no root, hence ".".
  return out.empty() ? "." : out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  std::string clean = digestbox::CleanPath(path);
  FUZZ_CHECK(clean == Reference(path));
  FUZZ_CHECK(digestbox::CleanPath(clean) == clean);
  FUZZ_CHECK(!clean.empty());
  FUZZ_CHECK((clean[0] == '/') == (!path.empty() && path[0] == '/'));
  return 0;
}
