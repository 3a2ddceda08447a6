#include "files/file_list.h"

#include <sys/stat.h>

#include <algorithm>

#include "files/clean_path.h"
#include "files/match.h"
#include "os/fs.h"

namespace digestbox {
namespace {

// Lists `dir` and adds CleanPath(dir + "/" + name) for each name the component matches.
// An entry name is one plain element (no "/", never "." or ".."), so that is the cleaned
// directory joined to the name: the directory is cleaned once, not once per entry.
void ExpandLevel(const std::string& dir, std::string_view component, std::vector<ListedPath>* out) {
  std::string prefix = CleanPath(dir);
  if (prefix == ".") {
    prefix.clear();
  } else if (prefix != "/") {
    prefix.push_back('/');
  }
  os::ListDirectory(dir, [&](std::string_view name, os::EntryKind kind) {
    if (MatchName(component, name)) {
      std::string path;
      path.reserve(prefix.size() + name.size());
      path.append(prefix).append(name);
      out->push_back({std::move(path), kind});
    }
  });
}

std::vector<ListedPath> ExpandListed(std::string_view arg) {
  std::vector<ListedPath> level;
  if (!IsPattern(arg)) {
    struct stat st;
    std::string path(arg);
    if (!path.empty() && os::StatPath(path, false, &st) == 0)
      level.push_back({std::move(path), os::KindOf(st)});
    return level;
  }
  std::vector<std::string_view> components;
  for (std::size_t from = 0;;) {
    std::size_t slash = arg.find('/', from);
    components.push_back(arg.substr(from, slash - from));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  if (!std::all_of(components.begin(), components.end(), IsWellFormed)) return level;
  std::size_t first = 0;
  std::size_t offset = 0;  // where the first component with a meta byte begins
  while (!IsPattern(components[first])) offset += components[first++].size() + 1;
  if (components.size() - first - 1 >= kMaxPatternDepth) return level;

  std::string start;
  if (offset == 0) {
    start = ".";
  } else if (offset == 1) {
    start = "/";
  } else {
    start = std::string(arg.substr(0, offset - 1));
  }
  ExpandLevel(start, components[first], &level);
  std::vector<ListedPath> next;
  for (std::size_t k = first + 1; k < components.size() && !level.empty(); ++k) {
    next.clear();
    if (!components[k].empty()) {
      for (const ListedPath& dir : level) ExpandLevel(dir.path, components[k], &next);
    }
    level.swap(next);
  }
  return level;
}

std::vector<std::string> PathsOf(std::vector<ListedPath> listed) {
  std::vector<std::string> paths;
  paths.reserve(listed.size());
  for (ListedPath& p : listed) paths.push_back(std::move(p.path));
  return paths;
}

}  // namespace

std::vector<std::string> ExpandPattern(std::string_view arg) { return PathsOf(ExpandListed(arg)); }

std::vector<ListedPath> GetListedPaths(const std::vector<std::string>& args) {
  std::vector<ListedPath> list;
  for (const std::string& arg : args) {
    std::vector<ListedPath> paths = ExpandListed(arg);
    list.insert(list.end(), std::make_move_iterator(paths.begin()),
                std::make_move_iterator(paths.end()));
  }
  std::sort(list.begin(), list.end(),
            [](const ListedPath& a, const ListedPath& b) { return a.path < b.path; });
  // A path found twice is one entry, whatever kind each finding told.
  list.erase(std::unique(list.begin(), list.end(),
                         [](const ListedPath& a, const ListedPath& b) { return a.path == b.path; }),
             list.end());
  return list;
}

std::vector<std::string> GetFileList(const std::vector<std::string>& args) {
  return PathsOf(GetListedPaths(args));
}

}  // namespace digestbox
