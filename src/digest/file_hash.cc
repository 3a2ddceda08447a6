#include "digest/file_hash.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "digest/ordered_list.h"
#include "digest/pieces.h"
#include "hash/applets.h"
#include "hash/hasher.h"
#include "hash/lanes.h"
#include "os/fs.h"
#include "os/io.h"
#include "os/processors.h"

namespace digestbox {

namespace {

// Files above this size get the sequential-read hint and, when they are digested one at a time,
// may be read by a reading thread while this one hashes; below it, starting a thread costs more
// than overlapping the reads saves. A long list already keeps every processor busy with a file
// each, and a reading thread for each only adds hand-overs between processors: on a 2-core
// Intel Xeon virtual machine, 20 files of 20 MB took 1.7 times as long with them.
constexpr off_t kLargeFile = off_t{1} << 20;

// Regular files of at least this size read ahead go into a lane where the applet has lanes:
// several pieces each, so that lanes stay filled between refills. Smaller ones are read whole
// in one go, as before.
constexpr off_t kLaneFile = off_t{4} * kPieceSize;

// NewHasher, with no hasher when memory runs out.
std::optional<Hasher> HasherOrNone(const Applet& applet) {
  try {
    return NewHasher(applet);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Reads the open file `file`, whose status is `st`, into `hasher`, a large regular file read the
// way `large_way` says; a reading thread only where a second processor may run it. Sets
// `*result`: read, its digest kept in `*digest`; or the errno value of the read that failed.
void DigestOpenFile(Hasher& hasher, int file, const struct stat& st, std::string* digest,
                    FileResult* result, ReadWay large_way) {
  const bool large = S_ISREG(st.st_mode) && st.st_size > kLargeFile;
  if (large) os::AdviseSequential(file);
  if (large && large_way != ReadWay::kHashingThread && os::UsableProcessors() < 2)
    large_way = ReadWay::kHashingThread;
  FilePieces pieces(file, st);
  if (!HashPieces(pieces, hasher, large ? large_way : ReadWay::kHashingThread)) {
    hasher.Reset();  // the bytes before a failed read are not this file's digest
    result->error = pieces.error();
    return;
  }
  *digest = hasher.Finish();
  result->read = true;
  result->digest = *digest;
}

// What became of the file `name` opened now, with a blocking open: read, its digest in
// `*digest`; or not, and why (an open that fails, a status that cannot be read, a directory, a
// read that fails).
// With `lane_file`, a regular file large enough for a lane is left unread, and `*lane_file` set.
FileResult DigestNamed(Hasher& hasher, const std::string& name, std::string* digest,
                       ReadWay large_way, bool* lane_file = nullptr) {
  FileResult result;
  os::Fd file = os::OpenForReading(name, &result.error);
  if (!file.valid()) return result;
  struct stat st;
  if (const int error = os::StatFd(file.get(), &st); error != 0) {
    result.error = error;
  } else if (S_ISDIR(st.st_mode)) {
    result.error = EISDIR;
  } else if (lane_file != nullptr && S_ISREG(st.st_mode) && st.st_size >= kLaneFile) {
    *lane_file = true;
  } else {
    DigestOpenFile(hasher, file.get(), st, digest, &result, large_way);
  }
  return result;
}

// The digest line of a file that was read, into `*line`; nothing for one that was not.
void DigestLine(const std::string& name, const FileResult& result, std::string* line) {
  line->clear();
  if (!result.read) return;
  AppendHexText(result.digest, line);
  line->append("  ").append(name).push_back('\n');
}

// The only errors of an open that another worker of ours can cause.
bool ForWantOfRoom(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN;
}

// The files of a long list, done by several workers, each entry's text made by `text` from what
// became of its file. What may be opened and read ahead of its turn is a regular file, and a
// directory, as the directory listing or, for a name the listing did not type (a symbolic link),
// stat tells. FIFOs, devices, sockets and names that do not resolve are barriers, opened only in
// their turn. A name listed as a regular file that turns out to be something else when opened
// ahead is a gate: its descriptor is kept and read in its turn, so that a writer let go by the
// open is never cut off; no later entry is started until it is done, and the scheduler redoes
// in their turn those started before it was known. The file that standard output writes to may
// be opened ahead, but is read only in its turn.
//
// A regular file read ahead is read at most kOrderedWindow entries before its turn; what it
// gives is what it held then.
//
// Where the applet has lanes, each worker holds up to one large regular file per lane, read
// ahead: every round reads the next piece of each (8192 bytes, each file in its own order) and
// hashes them side by side; a file that ends is handed in and its lane refilled.
class ListFiles : public OrderedWork {
 public:
  ListFiles(std::span<const ListedPath> list, const std::vector<Hasher*>& hashers,
            const FileResultText& text, const FileResultPrint& print,
            std::vector<std::unique_ptr<LaneHasher>> lanes)
      : list_(list),
        hashers_(hashers),
        text_(text),
        print_(print),
        digests_(hashers.size()),
        lanes_(std::move(lanes)) {
    struct stat out;
    if (os::StatFd(1, &out) == 0 && S_ISREG(out.st_mode)) output_ = out;
    for (const auto& l : lanes_) workers_.emplace_back(l->lanes());
  }

  std::size_t Lanes() const noexcept override {
    return lanes_.empty() ? 1 : lanes_.front()->lanes();
  }

  std::size_t Advance(int worker, Ended* ended) noexcept override {
    WorkerLanes& w = workers_[static_cast<std::size_t>(worker)];
    LaneHasher& hasher = *lanes_[static_cast<std::size_t>(worker)];
    for (;;) {
      std::size_t count = 0;
      for (std::size_t k = 0; k < w.lanes.size(); ++k) {
        InLane& lane = w.lanes[k];
        if (!lane.file.valid()) continue;
        char* buf = w.pieces.get() + k * kPieceSize;
        const ssize_t n = os::ReadSome(lane.file.get(), buf, kPieceSize);
        if (n < 0) {
          lane.error = errno;
          lane.ended = true;
          continue;
        }
        lane.total += n;
        // As a file's pieces end (FilePieces): at a read that gives nothing, or at a short one
        // once the size seen at the open has been read.
        lane.ended =
            n == 0 || (static_cast<std::size_t>(n) < kPieceSize && lane.total == lane.size);
        hasher.Write(k, buf, static_cast<std::size_t>(n));
      }
      hasher.Flush();
      for (std::size_t k = 0; k < w.lanes.size(); ++k) {
        InLane& lane = w.lanes[k];
        if (!lane.file.valid() || !lane.ended) continue;
        FileResult result;
        std::string& digest = digests_[static_cast<std::size_t>(worker)];
        // A want of memory has the entry done again in its turn, where it is final.
        Outcome outcome = Outcome::kWantsItsTurn;
        try {
          if (lane.error == 0) {
            digest = hasher.Finish(k);
            result.read = true;
            result.digest = digest;
          } else {
            result.error = lane.error;
          }
          outcome = Text(lane.i, result, lane.line);
        } catch (const std::bad_alloc&) {
        }
        ended[count++] = {lane.i, outcome};
        lane = InLane();
      }
      if (count > 0) return count;
    }
  }

  bool MayRunAhead(std::size_t i) noexcept override {
    switch (list_[i].kind) {
      case os::EntryKind::kRegular:
      case os::EntryKind::kDirectory:
        return true;
      case os::EntryKind::kOther:
        return false;
      case os::EntryKind::kUnknown:
        break;
    }
    struct stat st;
    return os::StatPath(list_[i].path, true, &st) == 0 &&
           (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
  }

  Outcome Run(std::size_t i, int worker, When when, std::string* line) noexcept override {
    const auto w = static_cast<std::size_t>(worker);
    Hasher& hasher = *hashers_[w];
    std::string& digest = digests_[w];
    if (when == When::kAhead) {
      try {
        return DigestAhead(hasher, w, i, &digest, line);
      } catch (const std::bad_alloc&) {
        return Outcome::kNoRoom;
      }
    }
    // A gate is read from the descriptor opened ahead: once taken from its slot it cannot be
    // tried again, whatever happens.
    if (os::Fd kept = std::move(kept_[i % kOrderedWindow]); kept.valid()) {
      try {
        return Text(i, DigestKept(hasher, kept.get(), &digest), line);
      } catch (const std::bad_alloc&) {
        os::NoteLostOutput();
      }
      return Outcome::kNoLine;
    }
    // Want of room while other workers may hold it is tried again without them; once alone,
    // it is final, as for any file that cannot be opened, and a text that could not be made for
    // want of memory is noted.
    const bool alone = when == When::kInTurnAlone;
    try {
      const FileResult result =
          DigestNamed(hasher, list_[i].path, &digest, ReadWay::kHashingThread);
      if (!alone && !result.read && ForWantOfRoom(result.error)) return Outcome::kNoRoom;
      return Text(i, result, line);
    } catch (const std::bad_alloc&) {
      if (!alone) return Outcome::kNoRoom;
      os::NoteLostOutput();
      return Outcome::kNoLine;
    }
  }

  void Print(std::size_t i, const std::string& line) noexcept override {
    try {
      print_(i, line);
    } catch (const std::bad_alloc&) {
      os::NoteLostOutput();
    }
  }

 private:
  // The entry's text for `result`: a line when there is one to print.
  Outcome Text(std::size_t i, const FileResult& result, std::string* line) const {
    text_(i, result, line);
    return line->empty() ? Outcome::kNoLine : Outcome::kLine;
  }

  // The text of a file seen to be regular (or a directory), opened before its turn. The open
  // does not wait, in case the name now leads to a FIFO or a device; such a descriptor is kept
  // for the entry's turn. The output file, whose content depends on the lines before it, and any
  // want of room, are left to be done again in turn.
  Outcome DigestAhead(Hasher& hasher, std::size_t w, std::size_t i, std::string* digest,
                      std::string* line) {
    FileResult result;
    os::Fd file = os::OpenWithoutWaiting(list_[i].path, &result.error);
    if (!file.valid()) {
      return ForWantOfRoom(result.error) ? Outcome::kNoRoom : Text(i, result, line);
    }
    struct stat st;
    if (const int error = os::StatFd(file.get(), &st); error != 0 || S_ISDIR(st.st_mode)) {
      result.error = error != 0 ? error : EISDIR;
      return Text(i, result, line);
    }
    if (!S_ISREG(st.st_mode)) {
      kept_[i % kOrderedWindow] = std::move(file);
      return Outcome::kGate;
    }
    // Reads of a regular file ignore O_NONBLOCK, which can stay.
    if (output_ && st.st_dev == output_->st_dev && st.st_ino == output_->st_ino)
      return Outcome::kWantsItsTurn;
    if (!lanes_.empty() && st.st_size >= kLaneFile) {
      // The scheduler gives a worker an entry only while one of its lanes is free.
      for (std::size_t k = 0; k < workers_[w].lanes.size(); ++k) {
        InLane& lane = workers_[w].lanes[k];
        if (lane.file.valid()) continue;
        if (st.st_size > kLargeFile) os::AdviseSequential(file.get());
        lane.i = i;
        lane.file = std::move(file);
        lane.size = st.st_size;
        lane.line = line;
        lanes_[w]->Start(k);
        return Outcome::kInFlight;
      }
    }
    DigestOpenFile(hasher, file.get(), st, digest, &result, ReadWay::kHashingThread);
    return Text(i, result, line);
  }

  // What became of a gate, read in its turn from the descriptor opened ahead: the reads wait
  // now, and a FIFO is read once a writer has come, as after a blocking open.
  static FileResult DigestKept(Hasher& hasher, int fd, std::string* digest) {
    FileResult result;
    struct stat st;
    if ((result.error = os::StatFd(fd, &st)) != 0) return result;
    os::SetBlocking(fd);
    if (S_ISFIFO(st.st_mode)) os::WaitForWriter(fd);
    DigestOpenFile(hasher, fd, st, digest, &result, ReadWay::kHashingThread);
    return result;
  }

  // A file in a lane.
  struct InLane {
    std::size_t i = 0;
    os::Fd file;  // open while the lane is in use
    off_t size = 0;
    off_t total = 0;
    bool ended = false;
    int error = 0;
    std::string* line = nullptr;  // the entry's line, the scheduler's slot
  };
  // One worker's lanes, and a piece buffer for each.
  struct WorkerLanes {
    explicit WorkerLanes(std::size_t count)
        : lanes(count), pieces(std::make_unique<char[]>(count * kPieceSize)) {}
    std::vector<InLane> lanes;
    std::unique_ptr<char[]> pieces;
  };

  const std::span<const ListedPath> list_;
  const std::vector<Hasher*>& hashers_;  // one per worker
  const FileResultText& text_;
  const FileResultPrint& print_;
  std::vector<std::string> digests_;   // one per worker, each used by that worker only
  std::optional<struct stat> output_;  // standard output, when it is a regular file
  // With lanes: a lane hasher and lanes for each worker, each used by that worker only.
  std::vector<std::unique_ptr<LaneHasher>> lanes_;
  std::vector<WorkerLanes> workers_;
  // The descriptor of each gate, from the open ahead to its turn: the slot of entry i belongs
  // to the worker running i ahead, then (after the hand-in) to worker 0.
  os::Fd kept_[kOrderedWindow];
};

// Workers for a long list: one per processor this process may use, up to kMostWorkers. Each
// worker holds a hasher, a stack of os::Thread::kStackSize (the 8192-byte piece on it) and one
// descriptor at a time, so the cost per worker is small; the cap is set by what more workers
// buy. Lines are printed by one thread, one write each, which bounds a list of small files at
// about seven workers on the machines measured, and a file on one disk read by many workers at
// once makes a spinning disk seek between them: eight is past the first and still few enough
// for the second.
int ListWorkers() { return std::min(os::UsableProcessors(), kMostWorkers); }

}  // namespace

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

void FileHashes(const Applet& applet, const std::vector<ListedPath>& list) {
  if (list.size() == 1) {
    FileHash(applet.name, list.front().path);
    return;
  }
  DigestFiles(
      applet, list,
      [&list](std::size_t i, const FileResult& result, std::string* line) {
        DigestLine(list[i].path, result, line);
      },
      [](std::size_t, const std::string& line) { os::Print(line); });
}

namespace {

// Entries [from, end) of `list` done one at a time, in turn; a large file gets a reading thread
// when the trial finds that faster. With `stop_at_lane_file`, stops before the first regular
// file large enough for a lane, left unread, and gives its index; else gives the list's end.
std::size_t DigestOneAtATime(Hasher& hasher, const std::vector<ListedPath>& list, std::size_t from,
                             const FileResultText& text, const FileResultPrint& print,
                             bool stop_at_lane_file) {
  std::string digest, out;
  for (std::size_t i = from; i < list.size(); ++i) {
    try {
      bool lane_file = false;
      const FileResult result = DigestNamed(hasher, list[i].path, &digest, ReadWay::kFasterOfBoth,
                                            stop_at_lane_file ? &lane_file : nullptr);
      if (lane_file) return i;
      text(i, result, &out);
      if (!out.empty()) print(i, out);
    } catch (const std::bad_alloc&) {
      os::NoteLostOutput();
    }
  }
  return list.size();
}

// Entries [from, end) of `list` with the list engine: `workers` workers, lanes as `lanes` says.
// False, with nothing done, when it cannot run (too little memory, no thread, or one worker
// without lanes).
bool DigestWithWorkers(const Applet& applet, Hasher& hasher, const std::vector<ListedPath>& list,
                       std::size_t from, const FileResultText& text, const FileResultPrint& print,
                       LaneUse lanes, int workers) {
  // One hasher per worker; fewer workers when memory runs short.
  std::vector<Hasher> more;
  std::vector<Hasher*> hashers;
  std::optional<ListFiles> files;
  // The entries' indices as the caller knows them.
  const FileResultText text_from = [&](std::size_t i, const FileResult& r, std::string* out) {
    text(i + from, r, out);
  };
  const FileResultPrint print_from = [&](std::size_t i, const std::string& out) {
    print(i + from, out);
  };
  try {
    for (int k = 1; k < workers; ++k) {
      std::optional<Hasher> h = HasherOrNone(applet);
      if (!h) break;
      more.push_back(std::move(*h));
    }
    hashers.push_back(&hasher);
    for (Hasher& h : more) hashers.push_back(&h);
    std::vector<std::unique_ptr<LaneHasher>> lane_hashers;
    for (std::size_t k = 0; k < hashers.size(); ++k) {
      std::unique_ptr<LaneHasher> l = LaneHasher::New(applet, lanes);
      if (!l) break;
      lane_hashers.push_back(std::move(l));
    }
    if (lane_hashers.size() < hashers.size()) lane_hashers.clear();
    if (hashers.size() == 1 && lane_hashers.empty()) return false;
    files.emplace(std::span(list).subspan(from), hashers, text_from, print_from,
                  std::move(lane_hashers));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return RunOrdered(list.size() - from, static_cast<int>(hashers.size()), *files);
}

}  // namespace

void DigestFiles(const Applet& applet, const std::vector<ListedPath>& list,
                 const FileResultText& text, const FileResultPrint& print, LaneUse lanes) {
  if (list.empty()) return;
  // One hasher serves every file done on this thread: it is left in its initial state after
  // each digest, the same as a fresh one, which saves setting up the library's state per file.
  std::optional<Hasher> hasher = HasherOrNone(applet);
  if (!hasher) {
    os::NoteLostOutput();
    return;
  }
  std::size_t from = 0;
  if (list.size() >= kListInParallel) {
    const int workers = ListWorkers();
    // One processor: the list engine is worth its cost only for lanes, so the entries are done
    // one at a time up to the first file large enough for a lane, and the engine takes the rest.
    // A list of small files never starts it.
    bool lanes_here = false;
    if (workers == 1) {
      try {
        lanes_here = LaneHasher::New(applet, lanes) != nullptr;
      } catch (const std::bad_alloc&) {
      }
      if (lanes_here) from = DigestOneAtATime(*hasher, list, 0, text, print, true);
    }
    if (from < list.size() && (workers > 1 || lanes_here) &&
        DigestWithWorkers(applet, *hasher, list, from, text, print, lanes, workers))
      return;
  }
  DigestOneAtATime(*hasher, list, from, text, print, false);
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
    FileResult result;
    DigestOpenFile(hashers[0], fd, st, &digest, &result, ReadWay::kFasterOfBoth);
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
