#include "check/list_line.h"

#include <array>
#include <vector>

namespace digestbox {
namespace {

// Whether a byte may be in a tag: letters, digits and `-`, `/`, `_` (SHA2-512/256, BLAKE2b-256).
bool IsTagByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '/' || c == '_';
}

// The bytes a tag may start with, both cases: the first letters of the table's tags. Most lines
// start with a hex digit no tag starts with, and are passed at once.
constexpr std::array<bool, 256> kTagStart = [] {
  std::array<bool, 256> table{};
  for (const CheckedAlgorithm& row : kCheckedAlgorithms) {
    for (std::size_t i = 0; i < row.tags.size(); ++i) {
      if (i != 0 && row.tags[i - 1] != ' ') continue;
      const char c = row.tags[i];
      const char other = c >= 'a' && c <= 'z'   ? static_cast<char>(c - 'a' + 'A')
                         : c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                                : c;
      table[static_cast<unsigned char>(c)] = true;
      table[static_cast<unsigned char>(other)] = true;
    }
  }
  return table;
}();

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Each byte's lowercase hex digit, or 0 for a byte that is no hex digit. A table, not
// comparisons: digits and letters come in random order in a digest, and a branch on each costs
// more than the rest of the line.
constexpr std::array<char, 256> kLowerHex = [] {
  std::array<char, 256> table{};
  for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = c;
  for (char c = 'a'; c <= 'f'; ++c) {
    table[static_cast<unsigned char>(c)] = c;
    table[static_cast<unsigned char>(c - 'a' + 'A')] = c;
  }
  return table;
}();

// Whether some checked algorithm makes digests of `hex_length` hex digits.
bool IsDigestLength(std::size_t hex_length) {
  if (hex_length % 2 != 0) return false;
  for (const CheckedAlgorithm& row : kCheckedAlgorithms) {
    if (row.digest_size == 0 ? hex_length >= 2 && hex_length <= 2 * kMaxDigestSize
                             : row.digest_size * 2 == hex_length)
      return true;
  }
  return false;
}

// The digest text lowercased into `*hex`; false when a byte of it is not a hex digit.
bool LowerHex(std::string_view text, std::string* hex) {
  hex->resize(text.size());
  char all_hex = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    (*hex)[i] = kLowerHex[static_cast<unsigned char>(text[i])];
    all_hex &= static_cast<char>((*hex)[i] != 0);
  }
  return all_hex != 0;
}

// The name as the file system knows it, into `*name`: taken as it stands, or with \\, \n and \r
// undone on an escaped line. False for an empty name, a NUL (no path holds one), and on an
// escaped line a backslash before any other byte or at the end.
bool FileName(std::string_view text, bool escaped, std::string* name) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  if (!escaped) {
    name->assign(text);
    return true;
  }
  name->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *name += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        *name += '\\';
        break;
      case 'n':
        *name += '\n';
        break;
      case 'r':
        *name += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

// The word a line starts with when it is followed by an optional space and `(`, as a tag is;
// `*rest` is then what follows the `(`. Empty for a line that does not start so.
std::string_view LeadingWord(std::string_view line, std::string_view* rest) {
  std::size_t end = 0;
  while (end < line.size() && IsTagByte(line[end])) ++end;
  if (end == 0) return {};
  std::string_view after = line.substr(end);
  if (!after.empty() && after[0] == ' ') after.remove_prefix(1);
  if (after.empty() || after[0] != '(') return {};
  *rest = after.substr(1);
  return line.substr(0, end);
}

// `NAME) = HEX`: the name runs to the last `)`, as the system's checkers read it, so a name may
// hold `)`; blanks around `=` are optional.
bool ParseTagged(std::string_view rest, const Applet& applet, bool escaped, ListLine* out) {
  const std::size_t close = rest.rfind(')');
  if (close == std::string_view::npos) return false;
  std::size_t i = close + 1;
  while (i < rest.size() && IsBlank(rest[i])) ++i;
  if (i == rest.size() || rest[i] != '=') return false;
  ++i;
  while (i < rest.size() && IsBlank(rest[i])) ++i;
  const std::string_view hex_text = rest.substr(i);
  if (hex_text.size() != applet.digest_size * 2) return false;
  out->tagged = &applet;
  out->unsupported.clear();
  out->wrong_length = false;
  return LowerHex(hex_text, &out->hex) && FileName(rest.substr(0, close), escaped, &out->name);
}

// Whether `rest` (what follows a tag's `(`) ends as a tagged line does: `) = ` and hex digits.
bool HasTaggedEnd(std::string_view rest) {
  const std::size_t close = rest.rfind(')');
  if (close == std::string_view::npos) return false;
  std::size_t i = close + 1;
  while (i < rest.size() && IsBlank(rest[i])) ++i;
  if (i == rest.size() || rest[i] != '=') return false;
  for (++i; i < rest.size() && IsBlank(rest[i]);) ++i;
  if (i == rest.size()) return false;
  for (; i < rest.size(); ++i) {
    if (kLowerHex[static_cast<unsigned char>(rest[i])] == 0) return false;
  }
  return true;
}

// `HEX  NAME`, `HEX *NAME` or `HEX NAME`. The hex ends at the first blank. After it, a space or
// `*` is the text/binary marker, unless it is the last byte: then it is a one-byte name. So the
// one-space form holds only names that start with neither, and each line is read on its own.
bool ParseUntagged(std::string_view line, bool escaped, ListLine* out) {
  std::size_t end = 0;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  if (end == line.size() || !IsDigestLength(end)) return false;
  std::string_view name_text = line.substr(end + 1);
  if (name_text.size() > 1 && (name_text[0] == ' ' || name_text[0] == '*')) {
    name_text.remove_prefix(1);
  }
  out->tagged = nullptr;
  out->unsupported.clear();
  out->wrong_length = false;
  return LowerHex(line.substr(0, end), &out->hex) && FileName(name_text, escaped, &out->name);
}

}  // namespace

bool ParseListLine(std::string_view line, ListLine* out) {
  // A malformed line says what it says of itself only: nothing of the line before it.
  out->unsupported.clear();
  out->wrong_length = false;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  const bool escaped = !line.empty() && line.front() == '\\';
  if (escaped) line.remove_prefix(1);
  std::string_view rest;
  if (!line.empty() && kTagStart[static_cast<unsigned char>(line[0])]) {
    const std::string_view word = LeadingWord(line, &rest);
    if (const Applet* tagged = word.empty() ? nullptr : AppletOfTag(word)) {
      return ParseTagged(rest, *tagged, escaped, out);
    }
  }
  if (ParseUntagged(line, escaped, out)) return true;
  // A line in the tagged form whose tag is of no algorithm checked here: which one, for -w.
  const std::string_view word = LeadingWord(line, &rest);
  out->unsupported.clear();
  out->wrong_length = false;
  if (!word.empty() && AppletOfTag(word) == nullptr && HasTaggedEnd(rest)) {
    out->unsupported.assign(word);
    // TAG-BITS of an algorithm of many lengths, at one it does not have.
    const std::size_t dash = word.rfind('-');
    const Applet* base =
        dash == std::string_view::npos ? nullptr : AppletOfTag(word.substr(0, dash));
    out->wrong_length = base != nullptr && ManySizes(CheckedRow(base->algorithm));
  }
  return false;
}

std::optional<ListLine> ParseListLine(std::string_view line) {
  ListLine parsed;
  if (!ParseListLine(line, &parsed)) return std::nullopt;
  return parsed;
}

bool IsIgnoredListLine(std::string_view line) {
  return line.empty() || line == "\r" || line.front() == '#';
}

Candidates CandidatesOfLength(std::size_t hex_length) {
  Candidates found;
  if (hex_length % 2 != 0) return found;
  for (const CheckedAlgorithm& row : kCheckedAlgorithms) {
    if (row.digest_size != 0 && row.digest_size * 2 != hex_length) continue;
    if (const Applet* a = CheckedApplet(row.algorithm, hex_length / 2)) found.at[found.count++] = a;
  }
  return found;
}

std::string EscapedName(std::string_view name, bool* escaped) {
  *escaped = name.find('\n') != std::string_view::npos;
  if (!*escaped) return std::string(name);
  std::string out;
  out.reserve(name.size() + 8);
  for (char c : name) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace digestbox
