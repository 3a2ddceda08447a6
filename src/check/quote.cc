/*
 * Quotes a name for a message in up to two passes over its UTF-8 characters. The first pass picks
 * the form: the bare name, double quotes, or apostrophes. The second writes only the last form,
 * switching in and out of $'...' around control characters and invalid bytes. Both advance by the
 * decoded width, which must therefore never be 0.
 */
#include "check/quote.h"

#include "files/utf8.h"

namespace digestbox {
namespace {

// Whether a shell takes the byte `c` as itself (`first`: at the start of a word).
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

}  // namespace

std::string QuotedName(std::string_view name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  // An empty name is not plain, so it comes out as '' and stays visible in the message.
  bool plain = !name.empty(), controls = false, apostrophe = false, double_special = false;
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Char c = DecodeUtf8(p + i, name.size() - i);
    if (!c.valid || c.code < 0x20 || (c.code >= 0x7f && c.code < 0xa0)) controls = true;
    if (c.code < 0x80 && !PlainInMessages(p[i], i == 0)) plain = false;
    if (c.code >= 0x80 && (!c.valid || c.code < 0xa0)) plain = false;
    if (p[i] == '\'') apostrophe = true;
    // These keep a meaning between double quotes (`!` in interactive shells), so they rule that
    // form out.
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
    // Closes one kind of quotes and opens the other: a, line feed, b becomes 'a'$'\n''b'.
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
          // Three octal digits, highest first: byte 27 gives 0, 3 and 3, so \033.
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

}  // namespace digestbox
