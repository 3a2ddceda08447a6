// What the SHA-1 and SHA-256 stream kernels share on x86-64: the choice of the kernel's
// instantiation for a count of streams.
#pragma once

#if defined(__x86_64__)
#include <cassert>
#include <cstddef>

namespace digestbox {

// Calls `compress.template operator()<N>()` with N = `streams`, 1 to 4: a stream kernel is a
// template over its count of streams, each count unrolled whole.
template <typename Compress>
void WithStreamCount(std::size_t streams, const Compress& compress) {
  assert(streams >= 1 && streams <= 4);
  switch (streams) {
    case 1:
      compress.template operator()<1>();
      break;
    case 2:
      compress.template operator()<2>();
      break;
    case 3:
      compress.template operator()<3>();
      break;
    default:
      compress.template operator()<4>();
      break;
  }
}

}  // namespace digestbox
#endif
