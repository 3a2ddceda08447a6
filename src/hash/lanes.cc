#include "hash/lanes.h"

#include "hash/md5.h"
#include "hash/sha1.h"
#include "hash/sha256.h"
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
    default:
      return nullptr;
  }
}

}  // namespace digestbox
