// Runs the built tool as a child process with a chosen argv[0], environment, working directory
// and standard input, and collects its standard output, standard error and end.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hash/applets.h"

namespace digestbox::testing {

struct RunOptions {
  std::string exe;                         // file to execute; default: the built tool
  std::optional<std::string> argv0;        // default: exe
  std::vector<std::string> args;           // the words after argv[0]
  bool no_argv = false;                    // start with an empty argument vector
  std::map<std::string, std::string> env;  // the whole environment; PATH is not inherited
  std::string cwd;                         // default: the test's working directory
  std::string input;                       // standard input bytes
  std::optional<std::string> input_file;   // standard input from this file instead
  std::vector<int> close_fds;              // standard descriptors closed at start
  bool stdout_to_closed_pipe = false;      // a pipe whose reading end is already closed
  std::optional<std::string> stdout_file;  // standard output to this file
  bool ignore_sigpipe = false;             // start with SIGPIPE ignored
  std::function<void()> in_child;          // runs in the child just before exec
  bool host_program = false;               // a program of the build machine: never wrapped in
                                           // an emulator or valgrind
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;   // the ending signal, or 0
};

// The built tool's path, and the folder it is in.
std::string ToolPath();
std::string ToolDir();

// The built list checker's path (DIGESTBOX_TEST_CHECK_TOOL, when set, names another).
std::string CheckToolPath();

// True when the tool runs under a sanitizer, valgrind or an emulator, which need far more
// address space and descriptors than the tool itself: tests of its own bounds do not apply.
bool ToolIsInstrumented();

// An environment holding only PATH.
std::map<std::string, std::string> PathEnv(const std::string& path);

RunResult RunTool(const RunOptions& options);

// The type of RLIMIT_AS and its kin: an enumeration in some C libraries, int in others.
using LimitResource = decltype(RLIMIT_AS);

// For RunOptions::in_child: sets the soft and hard limit of `resource` (RLIMIT_AS, …) to
// `value`; the child ends with status 126 if it cannot.
std::function<void()> LimitInChild(LimitResource resource, rlim_t value);

// digestbox-check run in `cwd` with `args` under an address-space limit of `limit` bytes.
RunResult CheckInAddressSpace(const std::vector<std::string>& args, const std::string& cwd,
                              rlim_t limit);
// The least address space, to 64 KiB and below 64 MiB, in which digestbox-check starts and ends
// (`--version`) in `cwd`.
rlim_t LeastAddressSpaceOfCheck(const std::string& cwd);

// A fresh directory under the system's temporary folder, removed with everything in it when the
// object goes out of scope. Mode 0755 so that an unprivileged child can search it.
class TempDir {
 public:
  // Under `parent`, or under the system's temporary folder when it is empty.
  explicit TempDir(const std::string& parent = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `bytes` to a new file at `path` (parents must exist).
void WriteFile(const std::string& path, const std::string& bytes, int mode = 0644);
void MakeDir(const std::string& path, int mode = 0755);
std::string ReadFileBytes(const std::string& path);

// The digest text of `bytes` by an independent tool (openssl dgst) for an applet name.
std::string ReferenceDigest(const std::string& applet, const std::string& bytes);
// The same for any algorithm the checker checks, at the entry's size (BLAKE2b's by b2sum -l).
std::string HexDigestOf(const Applet& applet, const std::string& bytes);

// The digest line the tool should print for a file `name` holding `bytes`, by ReferenceDigest.
std::string ExpectedLine(const std::string& applet, const std::string& bytes,
                         const std::string& name);

// Runs the tool and checks all three of what it gives: standard output, standard error (empty
// unless told) and exit status (0 unless told). Returns the result for further checks.
RunResult ExpectRun(const RunOptions& options, const std::string& out, const std::string& err = "",
                    int status = 0);

// Runs the built list checker with `args` in `cwd`, `input` on its standard input.
RunResult Check(const std::vector<std::string>& args, const std::string& cwd,
                const std::string& input = "");
// The same, checking standard output, standard error and exit status, and that no signal ended it.
void ExpectCheck(const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& out, const std::string& err, int status,
                 const std::string& input = "");

// A thread that writes `bytes` into the FIFO at `path` once a reader has opened it, and closes
// it; it gives up after a minute, which fails the check waiting for it.
std::thread FifoWriter(const std::string& path, const std::string& bytes);

// Bytes i % 251 for i in [0, size): a pattern that no block size divides.
std::string PatternBytes(std::size_t size);

}  // namespace digestbox::testing
