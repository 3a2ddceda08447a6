// Several digests of one algorithm side by side, one message per lane, on a kernel that hashes
// independent streams at once: a long list of large files keeps a core busy where one stream
// would leave most of it idle waiting on its own chain of steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "hash/applets.h"
#include "hash/md5.h"

namespace digestbox {

// When a list engine hashes files side by side.
enum class LaneUse : std::uint8_t {
  kWhereFaster,  // where the applet has a lane kernel that runs here and beats one stream
  kNever,        // one file at a time per worker
  kAlways,       // for every applet with lanes, with the portable kernel where no faster one
                 // runs (same digests, no gain: for tests on every host)
};

class LaneHasher {
 public:
  // A hasher of kMd5MostLanes lanes for the applet, or none where `use` gives no lanes (for
  // now MD5 alone has a lane kernel). Throws std::bad_alloc when memory runs out.
  static std::unique_ptr<LaneHasher> New(const Applet& applet, LaneUse use);

  std::size_t lanes() const { return kMd5MostLanes; }

  // A new message in `lane`.
  void Start(std::size_t lane) noexcept { states_[lane] = Md5State(); }
  // Adds `size` bytes at `data` to the message in `lane`. A run of whole blocks may be held back
  // to go through the kernel with other lanes' at the next Flush: `data` must stay as it is
  // until then.
  void Write(std::size_t lane, const void* data, std::size_t size) noexcept;
  // Absorbs everything held back.
  void Flush() noexcept;
  // The digest (raw bytes) of the message in `lane`, everything written to it absorbed.
  std::string Finish(std::size_t lane);

 private:
  explicit LaneHasher(Md5LaneKernel kernel) : kernel_(kernel) {}

  Md5LaneKernel kernel_;
  Md5State states_[kMd5MostLanes];
  // What is held back: `held_` lanes, each with `held_blocks_` blocks.
  Md5State* held_states_[kMd5MostLanes] = {};
  const unsigned char* held_data_[kMd5MostLanes] = {};
  bool is_held_[kMd5MostLanes] = {};
  std::size_t held_ = 0;
  std::size_t held_blocks_ = 0;
};

}  // namespace digestbox
