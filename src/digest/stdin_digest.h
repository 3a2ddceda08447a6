// The standard-input digest: the input with the white space around it trimmed, digested as it
// is read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "hash/hasher.h"

namespace digestbox {

// True for the white-space characters that trimming removes: ASCII tab, line feed, vertical
// tab, form feed, carriage return and space, and the other Unicode White_Space characters.
bool IsTrimmedSpace(char32_t c);

// `text` without the white space at both ends. An invalid UTF-8 byte counts as no space. The
// tool trims as it reads (TrimmedDigest); this whole-text form is the plain reference for the
// tests and the fuzz targets.
std::string_view TrimSpace(std::string_view text);

// Digests a stream as if it were trimmed whole, holding back only white space that may turn
// out to be trailing. A long run of it is not kept: the hasher's state at its start is.
class TrimmedDigest {
 public:
  explicit TrimmedDigest(Hasher hasher, std::size_t held_space_limit = kHeldSpaceLimit)
      : hasher_(std::move(hasher)), held_space_limit_(held_space_limit) {}

  // Takes the next piece of the stream, of any size, cut anywhere.
  void Feed(std::string_view piece);
  // The digest (raw bytes) of the trimmed stream. Call once, after the last Feed.
  std::string Finish();

  // White space held back in memory before the hasher's state is saved instead.
  static constexpr std::size_t kHeldSpaceLimit = 64 * 1024;

 private:
  enum class Kind { kSkip, kHash, kHold };
  std::size_t Process(const unsigned char* p, std::size_t n, bool final);
  void Close(const unsigned char* p, std::size_t from, std::size_t to, Kind kind);

  Hasher hasher_;
  std::size_t held_space_limit_;
  std::optional<Hasher> before_space_;  // state before a long run of trailing-candidate space
  std::string held_;                    // white space after the last non-space character
  unsigned char carry_[4] = {};         // an incomplete character cut off by the piece's end
  std::size_t carry_len_ = 0;
  bool started_ = false;  // a non-space character has been seen
};

// Reads standard input to its end and prints the digest text of it, trimmed, with a line feed.
// A read error prints nothing.
void DigestStandardInput(const Applet& applet);

}  // namespace digestbox
