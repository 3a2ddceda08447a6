#include "check/list_line.h"

#include <algorithm>
#include <array>
#include <vector>

namespace digestbox {
namespace {

// Whether a byte may be in a tag: letters, digits and `-`, `/`, `_` (SHA2-512/256, BLAKE2b-256).
bool IsTagByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '/' || c == '_';
}

// The bytes a tag may start with, both cases: the first letters of the table's tags. A line
// that starts with no such byte (most do: the digits, and the hex letters but b and c) is passed
// at once.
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

// The word a line starts with when it is followed by spaces or none and `(`, as a tag is (some
// makers pad their tags to one width: `MD5   (NAME) = HEX`); `*rest` is then what follows the
// `(`. Empty for a line that does not start so.
std::string_view LeadingWord(std::string_view line, std::string_view* rest) {
  std::size_t end = 0;
  while (end < line.size() && IsTagByte(line[end])) ++end;
  if (end == 0) return {};
  std::string_view after = line.substr(end);
  while (!after.empty() && after[0] == ' ') after.remove_prefix(1);
  if (after.empty() || after[0] != '(') return {};
  *rest = after.substr(1);
  return line.substr(0, end);
}

// `NAME) = HEX`: the name runs to the last `)`, as the system's checkers read it, so a name may
// hold `)`; blanks around `=` are optional.
// An extendable output's tag names no length: the digest's gives it.
bool ParseTagged(std::string_view rest, const Applet* applet, bool escaped, ListLine* out) {
  const std::size_t close = rest.rfind(')');
  if (close == std::string_view::npos) return false;
  std::size_t i = close + 1;
  while (i < rest.size() && IsBlank(rest[i])) ++i;
  if (i == rest.size() || rest[i] != '=') return false;
  ++i;
  while (i < rest.size() && IsBlank(rest[i])) ++i;
  const std::string_view hex_text = rest.substr(i);
  if (CheckedRow(applet->algorithm).extendable) {
    applet =
        hex_text.size() % 2 == 0 ? CheckedApplet(applet->algorithm, hex_text.size() / 2) : nullptr;
    if (applet == nullptr) return false;
  }
  if (hex_text.size() != applet->digest_size * 2) return false;
  out->tagged = applet;
  out->one_space = false;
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
  out->one_space = !(name_text.size() > 1 && (name_text[0] == ' ' || name_text[0] == '*'));
  if (!out->one_space) name_text.remove_prefix(1);
  out->tagged = nullptr;
  out->unsupported.clear();
  out->wrong_length = false;
  return LowerHex(line.substr(0, end), &out->hex) && FileName(name_text, escaped, &out->name);
}

}  // namespace

bool ParseSfvLine(std::string_view line, ListLine* out) {
  constexpr std::size_t kDigits = 8;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  if (line.size() < kDigits + 2 || line[line.size() - kDigits - 1] != ' ') return false;
  const std::string_view name = line.substr(0, line.size() - kDigits - 1);
  const std::string_view crc = line.substr(line.size() - kDigits);
  if (name.find('\0') != std::string_view::npos) return false;
  for (char c : crc) {
    if (kLowerHex[static_cast<unsigned char>(c)] == 0) return false;
  }
  // cksum's own lines, `CRC SIZE NAME` in decimal, are never SFV's.
  auto decimal = [](std::string_view digits) {
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::size_t space = name.find(' ');
  if (space != std::string_view::npos && decimal(name.substr(0, space)) &&
      decimal(name.substr(space + 1)))
    return false;
  LowerHex(crc, &out->hex);
  out->name.assign(name);
  out->tagged = CheckedApplet(Algorithm::kCrc32, kDigits / 2);
  out->one_space = false;
  out->unsupported.clear();
  out->wrong_length = false;
  return true;
}

bool HasTaggedShape(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  if (!line.empty() && line.front() == '\\') line.remove_prefix(1);
  std::string_view rest;
  return !LeadingWord(line, &rest).empty() && HasTaggedEnd(rest);
}

namespace {

constexpr std::string_view kHashdeepMark = "%%%% ";

// `line` without a carriage return at its end.
std::string_view WithoutReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

bool IsHashdeepStart(std::string_view line) { return WithoutReturn(line) == "%%%% HASHDEEP-1.0"; }

bool ParseHashdeepColumns(std::string_view line, HashdeepColumns* out) {
  line = WithoutReturn(line);
  if (!line.starts_with(kHashdeepMark)) return false;
  line.remove_prefix(kHashdeepMark.size());
  constexpr std::string_view kSize = "size,", kName = ",filename";
  if (line.size() < kSize.size() + kName.size() || !line.starts_with(kSize) ||
      !line.ends_with(kName))
    return false;
  std::string_view middle = line.substr(kSize.size(), line.size() - kSize.size() - kName.size());
  if (middle.empty()) return false;
  std::vector<const Applet*> digests;
  for (;;) {
    const std::size_t comma = middle.find(',');
    const CheckedAlgorithm* row = CheckedAlgorithmNamed(middle.substr(0, comma));
    const Applet* applet =
        row == nullptr ? nullptr : CheckedApplet(row->algorithm, row->digest_size);
    if (applet == nullptr || std::find(digests.begin(), digests.end(), applet) != digests.end())
      return false;
    digests.push_back(applet);
    if (comma == std::string_view::npos) break;
    middle.remove_prefix(comma + 1);
  }
  out->digests = std::move(digests);
  return true;
}

bool ParseHashdeepLine(std::string_view line, const HashdeepColumns& columns, ListLine* out,
                       std::uint64_t* size) {
  line = WithoutReturn(line);
  // The size: decimal digits, no more than a 64-bit count holds.
  std::size_t i = 0;
  std::uint64_t value = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    const auto digit = static_cast<std::uint64_t>(line[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
    ++i;
  }
  if (i == 0 || i == line.size() || line[i] != ',') return false;
  *size = value;
  line.remove_prefix(i + 1);
  out->hex.clear();
  std::string hex;
  for (const Applet* applet : columns.digests) {
    const std::size_t digits = 2 * applet->digest_size;
    if (line.size() <= digits || line[digits] != ',') return false;
    if (!LowerHex(line.substr(0, digits), &hex)) return false;
    out->hex += hex;
    line.remove_prefix(digits + 1);
  }
  if (line.empty() || line.find('\0') != std::string_view::npos) return false;
  out->name.assign(line);
  out->tagged = columns.digests.front();
  out->unsupported.clear();
  out->wrong_length = false;
  return true;
}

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
      return ParseTagged(rest, tagged, escaped, out);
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
  return line.empty() || line == "\r" || line.front() == '#' || line.front() == ';';
}

Candidates CandidatesOfLength(std::size_t hex_length) {
  Candidates found;
  if (hex_length % 2 != 0) return found;
  // A checksum only where no cryptographic algorithm of one size has this length: else a file
  // made to match a checksum would pass for one the list's digest is the cryptographic sum of.
  // An algorithm of every length (BLAKE2b) only where one of one size has it: at a length of
  // checksums alone (8 and 16 digits) a file made to match one would pass for its BLAKE2b line,
  // and at a length nobody else makes the system's checkers call its lines malformed.
  bool cryptographic = false;
  for (const CheckedAlgorithm& row : kCheckedAlgorithms) {
    cryptographic |=
        row.untold != Untold::kAlone && row.digest_size != 0 && row.digest_size * 2 == hex_length;
  }
  for (const CheckedAlgorithm& row : kCheckedAlgorithms) {
    if (row.digest_size != 0 && row.digest_size * 2 != hex_length) continue;
    if (row.digest_size == 0 && !cryptographic) continue;
    if (row.untold == Untold::kNever || (row.untold == Untold::kAlone && cryptographic)) continue;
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
