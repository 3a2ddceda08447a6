// What the SHA-1 and SHA-256 stream kernels share on x86-64: the processor check, and the choice
// of the kernel's instantiation for a count of streams.
#pragma once

#if defined(__x86_64__)
#include <cpuid.h>

#include <cstddef>

namespace digestbox {

// True when this processor has the SHA extensions, SSSE3 and SSE4.1: all that the stream
// kernels use. Looked up once.
inline bool ShaStreamsRun() {
  static const bool runs = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    const bool sha = (b & (1u << 29)) != 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    return sha && ssse3 && sse41;
  }();
  return runs;
}

// Calls `compress.template operator()<N>()` with N = `streams`, 1 to 4 (more count as 4): a
// stream kernel is a template over its count of streams, each count unrolled whole.
template <typename Compress>
void WithStreamCount(std::size_t streams, const Compress& compress) {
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
