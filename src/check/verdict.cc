/*
 * Packs the outcome of checking one list entry into a string slot, unpacks it again, and turns it
 * into text and counts. A verdict yields a report line, a reason when its file was unreadable, and
 * at most one step of a tally. The closing warnings read that tally, so they need every verdict
 * counted first.
 */
#include "check/verdict.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <type_traits>

#include "check/list_line.h"
#include "check/quote.h"

namespace digestbox {

// Copying with memcpy is defined only for such a type; a std::string member would break it. The
// pointer in `matched` travels as a bare address, so it means something only within this process.
static_assert(std::is_trivially_copyable_v<Verdict>, "a verdict travels as its bytes");

void PutVerdict(const Verdict& verdict, std::string* slot) {
  slot->resize(sizeof verdict);
  std::memcpy(slot->data(), &verdict, sizeof verdict);
}

Verdict TakeVerdict(std::string_view slot) {
  Verdict verdict;
  // A slot of another size, such as an empty one, leaves the defaults: unreadable, with error 0.
  if (slot.size() == sizeof verdict) std::memcpy(&verdict, slot.data(), sizeof verdict);
  return verdict;
}

void Tally::Count(const Verdict& verdict) {
  switch (verdict.finding) {
    case Finding::kMatch:
      ++matched;
      break;
    case Finding::kMismatch:
      ++mismatched;
      break;
    case Finding::kUnreadable:
      ++unreadable;
      break;
    case Finding::kIgnored:
    case Finding::kUntried:
      break;
  }
}

void AppendReport(const CheckOptions& o, std::string_view name, const Verdict& verdict,
                  std::string* out) {
  const char* said = nullptr;
  switch (verdict.finding) {
    case Finding::kMatch:
      said = o.verbosity == Verbosity::kQuiet ? nullptr : ": OK\n";
      break;
    case Finding::kMismatch:
      said = ": FAILED\n";
      break;
    case Finding::kUnreadable:
      said = ": FAILED open or read\n";
      break;
    case Finding::kIgnored:
    case Finding::kUntried:
      break;
  }
  // Quiet mode has dropped only the OK line by now; status mode drops the failures too.
  if (said == nullptr || o.verbosity == Verbosity::kStatus) return;
  bool escaped = false;
  const std::string shown = EscapedName(name, &escaped);
  if (escaped) out->push_back('\\');
  out->append(shown).append(said);
}

std::string Reason(std::string_view name, const Verdict& verdict) {
  if (verdict.finding != Finding::kUnreadable) return {};
  return "digestbox-check: " + QuotedName(name) + ": " +
         (verdict.error == ESPIPE
              ? std::string("not a regular file, so its algorithm cannot be tried: name it with -a")
              : std::generic_category().message(verdict.error)) +
         "\n";
}

std::string ClosingWarnings(const CheckOptions& o, std::uint64_t malformed, const Tally& tally) {
  std::string out;
  if (o.verbosity == Verbosity::kStatus) return out;
  auto warn = [&out](std::uint64_t n, std::string_view one, std::string_view many) {
    if (n == 0) return;
    out += "digestbox-check: WARNING: " + std::to_string(n) + " ";
    out += n == 1 ? one : many;
    out += '\n';
  };
  // With 0 malformed, 1 unreadable and 2 mismatched, two lines come out, "1 listed file could not
  // be read" before "2 computed checksums did NOT match".
  warn(malformed, "line is improperly formatted", "lines are improperly formatted");
  warn(tally.unreadable, "listed file could not be read", "listed files could not be read");
  warn(tally.mismatched, "computed checksum did NOT match", "computed checksums did NOT match");
  return out;
}

}  // namespace digestbox
