// Helpers shared by the files of the OS layer; nothing above it includes this.
#pragma once

#include <dirent.h>

#include <cerrno>
#include <memory>

namespace digestbox::os {

// Calls `call` until it does not fail with EINTR (a result of -1 with errno EINTR) and returns
// its last result; errno then still holds that call's error.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// An open directory stream, closed (result ignored) when it goes out of scope.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

}  // namespace digestbox::os
