/*
 * Tests names against wildcard patterns directly on the pattern text. MatchName peels the pattern
 * into chunks with NextChunk, each an optional run of stars followed by text, and lets MatchChunk
 * try that text at a position in the name. IsWellFormed has to accept a pattern before MatchName
 * gets it, since the matching side relies on that to stay in bounds inside bracket expressions and
 * after a backslash.
 */
#include "files/match.h"

#include "files/utf8.h"

namespace digestbox {
namespace {

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Reads one bracket item character at `i` (escaped or not). False when malformed.
bool ScanItemChar(std::string_view c, std::size_t* i) {
  if (*i >= c.size() || c[*i] == '-' || c[*i] == ']') return false;
  // Past a backslash the test above no longer applies, so "\-" and "\]" are ordinary items.
  if (c[*i] == '\\' && ++*i >= c.size()) return false;
  Utf8Char ch = DecodeUtf8(Bytes(c) + *i, c.size() - *i);
  if (!ch.valid) return false;
  *i += ch.width;
  return *i < c.size();  // the closing "]" is still to come
}

// Decodes one bracket item character at `i`, well-formedness already checked.
char32_t ItemChar(std::string_view c, std::size_t* i) {
  if (c[*i] == '\\') ++*i;
  Utf8Char ch = DecodeUtf8(Bytes(c) + *i, c.size() - *i);
  *i += ch.width;
  return ch.code;
}

// Splits off the next chunk: a run of stars, then text up to the next star outside brackets.
std::string_view NextChunk(std::string_view* pattern, bool* star) {
  std::size_t s = 0;
  while (s < pattern->size() && (*pattern)[s] == '*') ++s;
  *star = s > 0;
  pattern->remove_prefix(s);
  // Inside brackets a star is a plain item: "[*]x*y" gives the chunk "[*]x" and leaves "*y".
  bool in_range = false;
  std::size_t i = 0;
  for (; i < pattern->size(); ++i) {
    char c = (*pattern)[i];
    if (c == '\\') {
      if (i + 1 < pattern->size()) ++i;
    } else if (c == '[') {
      in_range = true;
    } else if (c == ']') {
      in_range = false;
    } else if (c == '*' && !in_range) {
      break;
    }
  }
  std::string_view chunk = pattern->substr(0, i);
  pattern->remove_prefix(i);
  return chunk;
}

// Matches the text of one chunk at the start of `s`; on success `*rest` is what follows.
bool MatchChunk(std::string_view chunk, std::string_view s, std::string_view* rest) {
  std::size_t i = 0;
  while (i < chunk.size()) {
    if (s.empty()) return false;
    char c = chunk[i];
    if (c == '?') {
      s.remove_prefix(DecodeUtf8(Bytes(s), s.size()).width);
      ++i;
    } else if (c == '[') {
      // An invalid byte decodes as U+FFFD, so it is tested against the set as that character and
      // takes one byte of the name.
      char32_t r = DecodeUtf8(Bytes(s), s.size()).code;
      s.remove_prefix(DecodeUtf8(Bytes(s), s.size()).width);
      ++i;
      bool negated = i < chunk.size() && chunk[i] == '^';
      if (negated) ++i;
      bool match = false;
      for (bool first = true; first || chunk[i] != ']'; first = false) {
        char32_t lo = ItemChar(chunk, &i);
        char32_t hi = lo;
        if (chunk[i] == '-') {
          ++i;
          hi = ItemChar(chunk, &i);
        }
        // A reversed range such as "z-a" is well formed but holds no character.
        if (lo <= r && r <= hi) match = true;
      }
      ++i;  // the closing "]"
      if (match == negated) return false;
    } else {
      if (c == '\\') ++i;
      if (chunk[i] != s[0]) return false;
      s.remove_prefix(1);
      ++i;
    }
  }
  *rest = s;
  return true;
}

}  // namespace

bool IsPattern(std::string_view arg) {
  return arg.find_first_of("*?[\\") != std::string_view::npos;
}

bool IsWellFormed(std::string_view c) {
  std::size_t i = 0;
  while (i < c.size()) {
    if (c[i] == '\\') {
      if (i + 1 == c.size()) return false;
      i += 2;
    } else if (c[i] == '[') {
      ++i;
      if (i < c.size() && c[i] == '^') ++i;
      // A "]" before any item goes on to ScanItemChar, which refuses it, so "[]" and "[^]" are
      // malformed.
      for (std::size_t items = 0;; ++items) {
        if (i < c.size() && c[i] == ']' && items > 0) {
          ++i;
          break;
        }
        if (!ScanItemChar(c, &i)) return false;
        if (c[i] == '-' && !ScanItemChar(c, &++i)) return false;
      }
    } else {
      ++i;
    }
  }
  return true;
}

bool MatchName(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    bool star;
    std::string_view chunk = NextChunk(&pattern, &star);
    if (star && chunk.empty()) return true;
    std::string_view rest;
    if (MatchChunk(chunk, name, &rest) && (rest.empty() || !pattern.empty())) {
      name = rest;
      continue;
    }
    if (!star) return false;
    bool placed = false;
    // Position 0 was tried above. The last chunk must use up the name: with "*.c" and "a.c.c", the
    // fit at 1 leaves ".c" and is refused, and the one at 3 ends the name.
    for (std::size_t i = 1; i <= name.size(); ++i) {
      if (MatchChunk(chunk, name.substr(i), &rest) && (rest.empty() || !pattern.empty())) {
        name = rest;
        placed = true;
        break;
      }
    }
    if (!placed) return false;
  }
  // Text can be left over here only when the pattern was empty from the start.
  return name.empty();
}

}  // namespace digestbox
