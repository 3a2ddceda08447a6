// ParseListLine on any bytes: a parsed line holds a lowercase digest of a checked length and a
// name with no NUL, parsed alone or into what earlier lines left; the name, escaped again and put
// back into a line of each form, parses to the same entry; a carriage return at the end and blanks
// at the start change nothing.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "check/list_line.h"
#include "fuzz_check.h"

namespace {

using digestbox::Applet;
using digestbox::ListLine;
using digestbox::ParseListLine;

// A tag that names the algorithm at its size: the table's first, and BLAKE2b's with its bits.
std::string TagOf(const Applet& applet) {
  const digestbox::CheckedAlgorithm& row = digestbox::CheckedRow(applet.algorithm);
  std::string tag(row.tags.substr(0, row.tags.find(' ')));
  if (row.digest_size == 0) {
    tag += '-';  // not "-" + ...: g++ 12 takes that for an overlapping copy
    tag += std::to_string(applet.digest_size * 8);
  }
  return tag;
}

// The escaping the system's tools write lists with: every \, line feed and carriage return,
// once a name holds any of them.
std::string ListEscaped(std::string_view name, bool* escaped) {
  *escaped = name.find_first_of("\\\n\r") != std::string_view::npos;
  std::string out;
  for (char c : name) {
    if (*escaped && c == '\\') {
      out += "\\\\";
    } else if (*escaped && c == '\n') {
      out += "\\n";
    } else if (*escaped && c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

bool Same(const std::optional<ListLine>& a, const std::optional<ListLine>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->hex == b->hex && a->name == b->name && a->tagged == b->tagged);
}

void CheckReparses(const std::string& line, const ListLine& want, const Applet* tagged) {
  const std::optional<ListLine> again = ParseListLine(line);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->hex == want.hex);
  FUZZ_CHECK(again->name == want.name);
  FUZZ_CHECK(again->tagged == tagged);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::optional<ListLine> parsed = ParseListLine(line);
  // Parsed into the room that the inputs before it left, the line gives the same.
  static ListLine reused;
  FUZZ_CHECK(ParseListLine(line, &reused) == parsed.has_value());
  if (parsed) {
    FUZZ_CHECK(reused.hex == parsed->hex && reused.name == parsed->name &&
               reused.tagged == parsed->tagged);
  }

  if (line.empty() || line.back() != '\r') FUZZ_CHECK(Same(ParseListLine(line + "\r"), parsed));
  FUZZ_CHECK(Same(ParseListLine(" \t" + line), parsed));
  // A tag of no algorithm checked here is told only of a line that does not parse.
  FUZZ_CHECK(reused.unsupported.empty() || !parsed);
  if (!reused.unsupported.empty())
    FUZZ_CHECK(digestbox::AppletOfTag(reused.unsupported) == nullptr);
  if (!parsed) return 0;

  const std::string& hex = parsed->hex;
  FUZZ_CHECK(hex.size() % 2 == 0);
  FUZZ_CHECK(hex.find_first_not_of("0123456789abcdef") == std::string::npos);
  // A digest's length: of some candidate untold, or of BLAKE2b's every length (which needs its
  // name).
  const digestbox::Candidates candidates = digestbox::CandidatesOfLength(hex.size());
  const Applet* blake2b = digestbox::CheckedApplet(digestbox::Algorithm::kBlake2b, hex.size() / 2);
  FUZZ_CHECK(candidates.count != 0 || blake2b != nullptr);
  if (parsed->tagged != nullptr) FUZZ_CHECK(parsed->tagged->digest_size * 2 == hex.size());
  FUZZ_CHECK(!parsed->name.empty());
  FUZZ_CHECK(parsed->name.find('\0') == std::string::npos);

  const Applet* applet = parsed->tagged;
  if (applet == nullptr) applet = candidates.count != 0 ? candidates.at[0] : blake2b;
  const std::string tag = TagOf(*applet);

  bool escaped = false;
  const std::string listed = ListEscaped(parsed->name, &escaped);
  const std::string mark = escaped ? "\\" : "";
  CheckReparses(mark + hex + "  " + listed, *parsed, nullptr);
  CheckReparses(mark + hex + " *" + listed, *parsed, nullptr);
  CheckReparses(mark + tag + " (" + listed + ") = " + hex, *parsed, applet);

  // The report's form: a name it leaves as it is may end in a carriage return, which a list
  // line cannot hold at its end.
  const std::string printed = digestbox::EscapedName(parsed->name, &escaped);
  const std::string report_mark = escaped ? "\\" : "";
  CheckReparses(report_mark + tag + "(" + printed + ")= " + hex, *parsed, applet);
  if (escaped || parsed->name.back() != '\r') {
    CheckReparses(report_mark + hex + "  " + printed, *parsed, nullptr);
  }
  return 0;
}
