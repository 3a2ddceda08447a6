/*
 * Splits the command-line words into flags and positional arguments, and builds the texts for
 * errors and usage. Words are read from the left, and the first error or help request returns at
 * once, so "-help -x" asks for help while "-x -help" is an error. Quote makes a rejected value
 * visible in its message, decoding it as UTF-8 and escaping what the table of printable ranges
 * does not hold.
 */
#include "cmd/flags.h"

#include <algorithm>
#include <array>
#include <optional>

#include "files/utf8.h"

namespace digestbox {
namespace {

#include "cmd/printable_table.inc"

bool IsPrintable(char32_t c) {
  // The ranges must be sorted by `lo` and must not overlap: the search finds the first range
  // starting after c, so only the one before it can hold c. Were they 0x20-0x7E and 0xA1-0xAC,
  // 0x7F would be tested against the first and fail its `hi`.
  auto it = std::upper_bound(std::begin(kPrintableRanges), std::end(kPrintableRanges), c,
                             [](char32_t v, const auto& r) { return v < r.lo; });
  return it != std::begin(kPrintableRanges) && c <= std::prev(it)->hi;
}

void AppendHex(std::string* out, char32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Highest digit first: with 2 digits the shift is 4, then 0, so 0x1B gives "1b".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out->push_back(kDigits[(value >> shift) & 0xF]);
}

std::optional<bool> ParseBool(std::string_view v) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  if (std::find(kTrue.begin(), kTrue.end(), v) != kTrue.end()) return true;
  if (std::find(kFalse.begin(), kFalse.end(), v) != kFalse.end()) return false;
  return std::nullopt;
}

ParseResult Fail(std::string message) {
  return {ParseResult::Request::kError, std::move(message), {}};
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    Utf8Char c = DecodeUtf8(p + i, n - i);
    if (!c.valid) {
      out += "\\x";
      AppendHex(&out, p[i], 2);
      // Just one byte is passed over, so a valid character right after a stray byte is still
      // decoded whole.
      i += 1;
      continue;
    }
    std::string_view bytes(text.data() + i, c.width);
    i += c.width;
    if (c.code == '"' || c.code == '\\') {
      out += '\\';
      out += bytes;
    } else if (IsPrintable(c.code)) {
      out += bytes;
    } else {
      switch (c.code) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c.code < 0x20 || c.code == 0x7F) {
            out += "\\x";
            AppendHex(&out, c.code, 2);
          } else if (c.code < 0x10000) {
            out += "\\u";
            AppendHex(&out, c.code, 4);
          } else {
            out += "\\U";
            AppendHex(&out, c.code, 8);
          }
      }
    }
  }
  out += '"';
  return out;
}

ParseResult ParseFlags(const std::vector<std::string>& words) {
  ParseResult result;
  CommandLine& line = result.line;
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string& word = words[i];
    // An empty word or a lone "-" is positional; the size test also keeps word[1] in range below.
    if (word.size() < 2 || word[0] != '-') break;
    std::size_t dashes = 1;
    if (word[1] == '-') {
      if (word.size() == 2) {  // "--" ends the flags and is dropped
        ++i;
        break;
      }
      dashes = 2;
    }
    std::string name = word.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + word);
    ++i;
    bool has_value = false;
    std::string value;
    // The first "=" splits, so "install=a=b" has the value "a=b".
    if (std::size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    if (name == "author") {
      if (!has_value) {
        line.author = true;
      } else if (auto b = ParseBool(value)) {
        line.author = *b;
      } else {
        return Fail("invalid boolean value " + Quote(value) + " for -" + name + ": parse error");
      }
    } else if (name == "install") {
      if (!has_value) {
        if (i == words.size()) return Fail("flag needs an argument: -" + name);
        // The next word is taken whatever it looks like, even "--" or another flag.
        value = words[i++];
      }
      line.install = value;
    } else if (name == "help" || name == "h") {
      return {ParseResult::Request::kHelp, {}, {}};
    } else {
      return Fail("flag provided but not defined: -" + name);
    }
  }
  // Everything from the stopping point on is kept as it stands, so a flag after a positional word
  // is an argument.
  line.args.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  return result;
}

std::vector<std::string> UsageListing(std::string_view first_word) {
  return {
      "Usage of " + std::string(first_word) + ":\n",
      "  -author\n    \t\n",
      "  -install string\n    \t\n",
  };
}

}  // namespace digestbox
