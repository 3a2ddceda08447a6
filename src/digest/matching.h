// Which of several algorithms gives a file the digest a list gives it: the file read once, every
// candidate hashed from that one read, side by side on the processors the run may use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hash/applets.h"

namespace digestbox {

// Up to this size a file is held whole in memory and hashed under one candidate after another,
// the first match ending it; a larger one is read in stretches that every candidate hashes at
// once.
inline constexpr std::size_t kMatchInMemory = std::size_t{1} << 20;

// Which of `candidates` gives the regular file `name` the digest `listed`: the file opened
// without waiting (a name that now leads to a FIFO or a device is not read, its error ESPIPE)
// and read once, in pieces of 8192 bytes. The first that matches, in the order given; null when
// none does or the file could not be read (`*error` then says why, like `open` or `read`:
// EISDIR for a directory, ESPIPE for a file that is not regular). Each candidate's start-up
// (PrepareHashers) must be done. Throws std::bad_alloc when memory runs out.
const Applet* MatchingCandidate(const std::string& name, std::span<const Applet* const> candidates,
                                std::string_view listed, int* error);

// The digests of the regular file `name` under each of `applets`, one after another into
// `*digests`, and the bytes it gave into `*bytes`, from one read as MatchingCandidate's. False
// when it could not be read (`*error` then says why, as for MatchingCandidate). Each algorithm's
// start-up must be done. Throws std::bad_alloc when memory runs out.
bool DigestsOfFile(const std::string& name, std::span<const Applet* const> applets,
                   std::string* digests, std::uint64_t* bytes, int* error);

}  // namespace digestbox
