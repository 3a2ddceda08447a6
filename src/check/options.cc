/*
 * Turns the words of the command line into a ParsedCheckOptions and builds the help text.
 * ParseCheckOptions lets getopt_long walk a private argv, stores each option as it comes, and
 * stops at the first error, --help or --version; the operands left over become the lists. The long
 * options stand in one table, which LongOptionComplaint searches again to word a refusal. The help
 * and the unknown-algorithm message both take their names from kCheckedAlgorithms, so they follow
 * that table. Parsing works through getopt's global variables, so two threads must not parse at
 * once.
 */
#include "check/options.h"

#include <getopt.h>

#include <algorithm>
#include <string_view>

#include "check/quote.h"
#include "install/author_config.h"

namespace digestbox {
namespace {

// Words set in lines after `indent`, each line no wider than `width` where a word allows.
class Wrapped {
 public:
  // `width` counts the indent too. A line holding no more than the indent counts as empty, which
  // is how Add knows a line's first word.
  Wrapped(std::string_view indent, std::size_t width) : indent_(indent), width_(width) {
    line_ = indent_;
  }
  void Add(std::string_view word) {
    // An empty line is never broken, so a word too wide for any line stands alone and overruns.
    // The 1 is the blank before the word: at width 78, a line of 70 takes a word of 7 (78) but not
    // one of 8 (79).
    if (line_.size() > indent_.size() && line_.size() + 1 + word.size() > width_) {
      out_ += line_ + "\n";
      line_ = indent_;
    }
    if (line_.size() > indent_.size()) line_ += ' ';
    line_ += word;
  }
  // The line under way is added to a copy, so the object is unchanged and more words may follow.
  // The text always ends in a line feed.
  std::string Text() const { return out_ + line_ + "\n"; }

 private:
  const std::string indent_;
  const std::size_t width_;
  std::string out_, line_;
};

// The names -a takes, for the help and the message on an unknown one: each algorithm's first
// alias (an applet's name where it has one) and its first tag.
std::string AlgorithmNames(std::string_view indent, std::size_t width) {
  Wrapped text(indent, width);
  for (const CheckedAlgorithm& row : kCheckedAlgorithms) {
    // With a single word find gives npos and substr takes it whole; an empty list of aliases gives
    // an empty alias, and the tag then stands alone.
    const std::string_view alias = row.aliases.substr(0, row.aliases.find(' '));
    const std::string_view tag = row.tags.substr(0, row.tags.find(' '));
    std::string item =
        alias.empty() ? std::string(tag) : std::string(alias) + " (" + std::string(tag) + ")";
    // The row is a reference into the table, so its address tells the last one. The comma joins
    // the item before Add measures it, so it counts towards the width and cannot start a line.
    item += &row == &kCheckedAlgorithms.back() ? "" : ",";
    text.Add(item);
  }
  return text.Text();
}

// The list names of every algorithm, as the table gives them (an ending as *.END).
std::string ListNames(std::string_view indent, std::size_t width) {
  Wrapped text(indent, width);
  for (const CheckedAlgorithm& row : kCheckedAlgorithms) {
    for (std::string_view words = row.lists; !words.empty();) {
      // The last word has no blank after it: min turns npos into the length left.
      const std::size_t end = std::min(words.find(' '), words.size());
      const std::string_view word = words.substr(0, end);
      // Drops the word and its blank, but never more than is left, which remove_prefix does not
      // allow. "a b" loses 2 and leaves "b"; then min(2, 1) empties it and ends the loop.
      words.remove_prefix(std::min(end + 1, words.size()));
      // front() needs a word that is not empty, so the table must part its words by exactly one
      // blank, with none in front.
      std::string item(word.front() == '.' ? "*" : "");  // an ending as *.END
      item += word;
      text.Add(item);
    }
  }
  return text.Text();
}

}  // namespace

// The names are wrapped at run time between the literals. Each wrapped block ends in its own line
// feed, so the literal after it starts a new line; the indent of 24 blanks puts the algorithm
// names under the option descriptions.
std::string CheckHelp() {
  return (
      "Usage: digestbox-check [OPTION]... [LIST]...\n"
      "Check the files that each digest LIST names against the digests it gives.\n"
      "With no LIST, or when LIST is -, read standard input.\n"
      "\n"
      "  -a, --algorithm=NAME  the algorithm of the lines that name none; NAME in any case,\n"
      "                        as an applet, a tag or a program names it:\n" +
      AlgorithmNames("                        ", 78) +
      "  -c, --check           taken and ignored, as checking is all this program does\n"
      "      --ignore-missing  no failure and no line for a listed file that does not exist\n"
      "      --progress        when standard error is a terminal, a line on it from the first\n"
      "                        second on: files and bytes done of those known so far (+: more\n"
      "                        may follow), the rate and the time left\n"
      "      --quiet           no line for a file that matched\n"
      "      --status          print nothing: the exit status alone tells\n"
      "      --strict          a malformed line makes the check fail\n"
      "  -w, --warn            a warning for each malformed line\n"
      "      --help            print this help and end\n"
      "      --version         print the version and end\n"
      "\n"
      "Lines: 'HEX  NAME', 'HEX *NAME', the same after a backslash with \\\\, \\n and \\r in\n"
      "NAME, 'TAG (NAME) = HEX' and 'TAG(NAME)= HEX'; SFV's 'NAME CRC32'; hashdeep's\n"
      "manifests, each line OK when its size and every digest match. Each line's\n"
      "algorithm is its tag's;\n"
      "else -a's; else the one the list's file name names, when it makes digests of the\n"
      "line's length:\n" +
      ListNames("  ", 78) +
      "else any of its length (64 hex digits: SHA-256, SHA3-256, ...), by trial: the\n"
      "file is read under the one most matched so far in the list, and one that does\n"
      "not match it once more, under the others. A FIFO, a pipe or a device is read\n"
      "once, under all of them. A file that matches none is FAILED. A length only\n"
      "BLAKE2b makes (b2sum -l) needs a tag, a name or -a blake2b. Checksums made\n"
      "without defence against a forged file (CRC-32, XXH32, XXH64, XXH3, XXH128) are\n"
      "tried only at lengths no cryptographic digest of one length has (8 and 16 hex\n"
      "digits, where BLAKE2b needs its name; two blanks after the digest): an\n"
      "untagged XXH128 list needs its name or -a xxh128; so does GOST94, too slow to try.\n"
      "A NAME is a plain path, never a pattern.\n"
      "\n" +
      "Exit status: 0 when every listed file matched; 1 when one did not, could not be read,\n"
      "or a list could not be read or held no well-formed line, or output could not be\n"
      "written; 2 for a usage error.\n"
      "\n" +
      (kReportTo.empty()
           ? std::string("This build names no address for faults: report one to whoever "
                         "distributed it,\n")
           : "Report a fault to " + std::string(kReportTo) + ",\n") +
      "with the version (--version) and the exact command line.\n");
}

namespace {

// Long options without a letter start at 256, above every character, so that none can be taken for
// 'a', 'c', 'w', ':' or '?' in the parser's switch.
enum : int { kIgnoreMissing = 256, kProgress, kQuiet, kStatus, kStrict, kHelp, kVersion };
// The null flag pointers make getopt_long return the last field. The row of nulls ends the table
// both for getopt_long and for the loop in LongOptionComplaint.
const struct option kLong[] = {
    {"algorithm", required_argument, nullptr, 'a'},
    {"check", no_argument, nullptr, 'c'},
    {"ignore-missing", no_argument, nullptr, kIgnoreMissing},
    {"progress", no_argument, nullptr, kProgress},
    {"quiet", no_argument, nullptr, kQuiet},
    {"status", no_argument, nullptr, kStatus},
    {"strict", no_argument, nullptr, kStrict},
    {"warn", no_argument, nullptr, 'w'},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The complaint about the long option `word` ("--NAME" or "--NAME=VALUE") that getopt_long
// refused: no option starts so, several do (named, as glibc names them), or one that takes no
// value was given one.
std::string LongOptionComplaint(const std::string& word) {
  // "--quiet=x" has its '=' at 7, so 5 characters are taken: "quiet". Without '=', npos - 2 is
  // still far beyond the end and the rest of the word is taken.
  const std::string_view given = std::string_view(word).substr(2, word.find('=') - 2);
  std::vector<std::string_view> names;
  for (const struct option* o = kLong; o->name != nullptr; ++o) {
    if (std::string_view(o->name).substr(0, given.size()) == given) names.emplace_back(o->name);
  }
  // getopt_long accepts an unambiguous start of a name, so one that fits a single option was
  // refused for its value: "--qu=1" is answered with the full name, '--quiet'.
  if (names.size() == 1)
    return "option '--" + std::string(names[0]) + "' doesn't allow an argument";
  if (names.empty()) return "unrecognized option '" + word + "'";
  // "--st" fits two names and is answered with '--status' and '--strict', in the order of the
  // table.
  std::string out = "option '--" + std::string(given) + "' is ambiguous; possibilities:";
  for (std::string_view name : names) out += " '--" + std::string(name) + "'";
  return out;
}

}  // namespace

ParsedCheckOptions ParseCheckOptions(const std::vector<std::string>& words) {
  ParsedCheckOptions parsed;
  CheckOptions& o = parsed.options;
  // getopt_long wants pointers to writable characters and reorders them, while `words` is const.
  // The copies must not change or move while argv and optarg point into them.
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  static char program[] = "digestbox-check";
  argv.push_back(program);
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The closing null pointer is not counted.
  const int argc = static_cast<int>(argv.size()) - 1;
  // For complaints that end with the hint at --help. It fills the captured result and returns a
  // copy of it.
  auto usage_error = [&parsed](std::string message) {
    parsed.request = ParsedCheckOptions::Request::kError;
    parsed.message = std::move(message);
    parsed.try_help = true;
    return parsed;
  };
  opterr = 0;  // the messages below name the program, not argv[0]
  optind = 0;  // 0, not 1: getopt_long starts afresh on another vector
  for (;;) {
    // The leading ':' has a missing argument reported as ':' and not as '?', so that the two
    // complaints can differ.
    const int option = getopt_long(argc, argv.data(), ":a:cw", kLong, nullptr);
    if (option == -1) break;
    const std::string word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    switch (option) {
      case 'a':
        o.algorithm = CheckedAlgorithmNamed(optarg);
        // Clears the size an earlier -a may have set, as the last -a wins.
        o.algorithm_size = 0;
        if (o.algorithm == nullptr) {
          // A tag that says its size too, as BLAKE2b-256 does.
          if (const Applet* tagged = AppletOfTag(optarg)) {
            o.algorithm = &CheckedRow(tagged->algorithm);
            o.algorithm_size = tagged->digest_size;
          }
        }
        if (o.algorithm == nullptr) {
          std::string names = AlgorithmNames("  ", 78);
          names.pop_back();  // the message has no line feed of its own
          // Set here and not through usage_error, so try_help stays false: the message already
          // lists the names to choose from.
          parsed.request = ParsedCheckOptions::Request::kError;
          parsed.message = "unknown algorithm " + QuotedName(optarg) + ": name one of\n" + names;
          return parsed;
        }
        break;
      case 'c':  // the system checkers' way to ask for a check, which is all this one does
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
      case kProgress:
        o.progress = true;
        break;
      case kHelp:
        // Returns at once, so words after --help go unread: a bad option is reported only when it
        // stands before it.
        parsed.request = ParsedCheckOptions::Request::kHelp;
        return parsed;
      case kVersion:
        parsed.request = ParsedCheckOptions::Request::kVersion;
        return parsed;
      case ':':
        // For a long option optopt holds the value from its row, which is 'a' for --algorithm, so
        // the letter alone does not tell the forms apart. rfind at position 0 tests whether the
        // word starts with "--".
        if (optopt > 0 && optopt < 128 && word.rfind("--", 0) != 0)
          return usage_error(std::string("option requires an argument -- '") +
                             static_cast<char>(optopt) + "'");
        return usage_error("option '" + word + "' requires an argument");
      default:
        // The same test is needed here: "--warn=1" leaves 'w' in optopt, yet must be answered as a
        // long option.
        if (optopt > 0 && optopt < 128 && word.rfind("--", 0) != 0)
          return usage_error(std::string("invalid option -- '") + static_cast<char>(optopt) + "'");
        return usage_error(LongOptionComplaint(word));
    }
  }
  // getopt_long has moved the operands behind the options, so the lists are all that remains from
  // optind on. They are copied, as argv's strings end with this call.
  for (int i = optind; i < argc; ++i) o.lists.emplace_back(argv[i]);
  if (o.lists.empty()) o.lists.emplace_back("-");
  return parsed;
}

}  // namespace digestbox
