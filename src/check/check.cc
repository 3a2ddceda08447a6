#include "check/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "check/list_line.h"
#include "check/list_reader.h"
#include "check/options.h"
#include "check/quote.h"
#include "digest/ahead.h"
#include "digest/digest_files.h"
#include "files/file_list.h"
#include "hash/applets.h"
#include "hash/hasher.h"
#include "os/fs.h"
#include "os/io.h"
#include "os/process.h"

namespace digestbox {
namespace {

constexpr std::string_view kProgram = "digestbox-check";

void PrintMessage(std::string_view text) {
  os::PrintError(std::string(kProgram) + ": " + std::string(text) + "\n");
}

std::string ErrorText(int error) { return std::generic_category().message(error); }

// A warning about a malformed line, printed before the report of its chunk's file `before`
// (after the last file when `before` is the number of files).
struct Warning {
  std::size_t before;
  std::string text;
};

// The entries of a list read and not yet checked, and the warnings between them. A list is
// read and checked a chunk at a time, so that its length costs no memory: 4096 entries keep
// every worker busy, and a chunk of long names, or of warnings, ends at about 1 MiB of them.
// A chunk's files are of one algorithm, or all to be tried among the candidates of one size.
struct Chunk {
  const Applet* applet = nullptr;  // the algorithm of the files held, when one is known
  std::size_t trial_size = 0;      // else: the size of their digests, whose algorithm the
                                   // list's files tell
  std::vector<ListedPath> files;
  std::string digests;            // the listed digest of each file, as bytes, one after another
  std::vector<Warning> warnings;  // in list order
  std::size_t bytes = 0;          // of the names and warnings held
  std::size_t most = 0;           // files it may hold: set by Clear

  bool full() const { return files.size() >= most || bytes >= (1u << 20); }
  std::size_t digest_size() const { return applet != nullptr ? applet->digest_size : trial_size; }

  void Clear(std::size_t most_files) {
    applet = nullptr;
    trial_size = 0;
    files.clear();
    digests.clear();
    warnings.clear();
    bytes = 0;
    most = most_files;
  }
};

// The files a chunk holds at most.
constexpr std::size_t kChunkFiles = 4096;

// Under a small address-space limit (`ulimit -v`) a list is read in small chunks, each only
// once the one before is checked: the second chunk and the reading thread's stack are what the
// limit leaves no room for. A million lines checked on two processors took 4.8 MiB of address
// space so, against 3.4 MiB read lean; the static executable itself maps 2.8 MB.
constexpr std::uint64_t kLeanBelow = std::uint64_t{32} << 20;
constexpr std::size_t kLeanChunkFiles = 256;

// The files of the first chunk of untagged lines of a size that several algorithms share: they
// are hashed under the most used of them before any has matched, and hashed again under the one
// that did when that is another, so these few bound the cost of that trial.
constexpr std::size_t kFirstTrialFiles = 256;

// A list being read, a chunk at a time: what the reading has come to so far. While one chunk
// is checked the next may be read on another thread, so this belongs to the reading alone.
struct ListReading {
  ListReading(int fd, std::string name) : reader(fd, kMaxListLine), shown(std::move(name)) {}

  ListReader reader;
  const std::string shown;   // the list's name in messages
  std::uint64_t number = 0;  // of the last line read
  std::uint64_t malformed = 0;
  bool formatted = false;  // a line was well formed
  std::string line;
  ListLine entry;  // the last line taken apart
  // A well-formed line read but left for the next chunk, of another algorithm than the one
  // before it: its algorithm (or trial size) below.
  bool held = false;
  const Applet* held_applet = nullptr;
  std::size_t held_trial_size = 0;
  std::uint64_t trial_sizes = 0;  // bit n-1: a line of size n went to trial
};

// A list being checked, a chunk at a time: what its files came to so far. The checking's
// alone, as ListReading is the reading's. The checking is also what opens files and folders:
// the reading holds no descriptor but the list's, so that the list engine, when it tries an open
// again with no other worker holding one, is alone indeed.
struct ListChecking {
  std::uint64_t unreadable = 0;
  std::uint64_t mismatched = 0;
  bool matched = false;    // a file matched its digest
  KeptListings listings;   // of the folders of the names typed so far
  bool from_disk = false;  // the files of a part checked so far came from a disk
  // For each digest size (index size - 1), the algorithm whose match decided it for untagged
  // lines; null while none has.
  std::array<const Applet*, kMaxDigestSize> decided{};
};

// The listed digest's bytes of a well-formed line's lowercase hex, appended to `*out`.
void AppendDigestBytes(std::string_view hex, std::string* out) {
  // '0'-'9' are 0x30-0x39 and 'a'-'f' 0x61-0x66: the low four bits, and 9 more for a letter.
  auto value = [](char c) { return (c & 0xf) + 9 * ((c >> 6) & 1); };
  const std::size_t at = out->size();
  out->resize(at + hex.size() / 2);
  for (std::size_t i = 0; i < hex.size() / 2; ++i)
    (*out)[at + i] = static_cast<char>(value(hex[2 * i]) << 4 | value(hex[2 * i + 1]));
}

// The algorithm of a well-formed line: its tag's; else -a's; else the one of its length, or,
// where several share the length, none (`*trial_size` set: the list's files tell). False when
// the line does not fit -a: a tag of another algorithm, or a length -a does not make.
bool LineAlgorithm(const CheckOptions& o, const ListLine& entry, const Applet** applet,
                   std::size_t* trial_size) {
  *applet = nullptr;
  *trial_size = 0;
  const std::size_t size = entry.hex.size() / 2;
  if (entry.tagged != nullptr) {
    *applet = entry.tagged;
    return o.algorithm == nullptr || entry.tagged->algorithm == o.algorithm->algorithm;
  }
  if (o.algorithm != nullptr) {
    *applet = CheckedApplet(o.algorithm->algorithm, size);
    return *applet != nullptr;
  }
  // A length that BLAKE2b alone makes is taken only when told: the system's checkers call such a
  // line in their lists malformed, and so does this one.
  const Candidates candidates = CandidatesOfLength(entry.hex.size());
  if (candidates.count == 1 && candidates.at[0]->algorithm == Algorithm::kBlake2b) return false;
  if (candidates.count == 1) {
    *applet = candidates.at[0];
  } else {
    *trial_size = size;
  }
  return candidates.count != 0;
}

// Reads the next lines of the list into `chunk`, up to a full chunk, a line of another
// algorithm, the list's end, or, on a list that is no regular file, the last line that has
// arrived; says whether more of the list may follow. Prints nothing: what it has to say goes
// into the chunk.
bool ReadChunk(const CheckOptions& o, ListReading* r, Chunk* chunk) {
  chunk->Clear(o.lean ? kLeanChunkFiles : kChunkFiles);
  bool too_long = false;
  for (;;) {
    const Applet* applet = nullptr;
    std::size_t trial_size = 0;
    if (r->held) {
      applet = r->held_applet;
      trial_size = r->held_trial_size;
      r->held = false;
    } else {
      if (chunk->full()) return true;
      // A line that has arrived is answered without waiting for the next one to come.
      if (!chunk->files.empty() && !r->reader.LineWaiting()) return true;
      if (!r->reader.Next(&r->line, &too_long)) return false;
      ++r->number;
      const std::string& line = r->line;
      // Comments and empty lines are passed over, as the system's checkers pass them; of a line
      // too long to hold, only its first byte is known.
      if (too_long ? line.front() == '#' : IsIgnoredListLine(line)) continue;
      const bool well_formed = !too_long && ParseListLine(line, &r->entry) &&
                               LineAlgorithm(o, r->entry, &applet, &trial_size);
      if (!well_formed) {
        ++r->malformed;
        if (o.verbosity == Verbosity::kWarn) {
          std::string warning = std::string(kProgram) + ": " + r->shown + ": " +
                                std::to_string(r->number) + ": improperly formatted ";
          if (!too_long && !r->entry.unsupported.empty()) {
            warning += "checksum line: " + QuotedName(r->entry.unsupported) + " is not supported\n";
          } else {
            warning += "checksum line\n";
          }
          chunk->bytes += warning.size();
          chunk->warnings.push_back({chunk->files.size(), std::move(warning)});
        }
        continue;
      }
      r->formatted = true;
      if (!chunk->files.empty() && (applet != chunk->applet || trial_size != chunk->trial_size)) {
        r->held = true;
        r->held_applet = applet;
        r->held_trial_size = trial_size;
        return true;
      }
    }
    if (chunk->files.empty()) {
      chunk->applet = applet;
      chunk->trial_size = trial_size;
    }
    if (trial_size != 0 && (r->trial_sizes & (std::uint64_t{1} << (trial_size - 1))) == 0) {
      r->trial_sizes |= std::uint64_t{1} << (trial_size - 1);
      chunk->most = std::min(chunk->most, chunk->files.size() + kFirstTrialFiles);
    }
    ListLine& entry = r->entry;
    chunk->bytes += entry.name.size();
    chunk->files.push_back({std::move(entry.name), os::EntryKind::kUnknown});
    AppendDigestBytes(entry.hex, &chunk->digests);
  }
}

// What the check of one entry came to.
enum class Outcome : char {
  kMatch = 'O',
  kMismatch = 'F',
  kUnreadable = 'R',
  kIgnored = 'I',    // missing, with --ignore-missing
  kUnsettled = 'U',  // did not match the algorithm tried, before any has decided
};

void AppendReportName(std::string_view name, std::string* out) {
  bool escaped = false;
  std::string shown = EscapedName(name, &escaped);
  if (escaped) out->push_back('\\');
  *out += shown;
}

// An entry's text: its outcome byte, its report for standard output, a NUL, and its reason for
// standard error. Names never hold a NUL: such a line is malformed.
void EntryText(const CheckOptions& o, const std::string& name, Outcome outcome, int error,
               std::string* out) {
  out->clear();
  out->push_back(static_cast<char>(outcome));
  const bool report = o.verbosity != Verbosity::kStatus;
  switch (outcome) {
    case Outcome::kMatch:
      if (report && o.verbosity != Verbosity::kQuiet) {
        AppendReportName(name, out);
        *out += ": OK\n";
      }
      break;
    case Outcome::kMismatch:
      if (report) {
        AppendReportName(name, out);
        *out += ": FAILED\n";
      }
      break;
    case Outcome::kUnreadable:
      if (report) {
        AppendReportName(name, out);
        *out += ": FAILED open or read\n";
      }
      out->push_back('\0');
      *out += std::string(kProgram) + ": " + QuotedName(name) + ": ";
      // ESPIPE: a FIFO or a device whose algorithm only a second read could tell.
      *out += error == ESPIPE ? "not a regular file, so its algorithm cannot be tried: name it "
                                "with -a"
                              : ErrorText(error);
      *out += '\n';
      break;
    case Outcome::kIgnored:
    case Outcome::kUnsettled:
      break;
  }
}

// The entry's text for what the list engine made of its file, whose listed digest is `listed`:
// matched, `on_mismatch`, unread (or ignored, when missing under --ignore-missing).
void ResultText(const CheckOptions& o, const std::string& name, const FileResult& result,
                std::string_view listed, Outcome on_mismatch, std::string* out) {
  if (!result.read) {
    const bool ignored = o.ignore_missing && result.error == ENOENT;
    EntryText(o, name, ignored ? Outcome::kIgnored : Outcome::kUnreadable, result.error, out);
    return;
  }
  EntryText(o, name, result.digest == listed ? Outcome::kMatch : on_mismatch, 0, out);
}

// The outcome of a file that did not match the most used algorithm of its digest's size, tried
// in its turn under the others: read again, a regular file only (a FIFO or a device would not
// give its bytes twice). The first that matches decides, into `*decided`.
Outcome TrialOfOthers(const CheckOptions& o, const std::string& name, const Candidates& candidates,
                      std::string_view listed, const Applet** decided, int* error) {
  struct stat st;
  if ((*error = os::StatPath(name, true, &st)) == 0 && !S_ISREG(st.st_mode)) *error = ESPIPE;
  if (*error == 0) {
    *decided = MatchingCandidate(name, std::span(candidates.at.data() + 1, candidates.count - 1),
                                 listed, error);
    if (*decided != nullptr) return Outcome::kMatch;
    if (*error == 0) return Outcome::kMismatch;
  }
  return o.ignore_missing && *error == ENOENT ? Outcome::kIgnored : Outcome::kUnreadable;
}

// Checks the files of `chunk` and prints their reports in list order, with its warnings
// between them.
void CheckChunk(const CheckOptions& o, Chunk* chunk, ListChecking* checking) {
  std::size_t warned = 0;  // warnings printed
  auto warn_up_to = [chunk, &warned](std::size_t i) {
    for (; warned < chunk->warnings.size() && chunk->warnings[warned].before <= i; ++warned)
      os::PrintError(chunk->warnings[warned].text);
  };
  auto print = [&warn_up_to, checking](std::size_t i, const std::string& entry_text) {
    warn_up_to(i);
    const std::size_t nul = entry_text.find('\0');
    const std::string_view all(entry_text);
    if (nul != std::string::npos && nul + 1 < all.size()) os::PrintError(all.substr(nul + 1));
    const std::string_view report = all.substr(1, nul == std::string::npos ? all.npos : nul - 1);
    if (!report.empty()) os::Print(report);
    switch (static_cast<Outcome>(entry_text[0])) {
      case Outcome::kMatch:
        checking->matched = true;
        break;
      case Outcome::kMismatch:
        ++checking->mismatched;
        break;
      case Outcome::kUnreadable:
        ++checking->unreadable;
        break;
      case Outcome::kIgnored:
        break;
      case Outcome::kUnsettled:
        assert(false);  // settled before it is printed
        break;
    }
  };
  if (!chunk->files.empty()) {
    // Files are taken with their algorithm known, or the size of their trial, and a digest of
    // that size.
    assert((chunk->applet == nullptr) != (chunk->trial_size == 0));
    assert(chunk->digests.size() == chunk->files.size() * chunk->digest_size());
    const std::size_t size = chunk->digest_size();
    const std::string_view digests(chunk->digests);
    // Untagged lines of a shared size go under the algorithm that decided the size for the list;
    // before one has, under the most used of the size, and a file that does not match that is
    // tried under the others, in its turn, read again (TrialOfOthers).
    const Applet*& decided = chunk->applet != nullptr ? chunk->applet : checking->decided[size - 1];
    const bool trial = decided == nullptr;
    const Candidates candidates = CandidatesOfLength(2 * size);
    const Applet* applet = trial ? candidates.at[0] : decided;
    // A trial may hash under the library's algorithms besides the one the engine starts it
    // for: it starts now, with a descriptor for it (the engine does the same for its own), when
    // none was free at the start.
    if (trial && !HashLibraryStarted()) os::WithSpareDescriptor(InitHashLibrary);
    std::vector<ListedPath>& files = chunk->files;
    // Names read from a list come untyped: the engine types them from their folders' listings,
    // kept across the chunks of the list.
    const DigestOptions engine{
        .listings = &checking->listings, .read_ahead = !o.lean, .from_disk = &checking->from_disk};
    auto text = [&o, &files, digests, size, trial](std::size_t i, const FileResult& result,
                                                   std::string* entry_text) {
      ResultText(o, files[i].path, result, digests.substr(i * size, size),
                 trial ? Outcome::kUnsettled : Outcome::kMismatch, entry_text);
    };
    // Once an algorithm other than the one tried has decided, the entries after it wait here
    // until their files are hashed under it.
    std::vector<std::pair<std::size_t, std::string>> waiting;
    std::string settled;
    auto print_or_settle = [&](std::size_t i, const std::string& entry_text) {
      auto outcome = static_cast<Outcome>(entry_text[0]);
      if (!waiting.empty() ||
          (outcome == Outcome::kUnsettled && decided != nullptr && decided != applet)) {
        waiting.emplace_back(i, entry_text);
        return;
      }
      if (outcome == Outcome::kMatch && decided == nullptr) decided = applet;
      if (outcome != Outcome::kUnsettled) {
        print(i, entry_text);
        return;
      }
      int error = 0;
      outcome = Outcome::kMismatch;
      if (decided == nullptr) {
        outcome = TrialOfOthers(o, files[i].path, candidates, digests.substr(i * size, size),
                                &decided, &error);
      }
      EntryText(o, files[i].path, outcome, error, &settled);
      print(i, settled);
    };
    DigestFiles(*applet, files, text, print_or_settle, engine);
    if (!waiting.empty()) {
      // Entries wait only once another algorithm than the one tried has decided.
      assert(decided != nullptr && decided != applet);
      // The files that did not match the algorithm tried, under the one that decided.
      std::vector<ListedPath> again;
      std::vector<std::size_t> at;
      for (const auto& [i, entry_text] : waiting) {
        if (static_cast<Outcome>(entry_text[0]) != Outcome::kUnsettled) continue;
        at.push_back(i);
        again.push_back(files[i]);
      }
      std::vector<std::string> texts(again.size());
      DigestFiles(
          *decided, again,
          [&o, &again, &at, digests, size](std::size_t k, const FileResult& result,
                                           std::string* entry_text) {
            ResultText(o, again[k].path, result, digests.substr(at[k] * size, size),
                       Outcome::kMismatch, entry_text);
          },
          [&texts](std::size_t k, const std::string& entry_text) { texts[k] = entry_text; },
          engine);
      std::size_t k = 0;
      for (const auto& [i, entry_text] : waiting) {
        if (static_cast<Outcome>(entry_text[0]) != Outcome::kUnsettled) {
          print(i, entry_text);
        } else if (!texts[k].empty()) {
          print(i, texts[k++]);
        } else {
          ++k;  // lost for want of memory, and noted
        }
      }
      assert(k == texts.size());  // each file hashed again is printed in its place
    }
  }
  warn_up_to(chunk->files.size());
  assert(warned == chunk->warnings.size());  // each warning precedes a file or ends the chunk
}

// Reads the list at `path` ("-": standard input), checks each of its entries and prints the
// closing warnings, as the system's checkers do for each list. True when it passed.
bool CheckList(const CheckOptions& o, const std::string& path) {
  const bool from_input = path == "-";
  os::Fd opened;
  std::string shown = QuotedName(from_input ? "standard input" : path);
  if (!from_input) {
    int error = 0;
    opened = os::OpenForReading(path, &error);
    if (!opened.valid()) {
      PrintMessage(shown + ": " + ErrorText(error));
      return false;
    }
  }
  ListReading r(from_input ? STDIN_FILENO : opened.get(), std::move(shown));
  Chunk chunks[2];
  ListChecking checking;
  if (o.lean) {
    for (bool more = true; more;) {
      more = ReadChunk(o, &r, &chunks[0]);
      CheckChunk(o, &chunks[0], &checking);
    }
  } else {
    // The next chunk is read while the one before it is checked.
    MakeAhead([&o, &r, &chunks](int slot) { return ReadChunk(o, &r, &chunks[slot]); },
              [&o, &chunks, &checking](int slot) { CheckChunk(o, &chunks[slot], &checking); });
  }
  if (r.reader.error() != 0) {
    PrintMessage(r.shown + ": " + ErrorText(r.reader.error()));
    return false;
  }
  if (!r.formatted) {
    PrintMessage(r.shown + ": no properly formatted checksum lines found");
    return false;
  }
  if (o.verbosity != Verbosity::kStatus) {
    auto warn = [](std::uint64_t n, std::string_view one, std::string_view many) {
      if (n != 0)
        PrintMessage("WARNING: " + std::to_string(n) + " " + std::string(n == 1 ? one : many));
    };
    warn(r.malformed, "line is improperly formatted", "lines are improperly formatted");
    warn(checking.unreadable, "listed file could not be read", "listed files could not be read");
    warn(checking.mismatched, "computed checksum did NOT match",
         "computed checksums did NOT match");
    if (o.ignore_missing && !checking.matched) PrintMessage(r.shown + ": no file was verified");
  }
  return checking.matched && checking.mismatched == 0 && checking.unreadable == 0 &&
         (!o.strict || r.malformed == 0);
}

// Ends the run on output that could not be written, as the system's tools do; else `status`.
int WithOutputChecked(int status) {
  if (!os::OutputLost()) return status;
  const int error = os::OutputError();
  PrintMessage(error != 0 ? "write error: " + ErrorText(error) : "memory exhausted");
  return 1;
}

}  // namespace

int RunCheck(int argc, char** argv) {
  os::OpenClosedStandardDescriptors();
  os::ResetBrokenPipeSignal();
  // The next chunk of a list is read on another thread, which keeps what it allocates.
  os::ShareOneMemoryArena();
  ParsedCheckOptions parsed = ParseCheckOptions(std::vector<std::string>(argv + 1, argv + argc));
  switch (parsed.outcome) {
    case ParsedCheckOptions::Outcome::kParsed:
      break;
    case ParsedCheckOptions::Outcome::kHelp:
      os::Print(CheckHelp());
      return WithOutputChecked(0);
    case ParsedCheckOptions::Outcome::kVersion:
      os::Print(std::string(kProgram) + " (digestbox) " DIGESTBOX_VERSION "\n");
      return WithOutputChecked(0);
    case ParsedCheckOptions::Outcome::kError:
      PrintMessage(parsed.message);
      if (parsed.try_help) os::PrintError("Try 'digestbox-check --help' for more information.\n");
      return 2;
  }
  parsed.options.lean = os::AddressSpaceBelow(kLeanBelow);
  // The hash library opens a file once as it starts, and ends the process when it cannot: so it
  // starts before any list holds a descriptor, and a run near its descriptor limit keeps
  // standard error for what it has to say.
  os::WithFreeDescriptor(InitHashLibrary);
  int status = 0;
  try {
    for (const std::string& list : parsed.options.lists) {
      if (!CheckList(parsed.options, list)) status = 1;
    }
  } catch (const std::bad_alloc&) {
    PrintMessage("memory exhausted");
    return 1;
  }
  return WithOutputChecked(status);
}

}  // namespace digestbox
