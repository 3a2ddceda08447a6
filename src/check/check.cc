#include "check/check.h"

#include <getopt.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "check/list_line.h"
#include "check/list_reader.h"
#include "digest/ahead.h"
#include "digest/file_hash.h"
#include "files/file_list.h"
#include "files/utf8.h"
#include "hash/applets.h"
#include "hash/hasher.h"
#include "os/io.h"
#include "os/process.h"

namespace digestbox {
namespace {

constexpr std::string_view kProgram = "digestbox-check";

// What is printed besides the failures. The three options set it, the last one winning, as
// with the system's checkers.
enum class Verbosity {
  kNormal,  // an OK line for each match
  kQuiet,   // --quiet: no OK lines
  kStatus,  // --status: nothing on standard output and no closing warnings
  kWarn,    // -w: OK lines, and a warning for each malformed line
};

struct Options {
  const Applet* applet = nullptr;  // -a; null: each list's lines decide
  Verbosity verbosity = Verbosity::kNormal;
  bool strict = false;
  bool ignore_missing = false;
  std::vector<std::string> lists;  // none: standard input
};

// How the program ends before any list is read, when it does.
struct ParsedOptions {
  Options options;
  bool done = false;  // --help, --version or a usage error has been answered
  int status = 0;     // when done
};

bool PlainInMessages(unsigned char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '%':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case '@':
    case ']':
    case '_':
    case '{':
    case '}':
      return true;
    case '#':
    case '~':
      return !first;
    default:
      return false;
  }
}

// A name as the system's tools put it in a message on standard error: as it is when it holds
// only bytes a shell leaves alone (printable UTF-8 included), else quoted for a shell, each
// control byte and each byte of invalid UTF-8 as $'\n' or $'\377'.
std::string QuotedName(std::string_view name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  bool plain = !name.empty(), controls = false, apostrophe = false, double_special = false;
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Char c = DecodeUtf8(p + i, name.size() - i);
    if (!c.valid || c.code < 0x20 || (c.code >= 0x7f && c.code < 0xa0)) controls = true;
    if (c.code < 0x80 && !PlainInMessages(p[i], i == 0)) plain = false;
    if (c.code >= 0x80 && (!c.valid || c.code < 0xa0)) plain = false;
    if (p[i] == '\'') apostrophe = true;
    if (p[i] == '"' || p[i] == '$' || p[i] == '`' || p[i] == '\\' || p[i] == '!')
      double_special = true;
    i += c.width;
  }
  if (plain) return std::string(name);
  if (!controls && apostrophe && !double_special) {
    std::string quoted(1, '"');  // not "\"" + ...: g++ 12 takes that for an overlapping copy
    quoted += name;
    quoted += '"';
    return quoted;
  }
  std::string out = "'";
  bool in_dollar = false;  // inside $'...'
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Char c = DecodeUtf8(p + i, name.size() - i);
    const bool control = !c.valid || c.code < 0x20 || (c.code >= 0x7f && c.code < 0xa0);
    if (control != in_dollar) {
      out += control ? "'$'" : "''";
      in_dollar = control;
    }
    if (!control) {
      if (p[i] == '\'') {
        out += "'\\''";
      } else {
        out.append(name.data() + i, c.width);
      }
    } else {
      for (std::size_t k = 0; k < c.width; ++k) {
        static constexpr std::string_view kNamed = "\a\b\f\n\r\t\v";
        static constexpr std::string_view kLetters = "abfnrtv";
        const unsigned char b = p[i + k];
        if (const std::size_t at = kNamed.find(static_cast<char>(b)); at != kNamed.npos) {
          out += '\\';
          out += kLetters[at];
        } else {
          out += '\\';
          out += static_cast<char>('0' + (b >> 6));
          out += static_cast<char>('0' + ((b >> 3) & 7));
          out += static_cast<char>('0' + (b & 7));
        }
      }
    }
    i += c.width;
  }
  out += '\'';
  return out;
}

void PrintMessage(std::string_view text) {
  os::PrintError(std::string(kProgram) + ": " + std::string(text) + "\n");
}

std::string ErrorText(int error) { return std::generic_category().message(error); }

void PrintHelp() {
  os::Print(
      "Usage: digestbox-check [OPTION]... [LIST]...\n"
      "Check the files that each digest LIST names against the digests it gives.\n"
      "With no LIST, or when LIST is -, read standard input.\n"
      "\n"
      "  -a, --algorithm=NAME  the applet whose digests the lists hold: md5sum, sha1sum,\n"
      "                        sha256sum, sha384sum, sha512sum, sha3sum224, sha3sum256,\n"
      "                        sha3sum384 or sha3sum512\n"
      "      --ignore-missing  no failure and no line for a listed file that does not exist\n"
      "      --quiet           no line for a file that matched\n"
      "      --status          print nothing: the exit status alone tells\n"
      "      --strict          a malformed line makes the check fail\n"
      "  -w, --warn            a warning for each malformed line\n"
      "      --help            print this help and end\n"
      "      --version         print the version and end\n"
      "\n"
      "Lines: 'HEX  NAME', 'HEX *NAME', the same after a backslash with \\\\, \\n and \\r in\n"
      "NAME, 'TAG (NAME) = HEX' and 'TAG(NAME)= HEX'. Without -a, the first well-formed\n"
      "line's tag, or its digest's length where only one algorithm has it, chooses the\n"
      "algorithm. A NAME is a plain path, never a pattern.\n"
      "\n"
      "Exit status: 0 when every listed file matched; 1 when one did not, could not be read,\n"
      "or a list could not be read or held no well-formed line; 2 for a usage error or an\n"
      "algorithm that cannot be told.\n");
}

ParsedOptions ParseOptions(int argc, char** argv) {
  enum : int { kIgnoreMissing = 256, kQuiet, kStatus, kStrict, kHelp, kVersion };
  static const struct option kLong[] = {
      {"algorithm", required_argument, nullptr, 'a'},
      {"ignore-missing", no_argument, nullptr, kIgnoreMissing},
      {"quiet", no_argument, nullptr, kQuiet},
      {"status", no_argument, nullptr, kStatus},
      {"strict", no_argument, nullptr, kStrict},
      {"warn", no_argument, nullptr, 'w'},
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  ParsedOptions parsed;
  Options& o = parsed.options;
  auto usage_error = [&parsed](const std::string& message) {
    PrintMessage(message);
    os::PrintError("Try 'digestbox-check --help' for more information.\n");
    parsed.done = true;
    parsed.status = 2;
    return parsed;
  };
  opterr = 0;  // the messages below name the program, not argv[0]
  optind = 1;
  for (;;) {
    const int option = getopt_long(argc, argv, ":a:w", kLong, nullptr);
    if (option == -1) break;
    const std::string word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    switch (option) {
      case 'a':
        o.applet = FindApplet(optarg);
        if (o.applet == nullptr) {
          std::string names;
          for (const Applet& a : kApplets)
            names += (names.empty() ? "" : ", ") + std::string(a.name);
          PrintMessage("unknown algorithm " + QuotedName(optarg) + ": name one of " + names);
          parsed.done = true;
          parsed.status = 2;
          return parsed;
        }
        break;
      case 'w':
        o.verbosity = Verbosity::kWarn;
        break;
      case kQuiet:
        o.verbosity = Verbosity::kQuiet;
        break;
      case kStatus:
        o.verbosity = Verbosity::kStatus;
        break;
      case kStrict:
        o.strict = true;
        break;
      case kIgnoreMissing:
        o.ignore_missing = true;
        break;
      case kHelp:
        PrintHelp();
        parsed.done = true;
        return parsed;
      case kVersion:
        os::Print(std::string(kProgram) + " (digestbox) " DIGESTBOX_VERSION "\n");
        parsed.done = true;
        return parsed;
      case ':':
        if (optopt > 0 && optopt < 128 && word.rfind("--", 0) != 0)
          return usage_error(std::string("option requires an argument -- '") +
                             static_cast<char>(optopt) + "'");
        return usage_error("option '" + word + "' requires an argument");
      default:
        if (optopt > 0 && optopt < 128 && word.rfind("--", 0) != 0)
          return usage_error(std::string("invalid option -- '") + static_cast<char>(optopt) + "'");
        return usage_error("unrecognized or ambiguous option '" + word + "'");
    }
  }
  for (int i = optind; i < argc; ++i) o.lists.emplace_back(argv[i]);
  if (o.lists.empty()) o.lists.emplace_back("-");
  return parsed;
}

// A warning about a malformed line, printed before the report of its chunk's file `before`
// (after the last file when `before` is the number of files).
struct Warning {
  std::size_t before;
  std::string text;
};

// The entries of a list read and not yet checked, and the warnings between them. A list is
// read and checked a chunk at a time, so that its length costs no memory: 4096 entries keep
// every worker busy, and a chunk of long names, or of warnings, ends at about 1 MiB of them.
struct Chunk {
  const Applet* applet = nullptr;  // the algorithm of the files held; null when none is known
  std::vector<ListedPath> files;
  std::string digests;            // the listed digest of each file, as bytes, one after another
  std::vector<Warning> warnings;  // in list order
  std::string refusal;            // a message that ends the list: its algorithm cannot be told
  std::size_t bytes = 0;          // of the names and warnings held

  bool full() const { return files.size() >= 4096 || bytes >= (1u << 20); }

  void Clear() {
    applet = nullptr;
    files.clear();
    digests.clear();
    warnings.clear();
    refusal.clear();
    bytes = 0;
  }
};

// A list being read, a chunk at a time: what the reading has come to so far. While one chunk
// is checked the next may be read on another thread, so this belongs to the reading alone.
struct ListReading {
  ListReading(int fd, const Applet* a, std::string name)
      : reader(fd, kMaxListLine), applet(a), shown(std::move(name)) {}

  ListReader reader;
  const Applet* applet;      // -a, or the one the first well-formed line chose; null till then
  const std::string shown;   // the list's name in messages
  std::uint64_t number = 0;  // of the last line read
  std::uint64_t malformed = 0;
  bool formatted = false;  // a line was well formed
  bool refused = false;    // the algorithm could not be told: the list ended there
  std::string line;
  ListLine entry;  // the last line taken apart
};

// A list being checked, a chunk at a time: what its files came to so far. The checking's
// alone, as ListReading is the reading's. The checking is also what opens files and folders:
// the reading holds no descriptor but the list's, so that the list engine, when it tries an open
// again with no other worker holding one, is alone indeed.
struct ListChecking {
  std::uint64_t unreadable = 0;
  std::uint64_t mismatched = 0;
  bool matched = false;   // a file matched its digest
  bool prepared = false;  // the algorithm's start-up is done
  KeptListings listings;  // of the folders of the names typed so far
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

// Reads the next lines of the list into `chunk`, up to a full chunk, the list's end, or a
// refusal; says whether more of the list may follow. Prints nothing: what it has to say goes
// into the chunk.
bool ReadChunk(const Options& o, ListReading* r, Chunk* chunk) {
  chunk->Clear();
  bool more = true;
  bool too_long = false;
  while (!chunk->full()) {
    if (!r->reader.Next(&r->line, &too_long)) {
      more = false;
      break;
    }
    ++r->number;
    const std::string& line = r->line;
    // Comments and empty lines are passed over, as the system's checkers pass them; of a line
    // too long to hold, only its first byte is known.
    if (too_long ? line.front() == '#' : IsIgnoredListLine(line)) continue;
    ListLine& entry = r->entry;
    const bool parsed = !too_long && ParseListLine(line, &entry);
    // Without -a, the first well-formed line chooses: by its tag, or by its digest's length
    // where only one algorithm has it. A later line of another algorithm is malformed.
    if (parsed && r->applet == nullptr) {
      r->applet = entry.tagged != nullptr ? entry.tagged : AppletByLength(entry.hex.size());
      if (r->applet == nullptr) {
        chunk->refusal = r->shown + ": " + std::to_string(r->number) + ": a digest of " +
                         std::to_string(entry.hex.size()) + " hex digits may be of " +
                         AppletsOfLength(entry.hex.size()) + ": choose one with -a";
        r->refused = true;
        more = false;
        break;
      }
    }
    const bool well_formed = parsed && (entry.tagged == nullptr || entry.tagged == r->applet) &&
                             entry.hex.size() == 2 * r->applet->digest_size &&
                             entry.name.find('\0') == std::string::npos;
    if (!well_formed) {
      ++r->malformed;
      if (o.verbosity == Verbosity::kWarn) {
        // Without the algorithm's name, which the lines before the first well-formed one
        // cannot know.
        std::string warning = std::string(kProgram) + ": " + r->shown + ": " +
                              std::to_string(r->number) + ": improperly formatted checksum line\n";
        chunk->bytes += warning.size();
        chunk->warnings.push_back({chunk->files.size(), std::move(warning)});
      }
      continue;
    }
    r->formatted = true;
    chunk->bytes += entry.name.size();
    chunk->files.push_back({std::move(entry.name), os::EntryKind::kUnknown});
    AppendDigestBytes(entry.hex, &chunk->digests);
  }
  chunk->applet = r->applet;
  return more;
}

// The first byte of an entry's text: what the check found.
constexpr char kMatch = 'O', kMismatch = 'F', kUnreadable = 'R', kIgnored = 'I';

void AppendReportName(std::string_view name, std::string* out) {
  bool escaped = false;
  std::string shown = EscapedName(name, &escaped);
  if (escaped) out->push_back('\\');
  *out += shown;
}

// Checks the files of `chunk` and prints their reports in list order, with its warnings
// between them and its refusal last.
void CheckChunk(const Options& o, Chunk* chunk, ListChecking* checking) {
  std::size_t warned = 0;  // warnings printed
  auto warn_up_to = [chunk, &warned](std::size_t i) {
    for (; warned < chunk->warnings.size() && chunk->warnings[warned].before <= i; ++warned)
      os::PrintError(chunk->warnings[warned].text);
  };
  if (!chunk->files.empty()) {
    // A file is taken only once the algorithm is known, with its digest of that length.
    assert(chunk->applet != nullptr);
    assert(chunk->digests.size() == chunk->files.size() * chunk->applet->digest_size);
    const Applet& applet = *chunk->applet;
    if (!checking->prepared) {
      os::WithSpareDescriptor([&applet] { PrepareAlgorithm(applet); });
      checking->prepared = true;
    }
    // Names read from a list come untyped; their folders' listings type most of them far more
    // cheaply than the stat that would otherwise decide whether each may be read ahead.
    if (chunk->files.size() >= kListInParallel)
      TypeFromListings(&chunk->files, &checking->listings);
    const bool report = o.verbosity != Verbosity::kStatus;
    // An entry's text: its outcome byte, its report for standard output, a NUL, and its reason
    // for standard error. Names never hold a NUL: such a line is malformed.
    auto text = [&o, chunk, &applet, report](std::size_t i, const FileResult& result,
                                             std::string* out) {
      out->clear();
      const std::string& name = chunk->files[i].path;
      if (!result.read) {
        if (o.ignore_missing && result.error == ENOENT) {
          out->push_back(kIgnored);
          return;
        }
        out->push_back(kUnreadable);
        if (report) {
          AppendReportName(name, out);
          *out += ": FAILED open or read\n";
        }
        out->push_back('\0');
        *out +=
            std::string(kProgram) + ": " + QuotedName(name) + ": " + ErrorText(result.error) + "\n";
        return;
      }
      const std::size_t size = applet.digest_size;
      const bool match = result.digest == std::string_view(chunk->digests).substr(i * size, size);
      out->push_back(match ? kMatch : kMismatch);
      if (report && !(match && o.verbosity == Verbosity::kQuiet)) {
        AppendReportName(name, out);
        *out += match ? ": OK\n" : ": FAILED\n";
      }
    };
    auto print = [checking, &warn_up_to](std::size_t i, const std::string& out) {
      warn_up_to(i);
      const std::size_t nul = out.find('\0');
      const std::string_view all(out);
      if (nul != std::string::npos && nul + 1 < out.size()) os::PrintError(all.substr(nul + 1));
      const std::string_view report = all.substr(1, nul == std::string::npos ? all.npos : nul - 1);
      if (!report.empty()) os::Print(report);
      switch (out[0]) {
        case kMatch:
          checking->matched = true;
          break;
        case kMismatch:
          ++checking->mismatched;
          break;
        case kUnreadable:
          ++checking->unreadable;
          break;
        default:
          break;
      }
    };
    DigestFiles(applet, chunk->files, text, print);
  }
  warn_up_to(chunk->files.size());
  assert(warned == chunk->warnings.size());  // each warning precedes a file or ends the chunk
  // A refusal ends the list at its first well-formed line: no file of its chunk was taken.
  assert(chunk->refusal.empty() || chunk->files.empty());
  if (!chunk->refusal.empty()) PrintMessage(chunk->refusal);
}

enum class ListEnd { kPassed, kFailed, kRefused };

// Reads the list at `path` ("-": standard input), checks each of its entries and prints the
// closing warnings, as the system's checkers do for each list.
ListEnd CheckList(const Options& o, const std::string& path) {
  const bool from_input = path == "-";
  os::Fd opened;
  std::string shown = QuotedName(from_input ? "standard input" : path);
  if (!from_input) {
    int error = 0;
    opened = os::OpenForReading(path, &error);
    if (!opened.valid()) {
      PrintMessage(shown + ": " + ErrorText(error));
      return ListEnd::kFailed;
    }
  }
  ListReading r(from_input ? STDIN_FILENO : opened.get(), o.applet, std::move(shown));
  Chunk chunks[2];
  ListChecking checking;
  // The next chunk is read while the one before it is checked.
  MakeAhead([&o, &r, &chunks](int slot) { return ReadChunk(o, &r, &chunks[slot]); },
            [&o, &chunks, &checking](int slot) { CheckChunk(o, &chunks[slot], &checking); });
  if (r.refused) return ListEnd::kRefused;
  if (r.reader.error() != 0) {
    PrintMessage(r.shown + ": " + ErrorText(r.reader.error()));
    return ListEnd::kFailed;
  }
  if (!r.formatted) {
    PrintMessage(r.shown + ": no properly formatted checksum lines found");
    return ListEnd::kFailed;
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
  const bool passed = checking.matched && checking.mismatched == 0 && checking.unreadable == 0 &&
                      (!o.strict || r.malformed == 0);
  return passed ? ListEnd::kPassed : ListEnd::kFailed;
}

}  // namespace

int RunCheck(int argc, char** argv) {
  os::OpenClosedStandardDescriptors();
  os::ResetBrokenPipeSignal();
  // The next chunk of a list is read on another thread, which keeps what it allocates.
  os::ShareOneMemoryArena();
  const ParsedOptions parsed = ParseOptions(argc, argv);
  if (parsed.done) return parsed.status;
  int status = 0;
  try {
    for (const std::string& list : parsed.options.lists) {
      const ListEnd end = CheckList(parsed.options, list);
      if (end == ListEnd::kRefused) status = 2;
      if (end == ListEnd::kFailed && status == 0) status = 1;
    }
  } catch (const std::bad_alloc&) {
    return 1;  // what was printed is right, but something is missing
  }
  return os::OutputLost() && status == 0 ? 1 : status;
}

}  // namespace digestbox
