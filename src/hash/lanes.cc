#include "hash/lanes.h"

#include <cstring>

#include "hash/md5.h"
#include "hash/sha1.h"
#include "hash/sha256.h"
#include "hash/sha3.h"
#include "hash/sha512.h"

namespace digestbox {
namespace {

// Each algorithm's lane kernel as the lane hasher drives it.
struct Md5Lanes {
  using State = Md5State;
  using Kernel = Md5LaneKernel;
  static constexpr std::size_t kLanes = kMd5MostLanes;
  static constexpr std::size_t kBlock = 64;
  static State Start(std::size_t) { return State(); }
  static Kernel Fastest() { return FastestMd5LaneKernel(); }
  static bool Portable(Kernel k) { return k == Md5LaneKernel::kPortable; }
  static void Write(Kernel, State* s, const void* data, std::size_t size) {
    Md5Write(s, data, size);
  }
  static void Sum(Kernel, const State& s, unsigned char* digest, std::size_t) { Md5Sum(s, digest); }
  static void WriteLanes(Kernel k, State* const states[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) {
    Md5WriteLanes(k, states, data, lanes, blocks);
  }
};

struct Sha1Lanes {
  using State = Sha1State;
  using Kernel = Sha1LaneKernel;
  static constexpr std::size_t kLanes = kSha1MostLanes;
  static constexpr std::size_t kBlock = 64;
  static State Start(std::size_t) { return State(); }
  static Kernel Fastest() { return FastestSha1LaneKernel(); }
  static bool Portable(Kernel k) { return k == Sha1LaneKernel::kPortable; }
  static void Write(Kernel k, State* s, const void* data, std::size_t size) {
    Sha1Write(k, s, data, size);
  }
  static void Sum(Kernel k, const State& s, unsigned char* digest, std::size_t) {
    Sha1Sum(k, s, digest);
  }
  static void WriteLanes(Kernel k, State* const states[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) {
    Sha1WriteLanes(k, states, data, lanes, blocks);
  }
};

struct Sha256Lanes {
  using State = Sha256State;
  using Kernel = Sha256LaneKernel;
  static constexpr std::size_t kLanes = kSha256MostLanes;
  static constexpr std::size_t kBlock = 64;
  static State Start(std::size_t) { return State(); }
  static Kernel Fastest() { return FastestSha256LaneKernel(); }
  static bool Portable(Kernel k) { return k == Sha256LaneKernel::kPortable; }
  static void Write(Kernel k, State* s, const void* data, std::size_t size) {
    Sha256Write(k, s, data, size);
  }
  static void Sum(Kernel k, const State& s, unsigned char* digest, std::size_t) {
    Sha256Sum(k, s, digest);
  }
  static void WriteLanes(Kernel k, State* const states[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) {
    Sha256WriteLanes(k, states, data, lanes, blocks);
  }
};

struct Sha512Lanes {
  using State = Sha512State;
  using Kernel = Sha512LaneKernel;
  static constexpr std::size_t kLanes = kSha512MostLanes;
  static constexpr std::size_t kBlock = 128;
  // A state of its own writes with the fastest one-stream kernel.
  static State Start(std::size_t digest_size) {
    return Sha512Start(digest_size, FastestSha512Kernel());
  }
  static Kernel Fastest() { return FastestSha512LaneKernel(); }
  static bool Portable(Kernel k) { return k == Sha512LaneKernel::kPortable; }
  static void Write(Kernel, State* s, const void* data, std::size_t size) {
    Sha512Write(s, data, size);
  }
  static void Sum(Kernel, const State& s, unsigned char* digest, std::size_t digest_size) {
    Sha512Sum(s, digest, digest_size);
  }
  static void WriteLanes(Kernel k, State* const states[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) {
    Sha512WriteLanes(k, states, data, lanes, blocks);
  }
};

// A write of whole blocks to a lane with no partial block is held back, to
// go through the kernel with the other lanes' writes of as many blocks; anything else is written
// to its lane alone, after what the lane has held back.
template <typename Algo>
class LanesOf final : public LaneHasher {
 public:
  LanesOf(typename Algo::Kernel kernel, std::size_t digest_size)
      : kernel_(kernel), digest_size_(digest_size) {}

  std::size_t lanes() const noexcept override { return Algo::kLanes; }
  void Start(std::size_t lane) noexcept override { states_[lane] = Algo::Start(digest_size_); }

  void Write(std::size_t lane, const void* data, std::size_t size) noexcept override {
    if (size == 0) return;
    typename Algo::State& s = states_[lane];
    constexpr std::size_t kBlock = Algo::kBlock;
    const bool whole = s.buffer.length % kBlock == 0 && size % kBlock == 0;
    if (is_held_[lane] || !whole || (held_ > 0 && size / kBlock != held_blocks_)) {
      if (is_held_[lane]) Flush();  // its earlier bytes go first
      Algo::Write(kernel_, &s, data, size);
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
    Algo::WriteLanes(kernel_, held_states_, held_data_, held_, held_blocks_);
    for (bool& held : is_held_) held = false;
    held_ = 0;
  }

  std::string Finish(std::size_t lane) override {
    if (is_held_[lane]) Flush();
    unsigned char digest[64];
    Algo::Sum(kernel_, states_[lane], digest, digest_size_);
    return std::string(reinterpret_cast<const char*>(digest), digest_size_);
  }

 private:
  typename Algo::Kernel kernel_;
  std::size_t digest_size_;
  typename Algo::State states_[Algo::kLanes];
  // What is held back: `held_` lanes, each with `held_blocks_` blocks.
  typename Algo::State* held_states_[Algo::kLanes] = {};
  const unsigned char* held_data_[Algo::kLanes] = {};
  bool is_held_[Algo::kLanes] = {};
  std::size_t held_ = 0;
  std::size_t held_blocks_ = 0;
};

// SHA-3's blocks (its rate: 72 to 144 bytes) do not divide a piece of 8192 bytes, so the lanes'
// block boundaries drift apart from piece to piece. Each lane's bytes are gathered behind its
// partial block in a staging area; a flush runs as many whole blocks of every lane through the
// kernel as the shortest has, and writes what is left of each (at most a block or so, far less
// than a piece) on its own.
class Sha3LaneHasher final : public LaneHasher {
 public:
  Sha3LaneHasher(Sha3LaneKernel kernel, std::size_t digest_size)
      : kernel_(kernel),
        digest_size_(digest_size),
        stage_(std::make_unique<unsigned char[]>(kSha3MostLanes * kStage)) {}

  std::size_t lanes() const noexcept override { return kSha3MostLanes; }
  void Start(std::size_t lane) noexcept override {
    states_[lane] = Sha3Start(digest_size_);
    staged_[lane] = 0;
  }

  void Write(std::size_t lane, const void* data, std::size_t size) noexcept override {
    if (size == 0) return;
    if (staged_[lane] + size > kStage - kHead) Flush();
    if (size > kStage - kHead) {
      Sha3Write(&states_[lane], data, size);
      return;
    }
    std::memcpy(Staged(lane) + staged_[lane], data, size);
    staged_[lane] += size;
  }

  void Flush() noexcept override {
    Sha3State* states[kSha3MostLanes];
    const unsigned char* data[kSha3MostLanes];
    std::size_t bytes[kSha3MostLanes];
    std::size_t lanes = 0, blocks = ~std::size_t{0};
    for (std::size_t k = 0; k < kSha3MostLanes; ++k) {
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
    if (lanes > 1) Sha3WriteLanes(kernel_, states, data, lanes, blocks);
    if (lanes == 1) blocks = 0;
    for (std::size_t k = 0; k < lanes; ++k) {
      const std::size_t done = blocks * states[k]->rate;
      Sha3Write(states[k], data[k] + done, bytes[k] - done);
    }
  }

  std::string Finish(std::size_t lane) override {
    if (staged_[lane] != 0) Flush();
    unsigned char digest[64];
    Sha3Sum(states_[lane], digest, digest_size_);
    return std::string(reinterpret_cast<const char*>(digest), digest_size_);
  }

 private:
  // Each lane's staging area: room for a partial block ahead (kHead), then the bytes written.
  static constexpr std::size_t kHead = sizeof(Sha3State::block);
  static constexpr std::size_t kStage = kHead + 2 * 8192;
  unsigned char* Staged(std::size_t lane) { return stage_.get() + lane * kStage + kHead; }

  Sha3LaneKernel kernel_;
  std::size_t digest_size_;
  Sha3State states_[kSha3MostLanes];
  std::size_t staged_[kSha3MostLanes] = {};
  std::unique_ptr<unsigned char[]> stage_;
};

template <typename Algo>
std::unique_ptr<LaneHasher> NewLanes(LaneUse use, std::size_t digest_size) {
  const typename Algo::Kernel kernel = Algo::Fastest();
  // The portable kernels do the lanes one after another: no faster than one stream.
  if (Algo::Portable(kernel) && use != LaneUse::kAlways) return nullptr;
  return std::make_unique<LanesOf<Algo>>(kernel, digest_size);
}

}  // namespace

std::unique_ptr<LaneHasher> LaneHasher::New(const Applet& applet, LaneUse use) {
  if (use == LaneUse::kNever) return nullptr;
  switch (applet.algorithm) {
    case Algorithm::kMd5:
      return NewLanes<Md5Lanes>(use, applet.digest_size);
    case Algorithm::kSha1:
      return NewLanes<Sha1Lanes>(use, applet.digest_size);
    case Algorithm::kSha256:
      return NewLanes<Sha256Lanes>(use, applet.digest_size);
    case Algorithm::kSha384:
    case Algorithm::kSha512:
      return NewLanes<Sha512Lanes>(use, applet.digest_size);
    case Algorithm::kSha3_224:
    case Algorithm::kSha3_256:
    case Algorithm::kSha3_384:
    case Algorithm::kSha3_512: {
      const Sha3LaneKernel kernel = FastestSha3LaneKernel();
      if (kernel == Sha3LaneKernel::kPortable && use != LaneUse::kAlways) return nullptr;
      return std::make_unique<Sha3LaneHasher>(kernel, applet.digest_size);
    }
    case Algorithm::kSha224:
    case Algorithm::kSha512_224:
    case Algorithm::kSha512_256:
    case Algorithm::kBlake2b:
    case Algorithm::kBlake2s256:
    case Algorithm::kSm3:
      return nullptr;  // checked only: one stream each
  }
  return nullptr;
}

}  // namespace digestbox
