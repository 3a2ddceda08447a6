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
  kSha3_512
};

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
