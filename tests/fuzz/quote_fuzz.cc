// The quoting: a test-only unquoter gives back the original bytes, and the quoted text is
// valid UTF-8 without control characters.
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/flags.h"
#include "files/utf8.h"
#include "fuzz_check.h"

namespace {

// Splits the value into six-bit groups behind a lead byte that tells the length: 0x20AC becomes E2
// 82 AC. Surrogates and values above 0x10FFFF are not refused here; they are encoded by the same
// arithmetic.
void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Takes exactly `digits` lowercase digits, so 1f gives 1 * 16 + 15 = 31; an uppercase digit or a
// text cut short stops the run.
char32_t Hex(std::string_view q, std::size_t at, std::size_t digits) {
  FUZZ_CHECK(at + digits <= q.size());
  char32_t v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    char c = q[at + i];
    FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    v = v * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return v;
}

std::string Unquote(std::string_view q) {
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  std::string out;
  for (std::size_t i = 1; i + 1 < q.size();) {
    char c = q[i];
    // A bare quote inside would end the text early, so it has to arrive escaped.
    FUZZ_CHECK(c != '"');
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // The escape letter must stand before the closing quote: in the three characters "\" the
    // backslash is at 1, and 1 + 2 < 3 fails.
    FUZZ_CHECK(i + 2 < q.size());
    char e = q[i + 1];
    i += 2;
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x':
        out += static_cast<char>(Hex(q, i, 2));
        i += 2;
        break;
      case 'u':
        AppendUtf8(&out, Hex(q, i, 4));
        i += 4;
        break;
      case 'U':
        AppendUtf8(&out, Hex(q, i, 8));
        i += 8;
        break;
      default:
        FUZZ_CHECK(false);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string quoted = digestbox::Quote(input);
  FUZZ_CHECK(Unquote(quoted) == input);
  const auto* p = reinterpret_cast<const unsigned char*>(quoted.data());
  for (std::size_t i = 0; i < quoted.size();) {
    digestbox::Utf8Char c = digestbox::DecodeUtf8(p + i, quoted.size() - i);
    FUZZ_CHECK(c.valid);
    // Tested on the decoded value: U+0085 is stored as C2 85, and a bytewise test would also hit
    // the trailing bytes of ordinary letters.
    FUZZ_CHECK(c.code >= 0x20 && c.code != 0x7F && !(c.code >= 0x80 && c.code <= 0x9F));
    i += c.width;
  }
  return 0;
}
