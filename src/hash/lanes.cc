#include "hash/lanes.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "hash/choice.h"

namespace digestbox {
namespace {

// Writes a lane makes on its own (a write that is not whole blocks) go through our fastest
// one-stream kernel here: the table's, or where the table takes the library's, the last of the
// algorithm's stream kernels (listed slowest first) that runs.
template <HashAlgorithm A>
Kernel StreamKernelHere(Algorithm algorithm) {
  const Kernel chosen = KernelsHere(algorithm).stream;
  if (chosen != Kernel::kLibrary) return chosen;
  Kernel fastest = Kernel::kPortable;
  for (Kernel k : A::kStreamKernels) {
    if (A::Runs(k, ThisCpu())) fastest = k;
  }
  return fastest;
}

// The lane hasher of the algorithms whose blocks divide a piece (MD5, SHA-1 and SHA-2: 64 and
// 128 bytes). A write of whole blocks to a lane with no partial block is held back, to go through
// the kernel with the other lanes' writes of as many blocks; anything else is written to its lane
// alone, after what the lane has held back.
template <HashAlgorithm Algo>
class BlockLaneHasher final : public LaneHasher {
 public:
  BlockLaneHasher(Kernel kernel, Kernel stream, std::size_t digest_size, std::size_t width)
      : kernel_(kernel), stream_(stream), digest_size_(digest_size), width_(width) {}

  std::size_t lanes() const noexcept override { return width_; }
  void Start(std::size_t lane) noexcept override { states_[lane] = Algo::Start(digest_size_); }

  void Write(std::size_t lane, const void* data, std::size_t size) noexcept override {
    if (size == 0) return;
    typename Algo::State& s = states_[lane];
    constexpr std::size_t kBlock = Algo::kBlockSize;
    const bool whole = s.buffer.length % kBlock == 0 && size % kBlock == 0;
    if (is_held_[lane] || !whole || (held_ > 0 && size / kBlock != held_blocks_)) {
      if (is_held_[lane]) Flush();  // its earlier bytes go first
      Algo::Write(stream_, &s, data, size);
      return;
    }
    held_states_[held_] = &s;
    held_data_[held_] = static_cast<const unsigned char*>(data);
    held_blocks_ = size / kBlock;
    is_held_[lane] = true;
    ++held_;
  }

  void Flush() noexcept override {
    if (held_ == 0) return;
    // One lane alone goes through the stream kernel: a lane kernel's call costs about as much
    // with one lane filled as with all (on an AMD EPYC of family 25, MD5's AVX2 lanes 0.38 GB/s
    // with one, against one stream's 0.71), and a list's last file in flight is often alone:
    // 39 files of 1 MiB and one of 64 MiB on one processor took MD5 157 ms so, against 238,
    // and SHA-512 234 against 329.
    if (held_ == 1) {
      Algo::Write(stream_, held_states_[0], held_data_[0], held_blocks_ * Algo::kBlockSize);
    } else {
      Algo::WriteLanes(kernel_, held_states_, held_data_, held_, held_blocks_);
    }
    for (bool& held : is_held_) held = false;
    held_ = 0;
  }

  std::string Finish(std::size_t lane) override {
    if (is_held_[lane]) Flush();
    unsigned char digest[64];
    Algo::Sum(stream_, states_[lane], digest, digest_size_);
    return std::string(reinterpret_cast<const char*>(digest), digest_size_);
  }

 private:
  Kernel kernel_, stream_;
  std::size_t digest_size_;
  std::size_t width_;  // the lanes held: the kernel's, or fewer
  typename Algo::State states_[Algo::kMostLanes];
  // What is held back: `held_` lanes, each with `held_blocks_` blocks.
  typename Algo::State* held_states_[Algo::kMostLanes] = {};
  const unsigned char* held_data_[Algo::kMostLanes] = {};
  bool is_held_[Algo::kMostLanes] = {};
  std::size_t held_ = 0;
  std::size_t held_blocks_ = 0;
};

// SHA-3's blocks (its rate: 72 to 144 bytes) do not divide a piece (8192 bytes or 16 KiB), so
// the lanes' block boundaries drift apart from piece to piece. Each lane's bytes are gathered
// behind its partial block in a staging area; a flush runs as many whole blocks of every lane
// through the kernel as the shortest has, and writes what is left of each (at most a block or so,
// far less than a piece) on its own.
class Sha3LaneHasher final : public LaneHasher {
 public:
  Sha3LaneHasher(Kernel kernel, Kernel, std::size_t digest_size, std::size_t width)
      : kernel_(kernel),
        digest_size_(digest_size),
        width_(width),
        stage_(std::make_unique<unsigned char[]>(Sha3::kMostLanes * kStage)) {}

  std::size_t lanes() const noexcept override { return width_; }
  std::size_t most_write() const noexcept override { return kStage - kHead; }
  void Start(std::size_t lane) noexcept override {
    states_[lane] = Sha3::Start(digest_size_);
    staged_[lane] = 0;
  }

  void Write(std::size_t lane, const void* data, std::size_t size) noexcept override {
    if (size == 0) return;
    if (staged_[lane] + size > kStage - kHead) Flush();
    if (size > kStage - kHead) {
      Sha3::Write(Kernel::kPortable, &states_[lane], data, size);
      return;
    }
    std::memcpy(Staged(lane) + staged_[lane], data, size);
    staged_[lane] += size;
  }

  void Flush() noexcept override {
    Sha3State* states[Sha3::kMostLanes];
    const unsigned char* data[Sha3::kMostLanes];
    std::size_t bytes[Sha3::kMostLanes];
    std::size_t lanes = 0, blocks = ~std::size_t{0};
    for (std::size_t k = 0; k < Sha3::kMostLanes; ++k) {
      if (staged_[k] == 0) continue;
      // The partial block goes just before the staged bytes, which makes them one run.
      Sha3State& s = states_[k];
      unsigned char* from = Staged(k) - s.have;
      std::memcpy(from, s.block, s.have);
      states[lanes] = &s;
      data[lanes] = from;
      bytes[lanes] = s.have + staged_[k];
      blocks = std::min(blocks, bytes[lanes] / s.rate);
      s.have = 0;
      staged_[k] = 0;
      ++lanes;
    }
    if (lanes == 0) return;
    if (lanes > 1) Sha3::WriteLanes(kernel_, states, data, lanes, blocks);
    if (lanes == 1) blocks = 0;
    for (std::size_t k = 0; k < lanes; ++k) {
      const std::size_t done = blocks * states[k]->rate;
      Sha3::Write(Kernel::kPortable, states[k], data[k] + done, bytes[k] - done);
    }
  }

  std::string Finish(std::size_t lane) override {
    if (staged_[lane] != 0) Flush();
    unsigned char digest[64];
    Sha3::Sum(Kernel::kPortable, states_[lane], digest, digest_size_);
    return std::string(reinterpret_cast<const char*>(digest), digest_size_);
  }

 private:
  // Each lane's staging area: room for a partial block ahead (kHead), then the bytes written.
  static constexpr std::size_t kHead = sizeof(Sha3State::block);
  static constexpr std::size_t kStage = kHead + 2 * 8192;
  unsigned char* Staged(std::size_t lane) { return stage_.get() + lane * kStage + kHead; }

  Kernel kernel_;
  std::size_t digest_size_;
  std::size_t width_;  // the lanes held: the kernel's, or fewer
  Sha3State states_[Sha3::kMostLanes];
  std::size_t staged_[Sha3::kMostLanes] = {};
  std::unique_ptr<unsigned char[]> stage_;
};

}  // namespace

std::unique_ptr<LaneHasher> LaneHasher::New(const Applet& applet, LaneUse use, std::size_t files) {
  if (use == LaneUse::kNever) return nullptr;
  std::unique_ptr<LaneHasher> lanes;
  WithOwnAlgorithm(applet.algorithm, [&]<typename A>() {
    const Kernel kernel = files == SIZE_MAX ? KernelsHere(applet.algorithm).lanes
                                            : LaneKernelFor(applet.algorithm, ThisCpu(), files);
    // The portable kernel does the lanes one after another: no faster than one stream.
    if (kernel == Kernel::kPortable && use != LaneUse::kAlways) return;
    const Kernel stream = StreamKernelHere<A>(applet.algorithm);
    // SHA-3's blocks (72 to 144 bytes) do not divide a piece; the others' (64 and 128 bytes) do.
    using Manager =
        std::conditional_t<8192 % A::kBlockSize == 0, BlockLaneHasher<A>, Sha3LaneHasher>;
    // No more lanes than files: a worker holding more than its share in flight would leave
    // other workers without any (40 MD5 files of 4 MB on 15 processors: 50 ms in sixteen AVX2
    // lanes a worker, 31 ms in three).
    const std::size_t width = std::clamp<std::size_t>(files, 1, A::LanesOf(kernel));
    lanes = std::make_unique<Manager>(kernel, stream, applet.digest_size, width);
  });
  return lanes;
}

}  // namespace digestbox
