#include "hash/lanes.h"

namespace digestbox {

std::unique_ptr<LaneHasher> LaneHasher::New(const Applet& applet, LaneUse use) {
  if (applet.algorithm != Algorithm::kMd5 || use == LaneUse::kNever) return nullptr;
  const Md5LaneKernel kernel = FastestMd5LaneKernel();
  // The portable kernel does the lanes one after another: no faster than one stream.
  if (kernel == Md5LaneKernel::kPortable && use != LaneUse::kAlways) return nullptr;
  return std::unique_ptr<LaneHasher>(new LaneHasher(kernel));
}

void LaneHasher::Write(std::size_t lane, const void* data, std::size_t size) noexcept {
  if (size == 0) return;
  Md5State& s = states_[lane];
  const bool whole = s.buffer.length % 64 == 0 && size % 64 == 0;
  if (is_held_[lane] || !whole || (held_ > 0 && size / 64 != held_blocks_)) {
    if (is_held_[lane]) Flush();  // its earlier bytes go first
    Md5Write(&s, data, size);
    return;
  }
  held_states_[held_] = &s;
  held_data_[held_] = static_cast<const unsigned char*>(data);
  held_blocks_ = size / 64;
  is_held_[lane] = true;
  ++held_;
}

void LaneHasher::Flush() noexcept {
  if (held_ == 0) return;
  Md5WriteLanes(kernel_, held_states_, held_data_, held_, held_blocks_);
  for (bool& held : is_held_) held = false;
  held_ = 0;
}

std::string LaneHasher::Finish(std::size_t lane) {
  if (is_held_[lane]) Flush();
  unsigned char digest[16];
  Md5Sum(states_[lane], digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace digestbox
