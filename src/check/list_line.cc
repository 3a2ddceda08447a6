#include "check/list_line.h"

#include <array>
#include <vector>

namespace digestbox {
namespace {

struct Tag {
  std::string_view text;
  std::string_view applet;
};

// The tags of BSD-style lines (`sha256sum --tag`), then the other names `openssl dgst` gives
// the same algorithms.
// clang-format off
constexpr std::array<Tag, 12> kTags = {{
    {"MD5",      "md5sum"},
    {"SHA1",     "sha1sum"},
    {"SHA256",   "sha256sum"},
    {"SHA384",   "sha384sum"},
    {"SHA512",   "sha512sum"},
    {"SHA3-224", "sha3sum224"},
    {"SHA3-256", "sha3sum256"},
    {"SHA3-384", "sha3sum384"},
    {"SHA3-512", "sha3sum512"},
    {"SHA2-256", "sha256sum"},
    {"SHA2-384", "sha384sum"},
    {"SHA2-512", "sha512sum"},
}};
// clang-format on
// Names compared, not pointers: a sanitizer build cannot compare addresses at compile time.
static_assert(
    [] {
      for (const Tag& tag : kTags) {
        bool found = false;
        for (const Applet& a : kApplets) found = found || a.name == tag.applet;
        if (!found) return false;
      }
      return true;
    }(),
    "every tag names an applet");
static_assert(
    [] {
      for (const Tag& tag : kTags) {
        if (tag.text.empty() || (tag.text[0] != 'M' && tag.text[0] != 'S')) return false;
      }
      return true;
    }(),
    "every tag starts with M or S (LeadingTag passes other lines at once)");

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

bool IsDigestLength(std::size_t hex_length) {
  for (const Applet& a : kApplets) {
    if (a.digest_size * 2 == hex_length) return true;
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

// The tag a line starts with, when one is followed by an optional space and `(`; `*rest` is then
// what follows the `(`.
const Tag* LeadingTag(std::string_view line, std::string_view* rest) {
  // Every tag starts with M or S, which no hex digit is: most lines are passed at once.
  if (line.empty() || (line[0] != 'M' && line[0] != 'S')) return nullptr;
  for (const Tag& tag : kTags) {
    if (line.substr(0, tag.text.size()) != tag.text) continue;
    std::string_view after = line.substr(tag.text.size());
    if (!after.empty() && after[0] == ' ') after.remove_prefix(1);
    if (after.empty() || after[0] != '(') continue;
    *rest = after.substr(1);
    return &tag;
  }
  return nullptr;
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
  return LowerHex(hex_text, &out->hex) && FileName(rest.substr(0, close), escaped, &out->name);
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
  return LowerHex(line.substr(0, end), &out->hex) && FileName(name_text, escaped, &out->name);
}

}  // namespace

bool ParseListLine(std::string_view line, ListLine* out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  const bool escaped = !line.empty() && line.front() == '\\';
  if (escaped) line.remove_prefix(1);
  std::string_view rest;
  if (const Tag* tag = LeadingTag(line, &rest)) {
    return ParseTagged(rest, *FindApplet(tag->applet), escaped, out);
  }
  return ParseUntagged(line, escaped, out);
}

std::optional<ListLine> ParseListLine(std::string_view line) {
  ListLine parsed;
  if (!ParseListLine(line, &parsed)) return std::nullopt;
  return parsed;
}

bool IsIgnoredListLine(std::string_view line) {
  return line.empty() || line == "\r" || line.front() == '#';
}

const Applet* AppletByLength(std::size_t hex_length) {
  const Applet* found = nullptr;
  for (const Applet& a : kApplets) {
    if (a.digest_size * 2 != hex_length) continue;
    if (found != nullptr) return nullptr;
    found = &a;
  }
  return found;
}

std::string AppletsOfLength(std::size_t hex_length) {
  std::vector<std::string_view> names;
  for (const Applet& a : kApplets) {
    if (a.digest_size * 2 == hex_length) names.push_back(a.name);
  }
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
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
