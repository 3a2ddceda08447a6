#include "check/check.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "check/chunk.h"
#include "check/options.h"
#include "check/progress.h"
#include "check/quote.h"
#include "check/trial.h"
#include "check/verdict.h"
#include "digest/digest_files.h"
#include "digest/double_buffer.h"
#include "digest/hash_start.h"
#include "digest/matching.h"
#include "files/file_list.h"
#include "hash/applets.h"
#include "hash/hasher.h"
#include "os/io.h"
#include "os/process.h"

namespace digestbox {
namespace {

constexpr std::string_view kProgram = "digestbox-check";

void PrintMessage(CheckProgress& progress, std::string_view text) {
  progress.Err(std::string(kProgram) + ": " + std::string(text) + "\n");
}

std::string ErrorText(int error) { return std::generic_category().message(error); }

// Under a small address-space limit (`ulimit -v`) a list is read in small chunks, each only
// once the one before is checked. A million lines checked on two processors took 4.8 MiB of
// address space so, against 3.4 MiB read lean; the static executable itself maps 2.8 MB.
constexpr std::uint64_t kLeanBelow = std::uint64_t{32} << 20;

// What the entries of a list checked a chunk at a time have come to so far. Only the checking
// uses it: the reading of the next chunk, which may run meanwhile on another thread, keeps its
// own state in ListReading and reads nothing here but the trials' matched sizes, an atomic.
// Only the checking opens files and folders, too: the reading holds no descriptor but the
// list's, so an open that the list engine tries again once no other worker holds a descriptor
// cannot fail again for want of one the reading holds.
struct ListChecking {
  explicit ListChecking(CheckProgress* shown) : progress(*shown) {}
  CheckProgress& progress;  // every report goes through it
  Tally tally;
  Trials trials;
  KeptListings listings;   // of the folders of the names typed so far
  bool from_disk = false;  // the files of a part checked so far came from a disk
};

// The verdict for what the list engine made of a file whose listed digest is `listed`: a match,
// else `on_mismatch`; unreadable, or ignored when missing under --ignore-missing.
Verdict VerdictOf(const CheckOptions& o, const FileResult& result, std::string_view listed,
                  Finding on_mismatch) {
  if (!result.read) {
    if (o.ignore_missing && result.error == ENOENT) return {Finding::kIgnored};
    return {Finding::kUnreadable, result.error};
  }
  return {result.digest == listed ? Finding::kMatch : on_mismatch, 0, result.regular};
}

// The verdict of a file that is not regular, which did not match the first candidate, by the
// digests under the others that its one read gave (`digests`, one after another).
Verdict FromOthers(std::span<const Applet* const> others, std::string_view digests,
                   std::string_view listed) {
  for (std::size_t k = 0; k < others.size(); ++k) {
    if (digests.substr(k * listed.size(), listed.size()) == listed) {
      Verdict verdict{Finding::kMatch};
      verdict.matched = others[k];
      return verdict;
    }
  }
  return {Finding::kMismatch};
}

// The verdict of a hashdeep manifest's entry whose file matched its first column (`first`,
// from `result`): OK only when the file held `size` bytes and its digests under the further
// columns `also` are `listed_also`. A regular file is read once more for those, hashed under all
// of them from that read (and its size is that read's); a file that is not regular gave their
// digests from its one read (`result.others`).
Verdict ManifestVerdict(const CheckOptions& o, const std::string& name,
                        std::span<const Applet* const> also, std::string_view listed_also,
                        std::uint64_t size, const Verdict& first, const FileResult& result) {
  if (result.bytes != size) return {Finding::kMismatch};
  if (also.empty()) return first;
  if (!first.regular) return {result.others == listed_also ? Finding::kMatch : Finding::kMismatch};
  std::string digests;
  std::uint64_t bytes = 0;
  int error = 0;
  if (!DigestsOfFile(name, also, &digests, &bytes, &error)) {
    if (o.ignore_missing && error == ENOENT) return {Finding::kIgnored};
    return {Finding::kUnreadable, error};
  }
  return {digests == listed_also && bytes == size ? Finding::kMatch : Finding::kMismatch};
}

// Prints the verdicts of one chunk in list order, with the chunk's warnings before the entries
// they precede, and counts them.
class ChunkReport {
 public:
  ChunkReport(const CheckOptions& o, const Chunk& chunk, ListChecking* checking)
      : o_(o),
        warnings_(chunk.warnings()),
        tally_(&checking->tally),
        progress_(checking->progress) {}

  // Entry `i` of the chunk, of the file `entry`: printed and counted.
  void Entry(std::size_t i, const ListedPath& entry, const Verdict& verdict) {
    const std::string_view name = entry.path;
    assert(verdict.finding != Finding::kUntried);  // the trial settles it first
    WarnUpTo(i);
    const std::string reason = Reason(name, verdict);
    if (!reason.empty()) progress_.Err(reason);
    report_.clear();
    AppendReport(o_, name, verdict, &report_);
    if (!report_.empty()) progress_.Out(report_);
    tally_->Count(verdict);
    progress_.EntryDone(&entry, verdict.bytes);
  }

  // The warnings before entry `i` (all that are left, for the chunk's count of entries).
  void WarnUpTo(std::size_t i) {
    for (; warned_ < warnings_.size() && warnings_[warned_].before <= i; ++warned_)
      progress_.Err(warnings_[warned_].text);
  }

  bool AllWarned() const { return warned_ == warnings_.size(); }

 private:
  const CheckOptions& o_;
  const std::vector<Warning>& warnings_;
  Tally* tally_;
  CheckProgress& progress_;
  std::size_t warned_ = 0;
  std::string report_;  // room reused
};

// Checks the files of `segment` and prints their verdicts in list order. A trial's first
// candidate is the one its size's files matched most so far; a worker settles an entry that does
// not match it by the others, and the verdict is counted for the trial in its turn.
void CheckSegment(const CheckOptions& o, Segment& segment, ListChecking* checking,
                  ChunkReport* report) {
  std::vector<ListedPath>& files = segment.files;
  const std::size_t size = segment.digest_size();
  const bool trial = segment.applet == nullptr;
  const Candidates order = trial ? checking->trials.Order(size) : Candidates{{segment.applet}, 1};
  const Applet& applet = *order.at[0];
  const std::span<const Applet* const> all(order.at.data(), order.count);
  const std::span<const Applet* const> others = all.subspan(1);
  // A manifest's further columns are started with the first.
  std::vector<const Applet*> started(all.begin(), all.end());
  started.insert(started.end(), segment.also.begin(), segment.also.end());
  auto settled = [&](std::size_t i, const Verdict& verdict) {
    if (trial) checking->trials.Settled(size, applet, verdict);
    report->Entry(segment.first + i, files[i], verdict);
  };
  // With no descriptor free for the hash library's start, the entries are tried one at a time,
  // each open's failure its verdict, until one opens: the library then has its descriptor.
  std::size_t from = 0;
  while (from < files.size() && !PrepareHashers(started, NoDescriptor::kWait)) {
    int error = 0;
    os::Fd file = os::OpenWithoutWaiting(files[from].path, &error);
    if (file.valid()) continue;  // closed again: the library takes its descriptor now
    FileResult unopened;
    unopened.error = error;
    settled(from, VerdictOf(o, unopened, {}, Finding::kMismatch));
    ++from;
  }
  if (from == files.size()) return;
  std::vector<ListedPath> rest;
  if (from != 0) rest.assign(files.begin() + static_cast<std::ptrdiff_t>(from), files.end());
  std::vector<ListedPath>& list = from != 0 ? rest : files;
  // Names read from a list come untyped: the engine types them from their folders' listings,
  // kept across the chunks of the list.
  // A FIFO, a pipe or a device gives its bytes once: in a trial it is hashed under the other
  // candidates too, from its one read.
  const DigestOptions engine{.listings = &checking->listings,
                             .prefetch = !o.lean,
                             .from_disk = &checking->from_disk,
                             .others = trial ? others : segment.also};
  const Finding on_mismatch = trial ? Finding::kUntried : Finding::kMismatch;
  DigestFiles(
      applet, list,
      [&o, &segment, &list, from, on_mismatch, others](std::size_t i, const FileResult& result,
                                                       bool alone, std::string* slot) {
        const std::string_view listed = segment.listed(from + i);
        Verdict verdict = VerdictOf(o, result, listed, on_mismatch);
        if (segment.manifest && verdict.finding == Finding::kMatch) {
          verdict = ManifestVerdict(o, list[i].path, segment.also, segment.listed_also(from + i),
                                    segment.sizes[from + i], verdict, result);
          if (!alone && verdict.finding == Finding::kUnreadable &&
              (verdict.error == EMFILE || verdict.error == ENFILE))
            throw TextWantsRoom();
        } else if (verdict.finding == Finding::kUntried && !verdict.regular &&
                   !result.others.empty()) {
          verdict = FromOthers(others, result.others, listed);
        } else if (verdict.finding == Finding::kUntried) {
          verdict = SettleUntried(o, list[i].path, others, listed, verdict);
          // Another worker may hold the descriptors the second read wants: it is done again
          // once none does.
          if (!alone && verdict.finding == Finding::kUnreadable &&
              (verdict.error == EMFILE || verdict.error == ENFILE))
            throw TextWantsRoom();
        }
        verdict.bytes = result.bytes;
        PutVerdict(verdict, slot);
      },
      [&settled, from](std::size_t i, const std::string& slot) {
        settled(from + i, TakeVerdict(slot));
      },
      engine);
}

// Checks the entries of `chunk` and prints their verdicts in list order, with its warnings
// between them.
void CheckChunk(const CheckOptions& o, Chunk* chunk, ListChecking* checking) {
  ChunkReport report(o, *chunk, checking);
  for (Segment& segment : *chunk) CheckSegment(o, segment, checking, &report);
  report.WarnUpTo(chunk->files());
  assert(report.AllWarned());  // each warning precedes an entry or ends the chunk
}

// Reads the list at `path` ("-": standard input), checks each of its entries and prints the
// closing warnings, as the system's checkers do for each list. True when it passed.
bool CheckList(const CheckOptions& o, const std::string& path, bool last, CheckProgress& progress) {
  const bool from_input = path == "-";
  os::Fd opened;
  std::string shown = QuotedName(from_input ? "standard input" : path);
  if (!from_input) {
    int error = 0;
    opened = os::OpenForReading(path, &error);
    if (!opened.valid()) {
      PrintMessage(progress, shown + ": " + ErrorText(error));
      return false;
    }
  }
  // Standard input has no name to tell its algorithm.
  ListReading r(from_input ? STDIN_FILENO : opened.get(), std::move(shown),
                from_input ? nullptr : AlgorithmOfListName(path));
  Chunk chunks[2];
  ListChecking checking(&progress);
  r.trial_matched = &checking.trials.matched_sizes();
  progress.ListStarts(last);
  // A chunk's names are lent to the progress from its reading to the end of its check, and
  // given back before the chunks go, however the check ends.
  struct GiveBack {
    CheckProgress& progress;
    ~GiveBack() {
      progress.Checked(0);
      progress.Checked(1);
    }
  } give_back{progress};
  auto read = [&o, &r, &chunks, &progress](int slot) {
    const bool more = ReadChunk(o, &r, &chunks[slot]);
    progress.Read(slot, chunks[slot], more);
    return more;
  };
  auto check = [&o, &chunks, &checking, &progress](int slot) {
    CheckChunk(o, &chunks[slot], &checking);
    progress.Checked(slot);
  };
  if (o.lean) {
    for (bool more = true; more;) {
      more = read(0);
      check(0);
    }
  } else {
    // The next chunk is read while the one before it is checked.
    DoubleBuffered(read, check);
  }
  if (r.reader.error() != 0) {
    PrintMessage(progress, r.shown + ": " + ErrorText(r.reader.error()));
    return false;
  }
  if (!r.formatted) {
    PrintMessage(progress, r.shown + ": no properly formatted checksum lines found");
    return false;
  }
  const Tally& tally = checking.tally;
  if (o.verbosity != Verbosity::kStatus) {
    std::string closing =
        ClosingWarnings(o, r.malformed, tally) + checking.trials.ForeignNotes(r.shown);
    if (o.ignore_missing && tally.matched == 0)
      closing += std::string(kProgram) + ": " + r.shown + ": no file was verified\n";
    if (!closing.empty()) progress.Err(closing);
  }
  return tally.matched != 0 && tally.mismatched == 0 && tally.unreadable == 0 &&
         (!o.strict || r.malformed == 0);
}

// Ends the run on output that could not be written, as the system's tools do; else `status`.
int WithOutputChecked(CheckProgress& progress, int status) {
  if (!os::OutputLost()) return status;
  const int error = os::OutputError();
  PrintMessage(progress, error != 0 ? "write error: " + ErrorText(error) : "memory exhausted");
  return 1;
}

}  // namespace

int RunCheck(int argc, char** argv) {
  // A closed standard output stays one that cannot be written, so that the reports it loses are
  // told at the end, as the system's checkers tell them.
  os::OpenClosedStandardDescriptors(/*output_fails=*/true);
  os::ResetBrokenPipeSignal();
  // The next chunk of a list is read on another thread, which keeps what it allocates.
  os::ShareOneMemoryArena();
  ParsedCheckOptions parsed = ParseCheckOptions(std::vector<std::string>(argv + 1, argv + argc));
  CheckProgress none(false);
  switch (parsed.request) {
    case ParsedCheckOptions::Request::kRun:
      break;
    case ParsedCheckOptions::Request::kHelp:
      os::Print(CheckHelp());
      return WithOutputChecked(none, 0);
    case ParsedCheckOptions::Request::kVersion:
      os::Print(std::string(kProgram) + " (digestbox) " DIGESTBOX_VERSION "\n");
      return WithOutputChecked(none, 0);
    case ParsedCheckOptions::Request::kError:
      PrintMessage(none, parsed.message);
      if (parsed.try_help) os::PrintError("Try 'digestbox-check --help' for more information.\n");
      return 2;
  }
  parsed.options.lean = os::AddressSpaceBelow(kLeanBelow);
  // The hash library starts before any list holds a descriptor; a run near its descriptor limit
  // keeps standard error for what it has to say, and starts it once a descriptor is free.
  StartHashLibrary(NoDescriptor::kWait);
  CheckProgress progress(parsed.options.progress);
  const std::vector<std::string>& lists = parsed.options.lists;
  int status = 0;
  try {
    for (const std::string& list : lists) {
      if (!CheckList(parsed.options, list, &list == &lists.back(), progress)) status = 1;
    }
  } catch (const std::bad_alloc&) {
    PrintMessage(progress, "memory exhausted");
    return 1;
  }
  progress.Finish();
  return WithOutputChecked(progress, status);
}

}  // namespace digestbox
