#include "check/chunk.h"

#include <algorithm>

#include "check/quote.h"

namespace digestbox {
namespace {

// The listed digest's bytes of a well-formed line's lowercase hex, appended to `*out`.
void AppendDigestBytes(std::string_view hex, std::string* out) {
  // '0'-'9' are 0x30-0x39 and 'a'-'f' 0x61-0x66: the low four bits, and 9 more for a letter.
  auto value = [](char c) { return (c & 0xf) + 9 * ((c >> 6) & 1); };
  const std::size_t at = out->size();
  out->resize(at + hex.size() / 2);
  for (std::size_t i = 0; i < hex.size() / 2; ++i)
    (*out)[at + i] = static_cast<char>(value(hex[2 * i]) << 4 | value(hex[2 * i + 1]));
}

// The algorithm of a well-formed line: its tag's; else -a's; else the list name's, when it
// makes digests of the line's length; else, untold, none (`*trial_size` set: a trial tells).
// False when the line does not fit -a (a tag of another algorithm, a length -a does not make),
// or, untold, has a length no candidate has (one only BLAKE2b makes: the system's checkers call
// such a line in their lists malformed, and so does this one), or is in the one-space form at a
// length of checksums alone: their makers write two spaces, and `12345678 6 f` is cksum's.
bool LineAlgorithm(const CheckOptions& o, const CheckedAlgorithm* named, const ListLine& entry,
                   const Applet** applet, std::size_t* trial_size) {
  *applet = nullptr;
  *trial_size = 0;
  const std::size_t size = entry.hex.size() / 2;
  if (entry.tagged != nullptr) {
    *applet = entry.tagged;
    return o.algorithm == nullptr || (entry.tagged->algorithm == o.algorithm->algorithm &&
                                      (o.algorithm_size == 0 || o.algorithm_size == size));
  }
  if (o.algorithm != nullptr) {
    if (o.algorithm_size != 0 && o.algorithm_size != size) return false;
    *applet = CheckedApplet(o.algorithm->algorithm, size);
    return *applet != nullptr;
  }
  if (named != nullptr && (*applet = CheckedApplet(named->algorithm, size)) != nullptr) return true;
  const Candidates candidates = CandidatesOfLength(entry.hex.size());
  if (candidates.count == 0) return false;
  if (entry.one_space) {
    bool checksums = true;
    for (std::size_t k = 0; k < candidates.count; ++k)
      checksums &= CheckedRow(candidates.at[k]->algorithm).untold == Untold::kAlone;
    if (checksums) return false;
  }
  *trial_size = size;
  return true;
}

// The warning for a malformed line: under -w, or the first of a tag not checked here.
std::string MalformedWarning(const ListReading& r, bool too_long) {
  std::string warning = "digestbox-check: " + r.shown + ": " + std::to_string(r.number) +
                        ": improperly formatted checksum line";
  if (!too_long && !r.entry.unsupported.empty()) {
    warning += ": " + QuotedName(r.entry.unsupported) +
               (r.entry.wrong_length ? " names a length its algorithm does not make"
                                     : " is not supported");
  }
  return warning + "\n";
}

}  // namespace

void Chunk::BoundForTrial(ListReading* r, std::size_t size, std::uint64_t* bounded) {
  const std::uint64_t bit = std::uint64_t{1} << (size - 1);
  if ((*bounded & bit) != 0) return;
  *bounded |= bit;
  if (r->trial_matched != nullptr && (r->trial_matched->load() & bit) != 0) return;
  std::size_t& bound = r->trial_bound[size - 1];
  most_ = std::min(most_, files_ + bound);
  bound = std::min(2 * bound, kChunkFiles);
}

void Chunk::Clear(std::size_t most_files) {
  for (std::size_t k = 0; k < used_; ++k) {
    segments_[k].files.clear();
    segments_[k].digests.clear();
    segments_[k].sizes.clear();
  }
  used_ = 0;
  warnings_.clear();
  files_ = 0;
  bytes_ = 0;
  most_ = most_files;
}

Segment& Chunk::For(const Applet* applet, std::size_t trial_size, bool manifest,
                    std::span<const Applet* const> also) {
  if (used_ != 0) {
    Segment& last = segments_[used_ - 1];
    if (last.applet == applet && last.trial_size == trial_size && last.manifest == manifest &&
        std::ranges::equal(last.also, also))
      return last;
  }
  if (used_ == segments_.size()) segments_.emplace_back();
  Segment& s = segments_[used_++];
  s.applet = applet;
  s.trial_size = trial_size;
  s.manifest = manifest;
  s.also.assign(also.begin(), also.end());
  s.first = files_;
  return s;
}

bool ReadChunk(const CheckOptions& o, ListReading* r, Chunk* chunk) {
  chunk->Clear(o.lean ? kLeanChunkFiles : kChunkFiles);
  bool too_long = false;
  std::uint64_t bounded = 0;  // bit n-1: this chunk is bounded for size n already
  for (;;) {
    if (chunk->full()) return true;
    // A line that has arrived is answered, and a malformed one warned of, without waiting for
    // the next one to come.
    if (!chunk->empty() && !r->reader.LineWaiting()) return true;
    if (!r->reader.Next(&r->line, &too_long)) return false;
    ++r->number;
    const std::string& line = r->line;
    // Comments and empty lines are passed over, as the system's checkers pass them; of a line
    // too long to hold, only its first byte is known.
    if (too_long ? line.front() == '#' || line.front() == ';' : IsIgnoredListLine(line)) {
      r->sfv |= !line.empty() && line.front() == ';';
      continue;
    }
    // A hashdeep manifest: its first line, then its columns, then entries of those columns.
    if (!too_long && IsHashdeepStart(line)) {
      r->hashdeep = true;
      r->columns.digests.clear();
      continue;
    }
    if (!too_long && r->hashdeep && ParseHashdeepColumns(line, &r->columns)) continue;
    // SFV's shape, `NAME CRC32`, never takes a line of the tagged form's shape (a tag not checked
    // here, a digest of another length). In a list that has shown itself SFV (a `;` comment) it
    // comes before the one-space form `HEX NAME` (`0badf00d 352441c2`: the file 0badf00d), not
    // before the others; in any other list only a line of no other form is SFV's (`f1
    // 352441C2`, where `0badf00d 352441c2` is the digest of a file named 352441c2).
    const Applet* applet = nullptr;
    std::size_t trial_size = 0;
    auto fits = [&] { return LineAlgorithm(o, r->named, r->entry, &applet, &trial_size); };
    bool well_formed = false;
    const bool manifest = !r->columns.digests.empty();
    if (!too_long && manifest) {
      // A manifest's entry names its algorithms, as a tag does, whatever -a says.
      well_formed = ParseHashdeepLine(line, r->columns, &r->entry, &r->size);
      applet = r->entry.tagged;
    } else if (!too_long) {
      const bool parsed = ParseListLine(line, &r->entry);
      const bool sfv_first = r->sfv && (!parsed || r->entry.one_space);
      if (sfv_first && !HasTaggedShape(line) && ParseSfvLine(line, &r->entry)) {
        well_formed = fits();
      } else {
        well_formed = parsed && fits();
        if (!well_formed && !r->sfv && !HasTaggedShape(line) && ParseSfvLine(line, &r->entry))
          well_formed = fits();
      }
    }
    if (!well_formed) {
      ++r->malformed;
      // Without -w, the first line of a tag not checked here is warned of all the same, since
      // the closing count alone does not tell why the list's lines were passed over.
      const bool unsupported = !too_long && !r->entry.unsupported.empty();
      if (o.verbosity == Verbosity::kWarn ||
          (o.verbosity != Verbosity::kStatus && unsupported && !r->tag_named)) {
        r->tag_named |= unsupported;
        std::string warning = MalformedWarning(*r, too_long);
        chunk->bytes_ += warning.size();
        chunk->warnings_.push_back({chunk->files_, std::move(warning)});
      }
      continue;
    }
    r->formatted = true;
    if (trial_size != 0) chunk->BoundForTrial(r, trial_size, &bounded);
    // A manifest's further columns, after the first that `applet` is.
    const std::span<const Applet* const> also =
        manifest ? std::span<const Applet* const>(r->columns.digests).subspan(1)
                 : std::span<const Applet* const>();
    Segment& segment = chunk->For(applet, trial_size, manifest, also);
    ListLine& entry = r->entry;
    chunk->bytes_ += entry.name.size();
    segment.files.push_back({std::move(entry.name), os::EntryKind::kUnknown});
    AppendDigestBytes(entry.hex, &segment.digests);
    if (manifest) segment.sizes.push_back(r->size);
    ++chunk->files_;
  }
}

}  // namespace digestbox
