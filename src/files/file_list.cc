#include "files/file_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <deque>
#include <functional>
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

namespace {

// What an allocation of `bytes` takes from the allocator: the bytes and a header (glibc's 8,
// with the rounding to its 16-byte alignment, about 16); nothing when nothing is allocated.
constexpr std::size_t HeapBytes(std::size_t bytes) { return bytes == 0 ? 0 : bytes + 16; }

// What a string's bytes take from the allocator: nothing while they are held in place.
std::size_t HeapBytes(const std::string& s) {
  return s.capacity() > std::string().capacity() ? HeapBytes(s.capacity() + 1) : 0;
}

// The entries of one folder's listing by name, in flat arrays (the names one after another, an
// open-addressed index): cheap to fill, to look up and to keep, where a node per name would cost
// an allocation each.
class Listing {
 public:
  void Add(std::string_view name, os::EntryKind kind) {
    if (2 * (kinds_.size() + 1) > slots_.size()) Grow();
    assert(names_.size() + name.size() <= UINT32_MAX);  // the offsets fit their 32 bits
    names_.append(name);
    ends_.push_back(static_cast<std::uint32_t>(names_.size()));
    kinds_.push_back(kind);
    slots_[FreeSlot(name)] = static_cast<std::uint32_t>(kinds_.size());
    assert(2 * kinds_.size() <= slots_.size());  // half the slots stay empty: every probe ends
  }

  // The kind listed for `name`; unknown when it is not there.
  os::EntryKind Find(std::string_view name) const {
    if (slots_.empty()) return os::EntryKind::kUnknown;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = Hash(name) & mask; slots_[s] != 0; s = (s + 1) & mask) {
      const std::size_t k = slots_[s] - 1;
      if (Name(k) == name) return kinds_[k];
    }
    return os::EntryKind::kUnknown;
  }

  std::size_t size() const { return kinds_.size(); }

  // The bytes its arrays take from the allocator, the room they have grown into included.
  std::size_t bytes() const {
    return HeapBytes(names_) + HeapBytes(ends_.capacity() * sizeof(std::uint32_t)) +
           HeapBytes(kinds_.capacity() * sizeof(os::EntryKind)) +
           HeapBytes(slots_.capacity() * sizeof(std::uint32_t));
  }

 private:
  static std::size_t Hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

  std::string_view Name(std::size_t k) const {
    const std::uint32_t from = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(names_).substr(from, ends_[k] - from);
  }

  std::size_t FreeSlot(std::string_view name) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = Hash(name) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    return s;
  }

  void Grow() {
    slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), 0);
    for (std::size_t k = 0; k < kinds_.size(); ++k)
      slots_[FreeSlot(Name(k))] = static_cast<std::uint32_t>(k + 1);
  }

  std::string names_;
  std::vector<std::uint32_t> ends_;  // where each name ends in names_
  std::vector<os::EntryKind> kinds_;
  std::vector<std::uint32_t> slots_;  // an entry's index + 1, or 0; a power of two, half empty
};

}  // namespace

struct KeptListings::Folders {
  using ByPath = std::unordered_map<std::string, Listing>;

  explicit Folders(std::size_t most) : most_bytes(most) {}

  // What keeping the folder `path` with `listing` costs: the hash table's node (its link, the
  // path, the listing and the cached hash), up to two of the table's buckets (it grows twofold),
  // the folder's place in `order`, and what the path (when too long to be held in place) and
  // the listing's arrays take. An empty folder with a short path costs about 200 bytes, which a
  // count of names alone would leave out.
  static std::size_t Cost(const std::string& path, const Listing& listing) {
    constexpr std::size_t kFolder =
        HeapBytes(sizeof(void*) + sizeof(ByPath::value_type) + sizeof(std::size_t)) +
        2 * sizeof(void*) + sizeof(const std::string*);
    return kFolder + HeapBytes(path) + listing.bytes();
  }

  // Keeps the listing of `path`, letting go of the ones kept longest as far as it takes to
  // stay within most_bytes. A listing that alone would take more is not kept.
  void Keep(std::string path, Listing listing) {
    const std::size_t cost = Cost(path, listing);
    if (cost > most_bytes) return;
    while (bytes + cost > most_bytes) {
      const auto oldest = by_path.find(*order.front());
      order.pop_front();
      bytes -= Cost(oldest->first, oldest->second);
      by_path.erase(oldest);
    }
    const auto [it, added] = by_path.try_emplace(std::move(path), std::move(listing));
    assert(added);                // a folder is kept only when it was not found kept
    order.push_back(&it->first);  // the node's key: it stays put while the node is kept
    bytes += Cost(it->first, it->second);
    assert(bytes <= most_bytes);
  }

  const std::size_t most_bytes;
  ByPath by_path;
  std::deque<const std::string*> order;  // the paths of by_path, kept longest first
  std::size_t bytes = 0;                 // the Cost of all of them
};

KeptListings::KeptListings(std::size_t most_bytes)
    : folders_(std::make_unique<Folders>(most_bytes)) {}
KeptListings::~KeptListings() = default;

std::size_t KeptListings::bytes() const { return folders_->bytes; }
std::size_t KeptListings::folders() const { return folders_->by_path.size(); }

void TypeFromListings(std::vector<ListedPath>* list, KeptListings* kept) {
  // Fewer names than this in a folder are left to a stat each: opening and reading a listing
  // costs about as much as several stats.
  constexpr std::size_t kNamesForAListing = 8;
  // A listing entry costs a small part of a stat (measured near a tenth): reading this many
  // entries per name wanted costs no more than the stats it saves.
  constexpr std::size_t kEntriesPerName = 8;

  // The untyped paths, by the folder that holds them.
  std::unordered_map<std::string_view, std::vector<std::size_t>> folders;
  auto name_of = [list](std::size_t i) {
    const std::string_view path = (*list)[i].path;
    const std::size_t slash = path.rfind('/');
    return slash == path.npos ? path : path.substr(slash + 1);
  };
  for (std::size_t i = 0; i < list->size(); ++i) {
    const ListedPath& p = (*list)[i];
    if (p.kind != os::EntryKind::kUnknown) continue;
    const std::string_view path = p.path;
    const std::string_view name = name_of(i);
    if (name.empty() || name == "." || name == "..") continue;
    const std::size_t slash = path.rfind('/');
    const std::string_view folder =
        slash == path.npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    folders[folder].push_back(i);
  }
  for (const auto& [folder, wanted] : folders) {
    const Listing* listing = nullptr;
    Listing read;
    bool keep = false;  // the listing read now
    if (kept != nullptr) {
      const auto it = kept->folders_->by_path.find(std::string(folder));
      if (it != kept->folders_->by_path.end()) listing = &it->second;
    }
    if (listing == nullptr) {
      if (wanted.size() < kNamesForAListing) continue;
      const std::size_t budget = wanted.size() * kEntriesPerName;
      bool cut = false;  // by the budget
      const bool listed =
          os::ListDirectory(std::string(folder), [&](std::string_view name, os::EntryKind kind) {
            read.Add(name, kind);
            cut = read.size() >= budget;
            return !cut;
          });
      listing = &read;
      // Only a listing read to its end is kept: one cut short or failed types what it can now.
      keep = listed && !cut && kept != nullptr;
    }
    for (const std::size_t i : wanted) (*list)[i].kind = listing->Find(name_of(i));
    if (keep) kept->folders_->Keep(std::string(folder), std::move(read));
  }
}

std::vector<std::string> GetFileList(const std::vector<std::string>& args) {
  return PathsOf(GetListedPaths(args));
}

}  // namespace digestbox
