// The hasher: each applet's algorithm as an incremental hasher and as a one-shot sum, over the
// hash library or our own kernel, whichever hash/choice.h chooses on this processor. This is the
// only place that knows the hash library.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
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

 private:
  friend std::optional<Hasher> NewHasher(const Applet& applet);
  explicit Hasher(std::unique_ptr<State> state);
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

// Lowercase hexadecimal, two digits per byte, high nibble first.
std::string HexText(std::string_view bytes);
// The same appended to `*out`.
void AppendHexText(std::string_view bytes, std::string* out);

// The digest text of `data` under the applet's algorithm; empty for an unknown name. The tool
// itself digests through a Hasher; this one-shot form serves the tests, the fuzz targets and the
// benchmarks as the plain reference.
std::string StrHash(std::string_view applet, std::string_view data);

}  // namespace digestbox
