// What the hasher asks of BLAKE3's tree code beyond hasher.h.
#pragma once

namespace digestbox {

// Has the library find, once, which of its kernels this processor runs. The library keeps the
// answer in a plain global that its first callers write: done here, under a function-local
// static's guard, before threads hash with it.
void ChooseBlake3Kernels() noexcept;

}  // namespace digestbox
