// The hasher: each applet's algorithm as an incremental hasher and as a one-shot sum, over the
// hash library or our own kernel, whichever hash/choice.h chooses on this processor. This is the
// only place that knows the hash library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hash/applets.h"

namespace digestbox {

// Prepares the hash library once per process: quiet (never writes to standard error) and
// with every algorithm available whatever the system's FIPS setting. Safe to call again.
void InitHashLibrary();
// Whether InitHashLibrary has run.
bool HashLibraryStarted();

// A running digest of one algorithm: the hash library's, or our own.
class Hasher {
 public:
  class State;  // the running digest itself, defined where the hash library is known

  Hasher(Hasher&& other) noexcept;
  Hasher& operator=(Hasher&& other) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  ~Hasher();

  void Write(const void* data, std::size_t size) noexcept;
  void Write(std::string_view data) noexcept { Write(data.data(), data.size()); }
  // The digest of everything written so far (raw bytes); writing may go on afterwards. Throws
  // std::bad_alloc when memory runs out.
  std::string Sum() const;
  // The digest of everything written, leaving the hasher in its initial state for new data
  // (even when making the returned string fails).
  std::string Finish();
  // Back to the initial state, what was written forgotten.
  void Reset();
  // An independent hasher in the same state. Throws std::bad_alloc when memory runs out.
  Hasher Copy() const;
  // The applet it hashes for.
  const Applet& applet() const { return *applet_; }

 private:
  friend std::optional<Hasher> NewHasher(const Applet& applet);
  Hasher(const Applet& applet, std::unique_ptr<State> state);
  const Applet* applet_;
  std::unique_ptr<State> state_;
};

// Does the start-up that the applet's hashers need beforehand: for an algorithm of the hash
// library, the library's, which opens a file once. Afterwards NewHasher opens none.
void PrepareAlgorithm(const Applet& applet);
// Whether the applet's hashers need no more start-up: their algorithm is not the library's, or
// the library has started.
bool AlgorithmPrepared(const Applet& applet);

// A fresh hasher for the applet's algorithm; none when the library cannot make one. Throws
// std::bad_alloc when memory runs out.
std::optional<Hasher> NewHasher(const Applet& applet);
// The same by the applet's name; none for a name outside the applet table.
std::optional<Hasher> NewHasher(std::string_view applet);

// BLAKE3's tree, for an input hashed in parts apart (on threads of the caller's) and joined.
// Its chunks of kTreeChunk bytes are the leaves of a binary tree whose left subtrees are whole
// and hold a power of two of chunks, so that a part of a power of two times kTreeChunk bytes,
// starting at a multiple of its size, is a subtree of its own, and so is the input's last
// part, of any size from one byte. A subtree's value is the chaining value of its top node.
inline constexpr std::size_t kTreeChunk = 1024;
struct TreeValue {
  unsigned char bytes[32];
};

// Whether the applet's algorithm is such a tree (BLAKE3).
bool IsTree(const Applet& applet);

// The value of the subtree of the `size` bytes (at least one) at `data`, which stand at byte
// `offset` of a longer input: `offset` a multiple of kTreeChunk and `size` a power of two times
// kTreeChunk that divides `offset`, or any size when the bytes end the input.
TreeValue SubtreeValue(const void* data, std::size_t size, std::uint64_t offset) noexcept;

// The value of the subtree made of the parts whose values are `values` (at least one), in order:
// parts of one size as SubtreeValue takes them, the last maybe smaller, together a subtree as
// SubtreeValue takes one (a power of two of them, or the input's last ones). `values` is used
// as room and overwritten.
TreeValue JoinedValue(std::span<TreeValue> values) noexcept;

// The digest of `digest_size` bytes (1 to 64) of a whole input made of two or more parts whose
// values are `values`, in order, as JoinedValue takes them; `values` is overwritten. Throws
// std::bad_alloc when memory runs out.
std::string TreeDigest(std::span<TreeValue> values, std::size_t digest_size);

// Lowercase hexadecimal, two digits per byte, high nibble first.
std::string HexText(std::string_view bytes);
// The same appended to `*out`.
void AppendHexText(std::string_view bytes, std::string* out);

// The digest text of `data` under the applet's algorithm; empty for an unknown name. The tool
// itself digests through a Hasher; this one-shot form serves the tests, the fuzz targets and the
// benchmarks as the plain reference.
std::string StrHash(std::string_view applet, std::string_view data);

}  // namespace digestbox
