// Which of our kernels each algorithm runs on a processor: the one table that decides, per
// algorithm and maker, the road of one stream (ours or the hash library's) and the lane kernel
// of a list engine that hashes files side by side.
#pragma once

#include <cstddef>

#include "hash/applets.h"
#include "hash/cpu.h"
#include "hash/lanes.h"
#include "hash/md5/md5.h"
#include "hash/own_algorithm.h"
#include "hash/sha1/sha1.h"
#include "hash/sha256/sha256.h"
#include "hash/sha3/sha3.h"
#include "hash/sha512/sha512.h"

namespace digestbox {

struct KernelChoice {
  Kernel stream = Kernel::kLibrary;  // kLibrary: the hash library's, else our own kernel
  Kernel lanes = Kernel::kPortable;  // kPortable: no lane kernel beats one stream
  bool operator==(const KernelChoice&) const = default;
};

// The table's choice for `algorithm` on `cpu`: for each road, the first of its maker's
// candidates that runs there. An algorithm that is not ours gets the library and no lanes.
KernelChoice ChooseKernels(Algorithm algorithm, const Cpu& cpu);
// The same for this processor, looked up once per algorithm.
KernelChoice KernelsHere(Algorithm algorithm);

// The lane kernel for a lane hasher that will see about `files` files: the table's choice on
// `cpu`, unless that kernel takes more than twice as many lanes as there are files: then the
// next candidate of the table that runs there and takes fewer lanes (a call costs about as
// much with few lanes filled as with all, so a wide kernel mostly idle loses to a narrow one
// more full); and kPortable, no lanes, where fewer files than that kernel needs to beat one
// stream would fill it.
Kernel LaneKernelFor(Algorithm algorithm, const Cpu& cpu, std::size_t files);

// Calls `f.template operator()<A>()` with A the struct of our own algorithm for `algorithm`
// (MD5, SHA-1, SHA-256, SHA-384 and SHA-512, the four SHA-3), and returns true; false, without
// calling it, for an algorithm that is only the library's.
template <typename F>
bool WithOwnAlgorithm(Algorithm algorithm, F&& f) {
  switch (algorithm) {
    case Algorithm::kMd5:
      f.template operator()<Md5>();
      return true;
    case Algorithm::kSha1:
      f.template operator()<Sha1>();
      return true;
    case Algorithm::kSha256:
      f.template operator()<Sha256>();
      return true;
    case Algorithm::kSha384:
    case Algorithm::kSha512:
      f.template operator()<Sha512>();
      return true;
    case Algorithm::kSha3_224:
    case Algorithm::kSha3_256:
    case Algorithm::kSha3_384:
    case Algorithm::kSha3_512:
      f.template operator()<Sha3>();
      return true;
    default:
      return false;
  }
}

// No lane kernel takes more lanes than a lane hasher may hold (hash/lanes.h).
static_assert(Md5::kMostLanes <= kMostLanesOfAll && Sha1::kMostLanes <= kMostLanesOfAll &&
              Sha256::kMostLanes <= kMostLanesOfAll && Sha512::kMostLanes <= kMostLanesOfAll &&
              Sha3::kMostLanes <= kMostLanesOfAll);

}  // namespace digestbox
