/*
 * Turns the ways an algorithm can be written into pointers to constant table entries, with null
 * for no match. Names, tags and checksum-list file names are compared, ignoring ASCII case, with
 * the blank-separated words in each row of `kCheckedAlgorithms`. A tag goes one step further: its
 * row and digest size pass through `CheckedApplet`, which picks the entry from `kApplets` or from
 * the `kExtra` tables built here. Rows are tried in table order, so the first match wins.
 */
#include "hash/applets.h"

#include <algorithm>
#include <cstddef>

namespace digestbox {
namespace {

// Folds ASCII letters alone, whatever the locale; bytes of multi-byte characters compare exactly.
char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Folded(a[i]) != Folded(b[i])) return false;
  }
  return true;
}

// Whether the blank-separated `words` hold `word`, in any case.
bool HasWord(std::string_view words, std::string_view word) {
  while (!words.empty()) {
    const std::size_t end = words.find(' ');
    if (SameLetters(words.substr(0, end), word)) return true;
    // Needed before the step below: npos + 1 wraps to 0, so nothing would be removed and the loop
    // would not end.
    if (end == std::string_view::npos) break;
    words.remove_prefix(end + 1);
  }
  return false;
}

// The checked algorithms no applet makes, one entry per size; BLAKE2b's, BLAKE3's and the
// extendable outputs' at every size.
struct ExtraApplets {
  // One entry per algorithm: `CheckedApplet` stops at the first entry of an algorithm, so a second
  // size listed here would not be found.
  Applet fixed[17] = {
      {"sha224", Algorithm::kSha224, 28},
      {"sha512-224", Algorithm::kSha512_224, 28},
      {"sha512-256", Algorithm::kSha512_256, 32},
      {"blake2s-256", Algorithm::kBlake2s256, 32},
      {"sm3", Algorithm::kSm3, 32},
      {"ripemd160", Algorithm::kRipemd160, 20},
      {"whirlpool", Algorithm::kWhirlpool, 64},
      {"tiger", Algorithm::kTiger, 24},
      {"gost12-256", Algorithm::kGost12_256, 32},
      {"gost12-512", Algorithm::kGost12_512, 64},
      {"gost94", Algorithm::kGost94, 32},
      {"gost94-cryptopro", Algorithm::kGost94CryptoPro, 32},
      {"crc32", Algorithm::kCrc32, 4},
      {"xxh32", Algorithm::kXxh32, 4},
      {"xxh64", Algorithm::kXxh64, 8},
      {"xxh3", Algorithm::kXxh3, 8},
      {"xxh128", Algorithm::kXxh128, 16},
  };
  // In these four arrays index i holds the digest of i + 1 bytes.
  Applet blake2b[kMaxDigestSize];
  Applet shake128[kMaxDigestSize];
  Applet shake256[kMaxDigestSize];
  Applet blake3[kMaxDigestSize];

  constexpr ExtraApplets() {
    for (std::size_t i = 0; i < kMaxDigestSize; ++i) {
      blake2b[i] = {"blake2b", Algorithm::kBlake2b, i + 1};
      shake128[i] = {"shake128", Algorithm::kShake128, i + 1};
      shake256[i] = {"shake256", Algorithm::kShake256, i + 1};
      blake3[i] = {"blake3", Algorithm::kBlake3, i + 1};
    }
  }

  // The entries of an algorithm of every size, or null.
  constexpr const Applet* EverySize(Algorithm algorithm) const {
    switch (algorithm) {
      case Algorithm::kBlake2b:
        return blake2b;
      case Algorithm::kBlake3:
        return blake3;
      case Algorithm::kShake128:
        return shake128;
      case Algorithm::kShake256:
        return shake256;
      default:
        return nullptr;
    }
  }
};

constexpr ExtraApplets kExtra;

// Checked both ways: a row of many sizes without an array, or an array for a row of one size,
// stops the build.
static_assert(
    [] {
      for (const CheckedAlgorithm& row : kCheckedAlgorithms) {
        if ((ManySizes(row) || row.extendable) != (kExtra.EverySize(row.algorithm) != nullptr))
          return false;
      }
      return true;
    }(),
    "the algorithms of many sizes have an entry for each");

}  // namespace

const Applet* CheckedApplet(Algorithm algorithm, std::size_t digest_size) {
  if (const Applet* every = kExtra.EverySize(algorithm)) {
    // The range is tested before indexing, as size 0 would wrap; size 32 gives `every[31]`.
    return digest_size >= 1 && digest_size <= kMaxDigestSize ? &every[digest_size - 1] : nullptr;
  }
  for (const Applet& a : kApplets) {
    if (a.algorithm == algorithm) return a.digest_size == digest_size ? &a : nullptr;
  }
  for (const Applet& a : kExtra.fixed) {
    if (a.algorithm == algorithm) return a.digest_size == digest_size ? &a : nullptr;
  }
  return nullptr;
}

const CheckedAlgorithm* CheckedAlgorithmNamed(std::string_view name) {
  for (const CheckedAlgorithm& row : kCheckedAlgorithms) {
    if (HasWord(row.tags, name) || HasWord(row.aliases, name)) return &row;
  }
  for (const Applet& a : kApplets) {
    if (SameLetters(a.name, name)) return &CheckedRow(a.algorithm);
  }
  return nullptr;
}

const CheckedAlgorithm* AlgorithmOfListName(std::string_view path) {
  // Without a "/", rfind gives npos, and npos + 1 is 0: the whole path is the name.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  for (const CheckedAlgorithm& row : kCheckedAlgorithms) {
    for (std::string_view words = row.lists; !words.empty();) {
      // Both min calls keep the last word, which no blank follows, within bounds. Words must be
      // parted by single blanks, since `front()` below needs a non-empty word.
      const std::size_t end = std::min(words.find(' '), words.size());
      const std::string_view word = words.substr(0, end);
      words.remove_prefix(std::min(end + 1, words.size()));
      // A word starting with "." is a suffix and needs at least one byte before it: ".x" matches
      // "a.x" but not ".x". Other words must equal the whole name.
      if (word.front() == '.' ? name.size() > word.size() &&
                                    SameLetters(name.substr(name.size() - word.size()), word)
                              : SameLetters(name, word))
        return &row;
    }
  }
  return nullptr;
}

const Applet* AppletOfTag(std::string_view tag) {
  for (const CheckedAlgorithm& row : kCheckedAlgorithms) {
    if (HasWord(row.tags, tag)) {
      // A bare tag whose row has no fixed size means the largest digest.
      return CheckedApplet(row.algorithm, row.digest_size != 0 ? row.digest_size : kMaxDigestSize);
    }
    if (!ManySizes(row)) continue;
    // TAG-BITS: a multiple of 8, without leading zeros.
    const std::size_t dash = tag.rfind('-');
    if (dash == std::string_view::npos || !HasWord(row.tags, tag.substr(0, dash))) continue;
    const std::string_view bits = tag.substr(dash + 1);
    // Three digits at most keep the value under 1000, and no leading zero means it is never 0.
    if (bits.empty() || bits.size() > 3 || bits[0] == '0') continue;
    std::size_t value = 0;
    for (char c : bits) {
      if (c < '0' || c > '9') return nullptr;
      value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    // "256" builds up as 2, 25, 256 and asks for 32 bytes; a size too large gets null from
    // `CheckedApplet`.
    if (value % 8 != 0) return nullptr;
    return CheckedApplet(row.algorithm, value / 8);
  }
  return nullptr;
}

}  // namespace digestbox
