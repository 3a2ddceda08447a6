#include "files/file_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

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
    return true;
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

void TypeFromListings(std::vector<ListedPath>* list) {
  // Fewer names than this in a folder are left to a stat each: opening and reading a listing
  // costs about as much as several stats.
  constexpr std::size_t kNamesForAListing = 8;
  // A listing entry costs a small part of a stat (measured near a tenth): reading this many
  // entries per name wanted costs no more than the stats it saves.
  constexpr std::size_t kEntriesPerName = 8;

  // The last component of each untyped path, by the folder that holds it.
  std::unordered_map<std::string_view, std::unordered_multimap<std::string_view, std::size_t>>
      folders;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const ListedPath& p = (*list)[i];
    if (p.kind != os::EntryKind::kUnknown) continue;
    const std::string_view path = p.path;
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == path.npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") continue;
    const std::string_view folder =
        slash == path.npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    folders[folder].emplace(name, i);
  }
  for (const auto& entry : folders) {
    const auto& names = entry.second;
    if (names.size() < kNamesForAListing) continue;
    std::size_t budget = names.size() * kEntriesPerName;
    std::size_t left = names.size();
    os::ListDirectory(std::string(entry.first), [&](std::string_view name, os::EntryKind kind) {
      const auto [from, to] = names.equal_range(name);
      for (auto it = from; it != to; ++it) {
        (*list)[it->second].kind = kind;
        --left;
      }
      return --budget > 0 && left > 0;
    });
  }
}

std::vector<std::string> GetFileList(const std::vector<std::string>& args) {
  return PathsOf(GetListedPaths(args));
}

}  // namespace digestbox
