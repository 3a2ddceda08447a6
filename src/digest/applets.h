// The applet table: the nine names the tool answers to, one per digest algorithm.
#pragma once

#include <array>
#include <string_view>

namespace digestbox {

// In this order the installer walks the table; an applet is its position here.
inline constexpr std::array<std::string_view, 9> HashNames = {
    "md5sum",     "sha1sum",    "sha256sum",  "sha384sum",  "sha512sum",
    "sha3sum224", "sha3sum256", "sha3sum384", "sha3sum512",
};

// The position of the first entry equal to `name` byte for byte, or -1.
constexpr int LookupApplet(std::string_view name) {
  for (std::size_t i = 0; i < HashNames.size(); ++i) {
    if (HashNames[i] == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace digestbox
