// The checker's quoting of names in messages: read back as a shell reads a word, the quoted text
// is the name again; it holds no control byte and no invalid UTF-8; and a name left as it is
// holds none of the bytes a shell would take for something else.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check/quote.h"
#include "files/utf8.h"
#include "fuzz_check.h"

namespace {

// A shell word as the shell reads it: bare bytes, '...', "..." (with none of " $ ` \ ! inside,
// as the quoting makes them) and $'...' with \a \b \f \n \r \t \v, \\, \' and \ooo. None for a
// word that is not closed or holds anything else.
std::optional<std::string> ShellWord(std::string_view w) {
  std::string out;
  std::size_t i = 0;
  while (i < w.size()) {
    if (w[i] == '\'') {
      const std::size_t end = w.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(w.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (w[i] == '"') {
      const std::size_t end = w.find('"', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view inside = w.substr(i + 1, end - i - 1);
      if (inside.find_first_of("$`\\!") != std::string_view::npos) return std::nullopt;
      out.append(inside);
      i = end + 1;
    } else if (w.substr(i, 2) == "$'") {
      i += 2;
      for (;;) {
        if (i >= w.size()) return std::nullopt;
        if (w[i] == '\'') break;
        if (w[i] != '\\') {
          out += w[i++];
          continue;
        }
        if (++i >= w.size()) return std::nullopt;
        static constexpr std::string_view kLetters = "abfnrtv", kBytes = "\a\b\f\n\r\t\v";
        if (const std::size_t at = kLetters.find(w[i]); at != std::string_view::npos) {
          out += kBytes[at];
          ++i;
        } else if (w[i] == '\\' || w[i] == '\'') {
          out += w[i++];
        } else if (i + 2 < w.size() && w[i] >= '0' && w[i] <= '3' && w[i + 1] >= '0' &&
                   w[i + 1] <= '7' && w[i + 2] >= '0' && w[i + 2] <= '7') {
          out += static_cast<char>((w[i] - '0') * 64 + (w[i + 1] - '0') * 8 + (w[i + 2] - '0'));
          i += 3;
        } else {
          return std::nullopt;
        }
      }
      ++i;
    } else if (w[i] == '\\' && i + 1 < w.size()) {
      out += w[i + 1];
      i += 2;
    } else {
      out += w[i++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const std::string quoted = digestbox::QuotedName(name);
  const std::optional<std::string> back = ShellWord(quoted);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == name);
  const auto* p = reinterpret_cast<const unsigned char*>(quoted.data());
  for (std::size_t i = 0; i < quoted.size();) {
    const digestbox::Utf8Char c = digestbox::DecodeUtf8(p + i, quoted.size() - i);
    FUZZ_CHECK(c.valid);
    FUZZ_CHECK(c.code >= 0x20 && (c.code < 0x7f || c.code >= 0xa0));
    i += c.width;
  }
  if (quoted == name) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.find_first_of(" \t'\"$`\\!*?[=:;&|<>()") == std::string::npos);
    FUZZ_CHECK(name[0] != '#' && name[0] != '~');
  }
  return 0;
}
