// The streaming standard-input digest equals trim-then-digest of the whole input, for any input
// and any split into reads. Input: one byte choosing the hold limit, one byte seeding the cuts,
// then the data.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "digest/stdin_digest.h"
#include "fuzz_check.h"
#include "hash/hasher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t hold_limit = data[0] % 16;  // small, so that long runs are saved as state
  std::uint32_t seed = data[1];
  std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  using digestbox::HexText;
  const std::string expected = digestbox::StrHash("sha1sum", digestbox::TrimSpace(input));
  digestbox::TrimmedDigest streamed(*digestbox::NewHasher("sha1sum"), hold_limit);
  for (std::size_t at = 0; at < input.size();) {
    seed = seed * 1103515245u + 12345u;
    std::size_t piece = (seed >> 16) % 7;  // 0 to 6 bytes: empty pieces and cuts everywhere
    piece = std::min(piece, input.size() - at);
    streamed.Feed(input.substr(at, piece));
    at += piece;
  }
  FUZZ_CHECK(HexText(streamed.Finish()) == expected);
  return 0;
}
