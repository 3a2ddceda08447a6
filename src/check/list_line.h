// The lines of a digest list, as digestbox-check reads them: the forms that digestbox, the
// system's digest tools and `openssl dgst` write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hash/applets.h"

namespace digestbox {

// The longest line a list may hold, its line feed excluded: a longer one is malformed, and is
// never held whole in memory.
inline constexpr std::size_t kMaxListLine = 64 * 1024;

// A well-formed line of a list, taken apart.
struct ListLine {
  std::string hex;                 // the digest text, lowercased: hex digits only, even length
  std::string name;                // the file name, unescaped
  const Applet* tagged = nullptr;  // the algorithm, at its size, that the line's tag names, or
                                   // null (no tag)
  std::string unsupported;         // when a line in the tagged form is malformed for its tag
                                   // alone, naming no algorithm checked here: that tag
  bool wrong_length = false;       // with `unsupported`: the tag names an algorithm checked
                                   // here, at a length it does not make (BLAKE2b-100)
  bool one_space = false;          // untagged, in the one-space form `HEX NAME`
};

// Takes apart one line, its line feed removed; a carriage return at its end is dropped here, and
// spaces and tabs at its start are skipped. The forms:
//   HEX  NAME        HEX *NAME        (digestbox, the system's tools; the blank after HEX may be
//                                      a tab)
//   HEX NAME                          (one space, where that is unambiguous: NAME starts with
//                                      neither a space nor `*`, or is one byte long)
//   \HEX  NAME       \HEX *NAME       (escaped: \\, \n and \r in NAME stand for a backslash, a
//                                      line feed and a carriage return; any other backslash makes
//                                      the line malformed)
//   TAG (NAME) = HEX                  (tagged, and \TAG (NAME) = HEX escaped; TAG one of the
//                                      tags of kCheckedAlgorithms, in any case: SHA256, SHA3-256,
//                                      BLAKE2b, BLAKE2b-256, SM3, ...)
//   TAG(NAME)= HEX                    (openssl dgst: SHA2-256, SHA2-512/256, BLAKE2B-512, ...)
//   TAG   (NAME) = HEX                (the tag padded with spaces to one width: MD5, SHA1)
// An extendable output's tag (SHAKE128) takes the length of its digest, from 1 to 64 bytes.
// As the system's checkers read them: the spaces after TAG are optional, blanks around `=` are
// optional, NAME runs to the last `)` of the line, and each line is read on its own (a list
// may mix the forms and the algorithms). Hex digits in either case. Null for a malformed line: a
// form it is not, an unknown tag, a hex field with a byte that is not a hex digit (NUL included),
// of a length no checked algorithm's digest has, or, after a tag, not that tag's length; an empty
// name, or one holding a NUL (the system's checkers would cut the name there).
std::optional<ListLine> ParseListLine(std::string_view line);
// The same into `*out`, whose strings' room is used again (a list's lines parsed one after
// another allocate nothing): false for a malformed line, `*out` then unspecified.
bool ParseListLine(std::string_view line, ListLine* out);

// Takes apart a line of SFV's shape, `NAME HEX`: the name, one space and a CRC-32 of 8 hex
// digits in either case at the line's end, as makers of SFV files write it (cksfv, rhash --sfv);
// the name as it stands (SFV has no escapes). Tagged as CRC-32. A carriage return at the end is
// dropped, and blanks at the start skipped. cksum's lines (`CRC SIZE NAME`, decimal) are not
// SFV's. False, `*out` unchanged, for a line of another shape.
bool ParseSfvLine(std::string_view line, ListLine* out);

// Whether the line has the tagged form's shape, `TAG (NAME) = HEX` or `TAG(NAME)= HEX`, whatever
// its tag and its digest's length: such a line is never read as another form.
bool HasTaggedShape(std::string_view line);

// A hashdeep manifest's columns, as its `%%%% size,md5,sha256,filename` line names them: the
// algorithm of each digest column, in order. Empty for a list that is no manifest.
struct HashdeepColumns {
  std::vector<const Applet*> digests;
};

// Whether `line` starts a hashdeep manifest: `%%%% HASHDEEP-1.0`.
bool IsHashdeepStart(std::string_view line);
// A manifest's columns line, `%%%% size,COLUMN,...,filename`, into `*out`: the size first, the
// name last, each column between an algorithm checked here (md5, sha1, sha256, tiger,
// whirlpool, in any case) and none twice. False, `*out` unchanged, for any other line.
bool ParseHashdeepColumns(std::string_view line, HashdeepColumns* out);
// An entry of a manifest of `columns`: `SIZE,HEX,...,NAME`, the name all that follows the last
// digest's comma (commas included). Into `*out`: the digests' hex, lowercased, one after another
// in column order, `tagged` the first column's algorithm, and the name; the size in decimal into
// `*size`. False for a line of another shape, a digest not of its column's length, an empty
// name or one holding a NUL.
bool ParseHashdeepLine(std::string_view line, const HashdeepColumns& columns, ListLine* out,
                       std::uint64_t* size);

// A line that is no entry and no malformed line either: empty (a lone carriage return
// included) or a comment, starting with `#` (or `;`, as SFV files write them). The system's
// checkers skip these without a word.
bool IsIgnoredListLine(std::string_view line);

// The algorithms an untagged digest of `hex_length` hex digits may be of, at that size, in the
// order they are tried: the most used first (kCheckedAlgorithms' order). A checksum (XXH128,
// CRC-32) is one only at a length that no cryptographic algorithm of one size makes (8 and 16
// hex digits): at 32 an XXH128 list is checked when told (-a, a tag, its list's name), never
// untold in place of MD5. None for a length no checked algorithm has.
struct Candidates {
  std::array<const Applet*, kCheckedAlgorithms.size()> at{};
  std::size_t count = 0;
};
Candidates CandidatesOfLength(std::size_t hex_length);

// A name as the check report prints it, as the system's checkers print it: unchanged, or, when
// it holds a line feed, with every backslash, line feed and carriage return in it escaped (\\,
// \n, \r) so that the report line can start with a backslash. `*escaped` says which. A name
// with a backslash or a carriage return but no line feed is printed as it is.
std::string EscapedName(std::string_view name, bool* escaped);

}  // namespace digestbox
