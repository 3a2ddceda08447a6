// Expansion of arguments against a small tree, run in the test process with the tree as the
// working directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "files/file_list.h"
#include "run_tool.h"

namespace digestbox {
namespace {

using digestbox::testing::MakeDir;
using digestbox::testing::TempDir;
using digestbox::testing::WriteFile;
using Paths = std::vector<std::string>;

class ExpandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f :
         {"a.txt", "b.txt", ".hidden", "B", "x1.txt", "x[1].txt", "!x", "ab", "a\\b"}) {
      WriteFile(root_ / f, f);
    }
    MakeDir(root_ / "dir");
    WriteFile(root_ / "dir/f1", "f1");
    WriteFile(root_ / "dir/bc", "bc");
    MakeDir(root_ / "sub1");
    WriteFile(root_ / "sub1/x", "x");
    MakeDir(root_ / "sub2");
    WriteFile(root_ / "sub2/y", "y");
    ASSERT_EQ(symlink("sub1", (root_ / "sublink").c_str()), 0);
    ASSERT_EQ(symlink("missing", (root_ / "dangling").c_str()), 0);
    ASSERT_EQ(getcwd(saved_, sizeof saved_), saved_);
    ASSERT_EQ(chdir(root_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(saved_), 0); }

  TempDir root_;
  char saved_[4096];
};

TEST_F(ExpandTest, Table) {
  const std::string abs = root_.path();
  const struct {
    Paths args;
    Paths expected;
  } kCases[] = {
      {{"*.txt", "a.txt"}, {"a.txt", "b.txt", "x1.txt", "x[1].txt"}},
      {{"./a.txt", "?.txt"}, {"./a.txt", "a.txt", "b.txt"}},  // plain paths stay as typed
      {{"b.txt", "a.txt", "b.txt"}, {"a.txt", "b.txt"}},
      {{"*"},
       {"!x", ".hidden", "B", "a.txt", "a\\b", "ab", "b.txt", "dangling", "dir", "sub1", "sub2",
        "sublink", "x1.txt", "x[1].txt"}},
      {{".*"}, {".hidden"}},
      {{"x[1].txt"}, {"x1.txt"}},
      {{"x\\[1].txt"}, {"x[1].txt"}},
      {{"x[[]1].txt"}, {"x[1].txt"}},
      {{"x[1].txt", "x?1].txt"}, {"x1.txt", "x[1].txt"}},
      {{"[!a]*"}, {"!x", "a.txt", "a\\b", "ab"}},
      {{"[^a.!]*"},
       {"B", "b.txt", "dangling", "dir", "sub1", "sub2", "sublink", "x1.txt", "x[1].txt"}},
      {{"*/", "dir*/"}, {}},
      {{"dir/"}, {"dir/"}},
      {{"./?.txt"}, {"a.txt", "b.txt"}},
      {{"dir/../a*"}, {"a.txt", "a\\b", "ab"}},
      {{abs + "//dir/*"}, {abs + "/dir/bc", abs + "/dir/f1"}},
      {{"dir//b*"}, {"dir/bc"}},
      {{"di*//f1"}, {}},
      {{"di*/f1"}, {"dir/f1"}},
      {{"*/..", "*/./x"}, {}},
      {{"sub*/*"}, {"sub1/x", "sub2/y", "sublink/x"}},
      {{"dangling", "dang*"}, {"dangling"}},
      {{"a\\b"}, {"ab"}},
      {{"a\\\\b"}, {"a\\b"}},
      {{"ab\\"}, {}},
      {{"[z-a]x"}, {}},
      {{"", "nothing", "no*thing"}, {}},
      {{"[a", "b.*"}, {"b.txt"}},  // a malformed pattern takes nothing from the others
      {{"dir/[", "dir/f?"}, {"dir/f1"}},
      {{"d[a/b]*"}, {}},
  };
  for (const auto& c : kCases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(GetFileList(c.args), c.expected) << shown;
  }
}

TEST_F(ExpandTest, StartDirectoriesAboveAndAtTheRoot) {
  ASSERT_EQ(chdir("dir"), 0);
  EXPECT_EQ(GetFileList({"../a*"}), (Paths{"../a.txt", "../a\\b", "../ab"}));
  EXPECT_EQ(GetFileList({"../sub1/../sub2/*"}), Paths{"../sub2/y"});
  // At the root, no doubled slash.
  Paths root = GetFileList({"/*"});
  EXPECT_NE(std::find(root.begin(), root.end(), "/tmp"), root.end());
  for (const auto& p : root) EXPECT_EQ(p.rfind("//", 0), std::string::npos) << p;
}

TEST_F(ExpandTest, SortIsUnsignedByteOrder) {
  for (const char* f : {"\xc3\xa9", "z", "Z", "zz"})
    WriteFile(root_ / ("dir/" + std::string(f)), "");
  EXPECT_EQ(GetFileList({"dir/[zZ]*", "dir/\xc3*"}),
            (Paths{"dir/Z", "dir/z", "dir/zz", "dir/\xc3\xa9"}));
}

}  // namespace
}  // namespace digestbox

namespace digestbox {
namespace {

TEST_F(ExpandTest, EachPathCarriesTheKindItWasListedWith) {
  // What decides whether a long list may read an entry early (before its turn): from the listing
  // for a pattern, from lstat for a plain path; a symbolic link is left untold.
  ASSERT_EQ(mkfifo("pipe", 0644), 0);
  using K = os::EntryKind;
  const std::vector<std::pair<std::string, K>> expected = {
      {"B", K::kRegular},  {"dangling", K::kUnknown}, {"dir", K::kDirectory},
      {"pipe", K::kOther}, {"sublink", K::kUnknown},
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"B", "dangling", "dir", "pipe", "sublink"},
        std::vector<std::string>{"[B]", "d*", "p*", "sublin?"}}) {
    std::vector<ListedPath> listed = GetListedPaths(args);
    std::vector<std::pair<std::string, K>> got;
    for (const ListedPath& p : listed) got.emplace_back(p.path, p.kind);
    EXPECT_EQ(got, expected) << args.front();
  }
}

TEST_F(ExpandTest, ListingsTypeTheUntypedNamesOfFoldersThatHoldMany) {
  // Names read from elsewhere (a list of digests) come untyped; a folder that holds many of them
  // types them from its listing, and a symbolic link, a missing name or a folder with few names
  // is left to a stat.
  MakeDir(root_ / "many");
  for (int k = 0; k < 8; ++k) WriteFile(root_ / ("many/f" + std::to_string(k)), "x");
  ASSERT_EQ(mkfifo("many/pipe", 0644), 0);
  MakeDir(root_ / "many/sub");
  ASSERT_EQ(symlink("f0", (root_ / "many/link").c_str()), 0);
  using K = os::EntryKind;
  const std::vector<std::pair<std::string, K>> cases = {
      {"many/f0", K::kRegular},      {"many/f1", K::kRegular},    {"many/f2", K::kRegular},
      {"many/f3", K::kRegular},      {"many/f4", K::kRegular},    {"many/f5", K::kRegular},
      {"many/f6", K::kRegular},      {"many/f7", K::kRegular},    {"many/f7", K::kRegular},
      {"many/pipe", K::kOther},      {"many/sub", K::kDirectory}, {"many/link", K::kUnknown},
      {"many/missing", K::kUnknown}, {"many/sub/.", K::kUnknown}, {"many/sub/", K::kUnknown},
      {"a.txt", K::kUnknown},  // the working folder holds only these two names of the list
      {"b.txt", K::kUnknown},
  };
  std::vector<ListedPath> list;
  for (const auto& c : cases) list.push_back({c.first, K::kUnknown});
  list.push_back({"many/f0", K::kOther});  // a kind already told is kept
  TypeFromListings(&list);
  ASSERT_EQ(list.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(list[i].kind, cases[i].second) << cases[i].first;
  EXPECT_EQ(list.back().kind, K::kOther);
}

TEST_F(ExpandTest, AListingIsReadOnlyAsFarAsTheNamesWantedPay) {
  // Eight names wanted from a folder of 400: the listing stops long before its end, so some
  // stay untyped; those typed are typed right.
  MakeDir(root_ / "big");
  for (int k = 0; k < 400; ++k) WriteFile(root_ / ("big/g" + std::to_string(k)), "x");
  std::vector<ListedPath> list;
  for (int k = 0; k < 8; ++k)
    list.push_back({"big/g" + std::to_string(k * 50), os::EntryKind::kUnknown});
  TypeFromListings(&list);
  int typed = 0;
  for (const ListedPath& p : list) {
    if (p.kind == os::EntryKind::kUnknown) continue;
    ++typed;
    EXPECT_EQ(p.kind, os::EntryKind::kRegular) << p.path;
  }
  EXPECT_LT(typed, 8);  // 64 entries of 400 hold all eight about once in two million orders
}

TEST_F(ExpandTest, AFolderListedWholeIsKeptForTheLaterPartsOfAList) {
  // A list typed in two parts: the second part's names come from the listing kept from the
  // first, not from a new one, which would see what changed in between; a folder whose listing
  // was cut short by its budget (64 entries of 100) is listed anew.
  MakeDir(root_ / "small");
  for (int k = 0; k < 8; ++k) WriteFile(root_ / ("small/s" + std::to_string(k)), "x");
  MakeDir(root_ / "big");
  for (int k = 0; k < 100; ++k) WriteFile(root_ / ("big/g" + std::to_string(k)), "x");
  using K = os::EntryKind;
  KeptListings kept;
  std::vector<ListedPath> first;
  for (int k = 0; k < 8; ++k) {
    first.push_back({"small/s" + std::to_string(k), K::kUnknown});
    first.push_back({"big/g" + std::to_string(k), K::kUnknown});
  }
  TypeFromListings(&first, &kept);
  for (const ListedPath& p : first) {
    if (p.path.rfind("small/", 0) == 0) {
      EXPECT_EQ(p.kind, K::kRegular) << p.path;
    }
  }
  // Between the parts: small/s0 becomes a FIFO, small/s1 goes, small/new comes; the names
  // wanted from big/ all become FIFOs.
  auto to_fifo = [this](const std::string& path) {
    ASSERT_EQ(unlink((root_ / path).c_str()), 0);
    ASSERT_EQ(mkfifo((root_ / path).c_str(), 0644), 0);
  };
  to_fifo("small/s0");
  ASSERT_EQ(unlink((root_ / "small/s1").c_str()), 0);
  MakeDir(root_ / "small/new");
  for (int k = 0; k < 8; ++k) to_fifo("big/g" + std::to_string(k));
  std::vector<ListedPath> second = {{"small/s0", K::kUnknown},
                                    {"small/s1", K::kUnknown},
                                    {"small/new", K::kUnknown},
                                    {"small/s2", K::kUnknown}};
  for (int k = 0; k < 8; ++k) second.push_back({"big/g" + std::to_string(k), K::kUnknown});
  TypeFromListings(&second, &kept);
  EXPECT_EQ(second[0].kind, K::kRegular);  // as kept: the kinds are hints
  EXPECT_EQ(second[1].kind, K::kRegular);
  EXPECT_EQ(second[2].kind, K::kUnknown);  // not there when listed: left to a stat
  EXPECT_EQ(second[3].kind, K::kRegular);
  for (std::size_t i = 4; i < second.size(); ++i) {
    EXPECT_TRUE(second[i].kind == K::kOther || second[i].kind == K::kUnknown) << second[i].path;
  }
  // Without kept listings, small/ is listed anew.
  std::vector<ListedPath> anew = {{"small/s0", K::kUnknown}, {"small/new", K::kUnknown}};
  for (int k = 2; k < 8; ++k) anew.push_back({"small/s" + std::to_string(k), K::kUnknown});
  TypeFromListings(&anew);
  EXPECT_EQ(anew[0].kind, K::kOther);
  EXPECT_EQ(anew[1].kind, K::kDirectory);
}

// The bytes the allocator has handed out and not had back; 0 where it does not tell.
std::size_t HeapInUse() {
#if defined(__GLIBC__)
  return mallinfo2().uordblks;
#else
  return 0;
#endif
}

TEST_F(ExpandTest, KeptListingsStayWithinTheirBytesWhateverTheFoldersHold) {
  // Folders typed a part at a time, as a list is checked, eight names wanted from each and none
  // of them there. An empty folder's listing holds no name, yet keeping it costs its path and
  // its place, and a long path costs more: a count of names would keep them without
  // bound. Cases, against a bound of 64 KiB: many empty folders; fewer under a path of 1 KB.
  constexpr std::size_t kBound = std::size_t{64} << 10;
  std::string long_parent;
  for (const char c : {'a', 'b', 'c', 'd'}) long_parent += std::string(250, c) + "/";
  const struct {
    const char* what;
    std::string parent;
    std::size_t folders;
  } kCases[] = {{"empty folders", "", 600}, {"long paths", long_parent, 100}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    for (std::size_t slash = c.parent.find('/'); slash != std::string::npos;
         slash = c.parent.find('/', slash + 1)) {
      MakeDir(root_ / c.parent.substr(0, slash));
    }
    std::vector<std::string> folders;
    for (std::size_t k = 0; k < c.folders; ++k) {
      folders.push_back(c.parent + "e" + std::to_string(k));
      MakeDir(root_ / folders.back());
    }
    KeptListings kept(kBound);
    auto type = [&kept](std::vector<std::string>::const_iterator from,
                        std::vector<std::string>::const_iterator to) {
      std::vector<ListedPath> list;
      for (; from != to; ++from) {
        for (int n = 0; n < 8; ++n)
          list.push_back({*from + "/x" + std::to_string(n), os::EntryKind::kUnknown});
      }
      TypeFromListings(&list, &kept);
      return list;
    };
    const std::size_t heap_before = HeapInUse();
    for (std::size_t from = 0; from < folders.size(); from += 50) {
      const std::size_t to = std::min(folders.size(), from + 50);
      type(folders.begin() + from, folders.begin() + to);
      ASSERT_LE(kept.bytes(), kBound) << "after " << to << " folders";
    }
    // The count is no less than what the kept listings hold, give or take the few freed blocks
    // the allocator keeps at hand.
    EXPECT_LE(HeapInUse(), heap_before + kept.bytes() + kBound / 16);
    EXPECT_LT(kept.folders(), folders.size());
    EXPECT_LE(kept.folders() * folders.back().size(), kBound);
    // Only as many are let go as make room, the ones kept longest: the first folder's listing
    // is gone, so a name that came to it since is seen; the last one's is kept, unchanged.
    EXPECT_GT(kept.bytes(), kBound / 10 * 9);
    WriteFile(root_ / (folders.front() + "/x0"), "x");
    WriteFile(root_ / (folders.back() + "/x0"), "x");
    const std::vector<std::string> ends = {folders.front(), folders.back()};
    const std::vector<ListedPath> again = type(ends.begin(), ends.end());
    EXPECT_EQ(again[0].kind, os::EntryKind::kRegular);
    EXPECT_EQ(again[8].kind, os::EntryKind::kUnknown);
  }
}

}  // namespace
}  // namespace digestbox

namespace digestbox {
namespace {

// The last access time of `path`, in nanoseconds.
long long AccessTime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec;
}

// Sets the last access time of `path` to the epoch, well before its last change, so that the
// next listing of it moves the access time even under relatime.
void ClearAccessTime(const std::string& path) {
  const struct timespec times[2] = {{0, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(ExpandTest, DeepPatternsNeedNoRecursion) {
  // A symbolic link to "." lets every level match, so the expansion really walks each level
  // until the built path outgrows what the system accepts; the access time of the directory it
  // lists tells a pattern that was walked from one that was refused.
  ASSERT_EQ(symlink(".", (root_ / "loop").c_str()), 0);
  EXPECT_EQ(ExpandPattern("lo*/loop/loop/a.txt"), Paths{"loop/loop/loop/a.txt"});
  std::string pattern = "lo*";
  for (int i = 0; i < 9998; ++i) pattern += "/loop";
  ClearAccessTime(".");
  EXPECT_EQ(ExpandPattern(pattern + "/a.txt"), Paths{});  // 9999 after the first
  if (AccessTime(".") == 0) GTEST_SKIP() << "this file system does not record access times";
  ClearAccessTime(".");
  EXPECT_EQ(ExpandPattern(pattern + "/loop/a.txt"), Paths{});  // 10000
  EXPECT_EQ(AccessTime("."), 0) << "a pattern past the limit was walked";
}

TEST_F(ExpandTest, TooDeepAPatternIsRefusedBeforeAnyDirectoryIsRead) {
  // Listing a directory moves its access time: one component fewer than the limit lists "top";
  // a pattern at the limit is refused without listing it.
  MakeDir(root_ / "top");
  WriteFile(root_ / "top/f", "f");
  std::string under = "top/*";
  for (std::size_t i = 1; i < kMaxPatternDepth; ++i) under += "/x";
  ClearAccessTime("top");
  EXPECT_EQ(ExpandPattern(under), Paths{});
  if (AccessTime("top") == 0) GTEST_SKIP() << "this file system does not record access times";
  ClearAccessTime("top");
  EXPECT_EQ(ExpandPattern(under + "/x"), Paths{});
  EXPECT_EQ(AccessTime("top"), 0) << "the directory was listed for a pattern past the limit";
}

}  // namespace
}  // namespace digestbox
