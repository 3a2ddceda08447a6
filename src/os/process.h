// Process start-up state: standard descriptors, the working directory
// and the path of the running executable as resolved from the first command-line word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace digestbox::os {

// A path, or the errno value telling why there is none (error != 0, path empty).
struct PathResult {
  std::string path;
  int error = 0;
  bool ok() const { return error == 0; }
};

// Opens each of descriptors 0, 1 and 2 that is closed on the null device, so that a closed
// standard input reads as empty and output to a closed standard output is discarded. With
// `output_fails`, a closed standard output is opened for reading only instead, so that every
// write to it fails with EBADF, as a program that never opened it would see.
void OpenClosedStandardDescriptors(bool output_fails = false);

// Has every thread allocate from the C library's main memory arena (glibc) rather than one of
// its own. A thread's own arena reserves 64 MiB of address space at once; under a tighter
// address-space limit it cannot be had, and the library then maps a page or more for each
// allocation of that thread, which exhausts the limit long before the memory. For a process
// whose threads keep what they allocate.
void ShareOneMemoryArena();

// Whether the process may map less than `bytes` of address space in all (getrlimit
// RLIMIT_AS, the soft limit; `ulimit -v`).
bool AddressSpaceBelow(std::uint64_t bytes);

// The working-directory rule: $PWD when it is absolute and names the same file as ".",
// otherwise the system's answer (found by walking up when the path exceeds the system limit).
PathResult WorkingDirectory();

// Records the first command-line word (absent when there is none) and the initial working
// directory. Called once, before the command line is parsed.
void RecordStart(const char* first_word);

// The first command-line word as recorded (empty when there is none).
std::string_view FirstWord();

// Resolves `word` to an absolute path of an executable file: used as is when it begins with
// "/", joined to `initial_dir` when it holds a "/" elsewhere, otherwise searched along
// `path_env` (null when unset). Fails with ENOENT, with the working directory's error, or with
// EACCES when a PATH entry holds that name but it is no executable regular file.
PathResult ResolveExecutable(std::optional<std::string_view> word, const PathResult& initial_dir,
                             const char* path_env);

// ResolveExecutable for the recorded first word and initial working directory, with the
// current value of PATH.
PathResult GetExecutablePath();

}  // namespace digestbox::os
