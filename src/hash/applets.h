// The applet table: the nine names the tool answers to, each with its digest algorithm and the
// size of its digests. The hasher, the installer, the tests and the benchmarks read it, and
// CMake reads the names from it for the links it installs (cmake/Install.cmake).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace digestbox {

enum class Algorithm {
  kMd5,
  kSha1,
  kSha256,
  kSha384,
  kSha512,
  kSha3_224,
  kSha3_256,
  kSha3_384,
  kSha3_512,
  // Checked by digestbox-check only: no applet makes them.
  kSha224,
  kSha512_224,
  kSha512_256,
  kBlake2b,  // of any whole number of bytes up to 64
  kBlake2s256,
  kSm3,
  kBlake3,  // 32 bytes, and when told any whole number of bytes up to 64
  kRipemd160,
  kWhirlpool,
  kTiger,
  kGost12_256,
  kGost12_512,
  kGost94,
  kGost94CryptoPro,
  kShake128,  // of any whole number of bytes up to 64, 16 by default
  kShake256,  // the same, 32 by default
  kCrc32,
  kXxh32,
  kXxh64,
  kXxh3,
  kXxh128,
};

// How many algorithms there are: each value above is below it.
inline constexpr std::size_t kAlgorithmCount = static_cast<std::size_t>(Algorithm::kXxh128) + 1;

struct Applet {
  std::string_view name;
  Algorithm algorithm;
  std::size_t digest_size;  // bytes
};

// In this order the installer walks the table; an applet is its position here.
// clang-format off
inline constexpr std::array<Applet, 9> kApplets = {{
    {"md5sum",     Algorithm::kMd5,      16},
    {"sha1sum",    Algorithm::kSha1,     20},
    {"sha256sum",  Algorithm::kSha256,   32},
    {"sha384sum",  Algorithm::kSha384,   48},
    {"sha512sum",  Algorithm::kSha512,   64},
    {"sha3sum224", Algorithm::kSha3_224, 28},
    {"sha3sum256", Algorithm::kSha3_256, 32},
    {"sha3sum384", Algorithm::kSha3_384, 48},
    {"sha3sum512", Algorithm::kSha3_512, 64},
}};
// clang-format on

// The names alone, in table order.
inline constexpr std::array<std::string_view, kApplets.size()> HashNames = [] {
  std::array<std::string_view, kApplets.size()> names{};
  for (std::size_t i = 0; i < kApplets.size(); ++i) names[i] = kApplets[i].name;
  return names;
}();

// The algorithms digestbox-check checks: the applets' and more of the hash library's. A row is
// all the checker knows of one: adding a row adds an algorithm to check. Rows of one digest size
// come in the order an untagged line of that size tries them, the most used first.
// Whether an untagged line of an algorithm's length, in a list that says no algorithm, tries it.
enum class Untold {
  kTried,
  // A checksum, not made to resist a forged file (anyone can make a file whose XXH128 or CRC-32
  // is a given value): tried only at a length that no cryptographic algorithm of one size makes,
  // so that a file made to match it never passes a line of a cryptographic digest.
  kAlone,
  // Checked only when told (a tag, -a, the list's name): so slow that trying it on every file of
  // its length that matches nothing else would cost more than the list (GOST R 34.11-94 hashes
  // a GiB in 21 s on an AMD EPYC of family 25, SHA-256 in 0.7).
  kNever,
};

struct CheckedAlgorithm {
  Algorithm algorithm;
  std::string_view name;     // as messages name it
  std::size_t digest_size;   // bytes; 0: any whole number from 1 to 64 (BLAKE2b)
  std::string_view tags;     // what lines that say their algorithm put before ` (NAME) = `,
                             // blank-separated, in any case; with many sizes also followed by
                             // `-BITS` (the tag alone: digest_size, or 512 bits with 0)
  std::string_view aliases;  // what else -a takes, besides the tags, in any case
  std::string_view lists;    // the names of the lists it makes, as checkers of every maker
                             // know them, blank-separated, in any case: a whole file name, or
                             // with a leading `.` the end of one
  Untold untold = Untold::kTried;
  bool extendable = false;   // an extendable output (SHAKE): digest_size is its length untold;
                             // tagged, named by -a or by the list's name, any whole number of
                             // bytes from 1 to 64, as the digest's length says
  bool other_sizes = false;  // with digest_size: any whole number of bytes from 1 to 64 too,
                             // where a tag's `-BITS`, -a or the list's name tells (BLAKE3)
};

// Whether the row's tags take `-BITS` for its other sizes (BLAKE2b, BLAKE3); an extendable
// output takes its length from the digest instead.
constexpr bool ManySizes(const CheckedAlgorithm& row) {
  return row.digest_size == 0 || row.other_sizes;
}

inline constexpr std::size_t kMaxDigestSize = 64;

// clang-format off
inline constexpr std::array<CheckedAlgorithm, 30> kCheckedAlgorithms = {{
    {Algorithm::kMd5,        "MD5",         16, "MD5",                                 "md5sum",
     "MD5SUMS .md5 .md5sum .md5sums"},
    {Algorithm::kSha1,       "SHA-1",       20, "SHA1 SHA-1",                          "sha1sum",
     "SHA1SUMS .sha1 .sha1sum .sha1sums"},
    {Algorithm::kRipemd160,  "RIPEMD-160",  20, "RIPEMD160 RIPEMD-160 RMD160",         "",
     "RIPEMD160SUMS RMD160SUMS .rmd160 .ripemd160"},
    {Algorithm::kSha224,     "SHA-224",     28, "SHA224 SHA2-224 SHA-224",             "sha224sum",
     "SHA224SUMS .sha224 .sha224sum .sha224sums"},
    {Algorithm::kSha256,     "SHA-256",     32, "SHA256 SHA2-256 SHA-256",             "sha256sum",
     "SHA256SUMS .sha256 .sha256sum .sha256sums"},
    {Algorithm::kBlake3,     "BLAKE3",      32, "BLAKE3",                              "b3sum",
     "B3SUMS BLAKE3SUMS .b3 .b3sum .b3sums .blake3", Untold::kTried, false, true},
    {Algorithm::kSha384,     "SHA-384",     48, "SHA384 SHA2-384 SHA-384",             "sha384sum",
     "SHA384SUMS .sha384 .sha384sum .sha384sums"},
    {Algorithm::kSha512,     "SHA-512",     64, "SHA512 SHA2-512 SHA-512",             "sha512sum",
     "SHA512SUMS .sha512 .sha512sum .sha512sums"},
    {Algorithm::kSha3_224,   "SHA3-224",    28, "SHA3-224",                            "sha3sum224 sha3_224",
     "SHA3-224SUMS .sha3-224 .sha3_224 .sha3sum224"},
    {Algorithm::kSha3_256,   "SHA3-256",    32, "SHA3-256",                            "sha3sum256 sha3_256",
     "SHA3-256SUMS .sha3-256 .sha3_256 .sha3sum256"},
    {Algorithm::kSha3_384,   "SHA3-384",    48, "SHA3-384",                            "sha3sum384 sha3_384",
     "SHA3-384SUMS .sha3-384 .sha3_384 .sha3sum384"},
    {Algorithm::kSha3_512,   "SHA3-512",    64, "SHA3-512",                            "sha3sum512 sha3_512",
     "SHA3-512SUMS .sha3-512 .sha3_512 .sha3sum512"},
    {Algorithm::kSha512_224, "SHA-512/224", 28, "SHA512/224 SHA2-512/224 SHA-512/224", "sha512-224 sha512_224",
     "SHA512-224SUMS .sha512-224 .sha512_224"},
    {Algorithm::kSha512_256, "SHA-512/256", 32, "SHA512/256 SHA2-512/256 SHA-512/256", "sha512-256 sha512_256",
     "SHA512-256SUMS .sha512-256 .sha512_256"},
    {Algorithm::kBlake2b,    "BLAKE2b",      0, "BLAKE2b",                             "b2sum blake2 blake2b512",
     "B2SUMS BLAKE2SUMS BLAKE2BSUMS .b2 .b2sum .blake2 .blake2b"},
    {Algorithm::kBlake2s256, "BLAKE2s-256", 32, "BLAKE2s-256 BLAKE2s",                 "blake2s256",
     "BLAKE2SSUMS .blake2s .blake2s256"},
    {Algorithm::kSm3,        "SM3",         32, "SM3",                                 "",
     "SM3SUMS .sm3 .sm3sum"},
    {Algorithm::kShake128,   "SHAKE128",    16, "SHAKE128 SHAKE-128",                  "",
     "SHAKE128SUMS .shake128", Untold::kTried, true},
    {Algorithm::kShake256,   "SHAKE256",    32, "SHAKE256 SHAKE-256",                  "",
     "SHAKE256SUMS .shake256", Untold::kTried, true},
    {Algorithm::kWhirlpool,  "Whirlpool",   64, "WHIRLPOOL",                           "",
     "WHIRLPOOLSUMS .whirlpool"},
    {Algorithm::kTiger,      "Tiger",       24, "TIGER",                               "",
     "TIGERSUMS .tiger"},
    {Algorithm::kGost12_256, "GOST12-256",  32, "GOST12-256 STREEBOG256 STREEBOG-256", "gost12_256",
     "GOST12-256SUMS .gost12-256 .gost12_256"},
    {Algorithm::kGost12_512, "GOST12-512",  64, "GOST12-512 STREEBOG512 STREEBOG-512", "gost12_512",
     "GOST12-512SUMS .gost12-512 .gost12_512"},
    {Algorithm::kGost94,     "GOST94",      32, "GOST94 GOST",                         "",
     "GOST94SUMS .gost94 .gost", Untold::kNever},
    {Algorithm::kGost94CryptoPro, "GOST94-CryptoPro", 32, "GOST94-CRYPTOPRO",          "gost94_cryptopro",
     "GOST94-CRYPTOPROSUMS .gost94-cryptopro", Untold::kNever},
    {Algorithm::kCrc32,      "CRC-32",       4, "CRC32 CRC-32",                        "",
     "CRC32SUMS .crc32 .sfv", Untold::kAlone},
    {Algorithm::kXxh32,      "XXH32",        4, "XXH32",                               "",
     "XXH32SUMS .xxh32", Untold::kAlone},
    {Algorithm::kXxh64,      "XXH64",        8, "XXH64",                               "xxhsum",
     "XXH64SUMS XXHSUMS .xxh64 .xxh", Untold::kAlone},
    {Algorithm::kXxh3,       "XXH3",         8, "XXH3",                                "",
     "XXH3SUMS .xxh3", Untold::kAlone},
    {Algorithm::kXxh128,     "XXH128",      16, "XXH128",                              "",
     "XXH128SUMS .xxh128", Untold::kAlone},
}};
// clang-format on

// The entry of `algorithm` in kCheckedAlgorithms.
constexpr const CheckedAlgorithm& CheckedRow(Algorithm algorithm) {
  for (const CheckedAlgorithm& row : kCheckedAlgorithms) {
    if (row.algorithm == algorithm) return row;
  }
  return kCheckedAlgorithms[0];  // every algorithm has a row (asserted below)
}

static_assert(
    [] {
      for (const Applet& a : kApplets) {
        const CheckedAlgorithm& row = CheckedRow(a.algorithm);
        if (row.algorithm != a.algorithm || row.digest_size != a.digest_size) return false;
      }
      for (const CheckedAlgorithm& row : kCheckedAlgorithms) {
        if (row.digest_size > kMaxDigestSize || row.tags.empty()) return false;
        if (row.extendable && row.digest_size == 0) return false;
      }
      return true;
    }(),
    "every applet's algorithm is checked, at its size");

// What the checker hashes with: the algorithm `algorithm` with digests of `digest_size` bytes, as
// an applet entry (the applet's own for the nine). Null when the algorithm has no such size.
const Applet* CheckedApplet(Algorithm algorithm, std::size_t digest_size);

// The algorithm that `name` names for -a: an applet name, a tag, or an alias of
// kCheckedAlgorithms, in any case. Null for none.
const CheckedAlgorithm* CheckedAlgorithmNamed(std::string_view name);

// The algorithm that the name of the list at `path` names (its last element, in any case:
// SHA256SUMS, sha256sums, NAME.sha256, NAME.b2, ...), or null.
const CheckedAlgorithm* AlgorithmOfListName(std::string_view path);

// The applet of the tag `tag` (a line's text before ` (`, in any case; BLAKE2b's and BLAKE3's
// with `-BITS` or alone), or null when no row has it.
const Applet* AppletOfTag(std::string_view tag);

// The position of the first entry whose name equals `name` byte for byte, or -1.
constexpr int LookupApplet(std::string_view name) {
  for (std::size_t i = 0; i < kApplets.size(); ++i) {
    if (kApplets[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// The entry named `name`, or null.
constexpr const Applet* FindApplet(std::string_view name) {
  const int i = LookupApplet(name);
  return i < 0 ? nullptr : &kApplets[static_cast<std::size_t>(i)];
}

}  // namespace digestbox
