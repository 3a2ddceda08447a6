// Several digests of one algorithm side by side, one message per lane, on a kernel that hashes
// independent streams at once: a long list of large files keeps a core busy where one stream
// would leave most of it idle waiting on its own chain of steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "hash/applets.h"

namespace digestbox {

// The most lanes any lane hasher holds: a list engine holds at most this many files in flight
// for one worker, and no lane kernel may take more (asserted against every algorithm in
// hash/choice.h).
inline constexpr std::size_t kMostLanesOfAll = 16;

// When a list engine hashes files side by side.
enum class LaneUse : std::uint8_t {
  kWhereFaster,  // where the applet has a lane kernel that runs here and beats one stream
  kNever,        // one file at a time per worker
  kAlways,       // for every applet with lanes, with the portable kernel where no faster one
                 // runs (same digests, no gain: for tests on every host)
};

class LaneHasher {
 public:
  // A lane hasher for the applet, or none where `use` gives no lanes. `files`: about how many
  // files it will hash, which may pick a kernel of fewer lanes (hash/choice.h), and bounds the
  // lanes it holds (at least one). Throws
  // std::bad_alloc when memory runs out.
  static std::unique_ptr<LaneHasher> New(const Applet& applet, LaneUse use,
                                         std::size_t files = SIZE_MAX);

  virtual ~LaneHasher() = default;

  // How many messages it holds side by side.
  virtual std::size_t lanes() const noexcept = 0;
  // The largest write between flushes that still goes through the lanes; a larger one is
  // hashed on its own.
  virtual std::size_t most_write() const noexcept { return SIZE_MAX; }
  // A new message in `lane`.
  virtual void Start(std::size_t lane) noexcept = 0;
  // Adds `size` bytes at `data` to the message in `lane`. A run of whole blocks may be held back
  // to go through the kernel with other lanes' at the next Flush: `data` must stay as it is
  // until then.
  virtual void Write(std::size_t lane, const void* data, std::size_t size) noexcept = 0;
  // Absorbs everything held back.
  virtual void Flush() noexcept = 0;
  // The digest (raw bytes) of the message in `lane`, everything written to it absorbed.
  virtual std::string Finish(std::size_t lane) = 0;
};

}  // namespace digestbox
