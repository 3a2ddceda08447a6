/*
 * Runs a program as a child process, feeds its standard input, collects what it writes and reports
 * how it ended; the test helpers build on that. RunTool does the work: it puts together the
 * command line, perhaps behind valgrind or an emulator, forks, and moves data through pipes until
 * the streams are done. ExpectRun and ExpectCheck compare the outcome with what a test wants,
 * while HexDigestOf runs host programs over a temporary file to get digests to compare with.
 * Failures in setting up throw, and wrong results are reported as gtest expectations.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "hash/applets.h"

namespace digestbox::testing {
namespace {

// The message takes its reason from errno, so call this straight after the system call it judges.
// The overload further down, which takes an argument list, runs the checker instead.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Optional emulator for running a cross-built tool: DIGESTBOX_TEST_EMULATOR names it.
const char* Emulator() {
  // A variable that is set but empty counts as unset.
  const char* e = getenv("DIGESTBOX_TEST_EMULATOR");
  return (e != nullptr && e[0] != '\0') ? e : nullptr;
}

}  // namespace

std::string ToolPath() {
  // The environment wins over the path compiled in, so one test binary can be pointed at another
  // tool.
  if (const char* p = getenv("DIGESTBOX_TEST_TOOL"); p != nullptr && p[0] != '\0') return p;
  return DIGESTBOX_TOOL_PATH;
}

std::string CheckToolPath() {
  if (const char* p = getenv("DIGESTBOX_TEST_CHECK_TOOL"); p != nullptr && p[0] != '\0') return p;
  return DIGESTBOX_CHECK_PATH;
}

// True as well for valgrind and the emulator, since under either the process that runs is not the
// bare tool.
bool ToolIsInstrumented() {
#ifdef DIGESTBOX_TOOL_SANITIZED
  return true;
#else
  const char* v = getenv("DIGESTBOX_TEST_VALGRIND");
  return (v != nullptr && v[0] != '\0') || Emulator() != nullptr;
#endif
}

std::string ToolDir() {
  std::string p = ToolPath();
  // A path without a slash comes back whole, since npos then serves as the length.
  return p.substr(0, p.rfind('/'));
}

std::map<std::string, std::string> PathEnv(const std::string& path) { return {{"PATH", path}}; }

RunResult RunTool(const RunOptions& o) {
  // A tool that ends without reading all of its input closes the pipe under our writes: that
  // must give EPIPE here, not end the test. The child sets its own disposition before exec.
  signal(SIGPIPE, SIG_IGN);
  std::string exe = o.exe.empty() ? ToolPath() : o.exe;
  std::vector<std::string> words;
  const char* valgrind = getenv("DIGESTBOX_TEST_VALGRIND");
  // Under valgrind the tool sees its own path as argv[0], and valgrind's own descriptors would
  // fill closed standard ones, so runs that choose another first word or close descriptors go
  // without it. Only the tool is checked, never a reference program.
  const bool checked = valgrind != nullptr && valgrind[0] != '\0' && !o.host_program &&
                       !o.no_argv && o.close_fds.empty() && (!o.argv0 || *o.argv0 == exe);
  if (checked) {
    // Its report goes to a file of its own (kept for reading), so that the tool's standard
    // error stays as checked and may even be closed; any error or leak gives status 99.
    std::string log =
        std::filesystem::temp_directory_path().string() + "/digestbox-valgrind.%p.log";
    words = {valgrind,
             "-q",
             "--leak-check=full",
             "--errors-for-leak-kinds=definite,indirect",
             "--error-exitcode=99",
             "--child-silent-after-fork=yes",
             "--log-file=" + log,
             exe};
    // Only now may exe change, as the tool's own path already stands last in words. execve
    // searches no PATH, so the variable must hold a path to valgrind.
    exe = valgrind;
  } else if (const char* emu = Emulator(); emu != nullptr && !o.host_program) {
    // The emulator takes the guest's argv[0] with -0 and resolves nothing itself.
    words = {emu};
    if (!o.no_argv) words.insert(words.end(), {"-0", o.argv0.value_or(exe)});
    words.push_back(exe);
    exe = emu;
  } else if (!o.no_argv) {
    words.push_back(o.argv0.value_or(exe));
  }
  // With no_argv and no wrapper, the first of args lands in argv[0], and with no args either, argv
  // holds the null pointer alone.
  words.insert(words.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of words, so words must not change from here until
  // execve. The same holds for env_words below.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_words;
  for (const auto& [k, v] : o.env) env_words.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& w : env_words) envp.push_back(w.data());
  // The child gets just the variables in o.env and inherits none from the test process.
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  Check(pipe(in) == 0 && pipe(out) == 0 && pipe(err) == 0, "pipe");
  int closed_out[2] = {-1, -1};
  if (o.stdout_to_closed_pipe) {
    Check(pipe(closed_out) == 0, "pipe");
    // With the read end gone before the fork, the child's first write to standard output meets a
    // pipe without a reader: SIGPIPE, or EPIPE if ignore_sigpipe is set.
    close(closed_out[0]);
  }
  pid_t pid = fork();
  Check(pid >= 0, "fork");
  if (pid == 0) {
    // In the child, status 126 means that the setup failed and 127 that execve did. _exit leaves
    // out the exit handlers and the flushing of stdio buffers copied from the test.
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    if (o.input_file) {
      int fd = open(o.input_file->c_str(), O_RDONLY);
      if (fd < 0) _exit(126);
      dup2(fd, 0);
      close(fd);
    } else {
      dup2(in[0], 0);
    }
    if (o.stdout_to_closed_pipe) {
      dup2(closed_out[1], 1);
    } else if (o.stdout_file) {
      int fd = open(o.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      close(fd);
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    // Drops the original pipe ends too. If the child kept in[1], it would hold its own standard
    // input open for writing and never see its end.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // Comes after the dup2 calls, so that a test can take away descriptors 0 to 2 themselves.
    for (int fd : o.close_fds) close(fd);
    // An ignored signal stays ignored across execve, so without this line the tool would inherit
    // the SIG_IGN set above.
    signal(SIGPIPE, o.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    // Runs last before execve, so a resource limit set here does not hinder the setup above.
    if (o.in_child) o.in_child();
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must let go of the child's ends: while it held out[1] or err[1], reading would
  // never reach the end, and while it held in[0], writing to a tool that has quit would not give
  // EPIPE.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (o.stdout_to_closed_pipe) close(closed_out[1]);

  RunResult r;
  std::size_t written = 0;
  int in_fd = in[1];
  // No input means an immediate end of file, and input_file takes precedence over input.
  if (o.input.empty() || o.input_file) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of a large input could wait for the tool while the tool waits for us to
    // empty its output pipe, and neither would move on.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  // Serves all three streams in turn until both outputs have ended and the input is written or
  // refused.
  while (out_open || err_open || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) {
      fds[n] = {out[0], POLLIN, 0};
      out_i = n++;
    }
    if (err_open) {
      fds[n] = {err[0], POLLIN, 0};
      err_i = n++;
    }
    if (in_fd >= 0) {
      fds[n] = {in_fd, POLLOUT, 0};
      in_i = n++;
    }
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      Check(false, "poll");
    }
    auto drain = [&](int idx, int fd, std::string* dst, bool* open_flag) {
      // Any event counts, not just POLLIN: a closed pipe may report POLLHUP alone, and the read
      // then returns 0 and ends the stream.
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        dst->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        *open_flag = false;
      }
    };
    drain(out_i, out[0], &r.out, &out_open);
    drain(err_i, err[0], &r.err, &err_open);
    if (in_i >= 0 && fds[in_i].revents != 0) {
      ssize_t put = write(in_fd, o.input.data() + written, o.input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A full pipe or an interrupted call is tried again in a later round; other errors, such as
      // EPIPE, give up on the rest. With room for 65536 bytes, an input of 100000 goes out as
      // 65536 first and the other 34464 later. Closing at the end is what tells the tool that its
      // input is over.
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == o.input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status;
  while (waitpid(pid, &status, 0) < 0) Check(errno == EINTR, "waitpid");
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

TempDir::TempDir(const std::string& parent) {
  std::string base = parent.empty() ? std::filesystem::temp_directory_path().string() : parent;
  std::string tmpl = base + "/digestbox-test-XXXXXX";
  // mkdtemp fills in the X's inside tmpl itself, and makes the directory with mode 0700, which the
  // chmod then opens to other users for reading and searching.
  Check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
  chmod(tmpl.c_str(), 0755);
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore search and read rights that a test may have taken away, then remove.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a directory only on the next increment, so the rights are back in time.
    // Symbolic links are passed over because chmod would follow them and change their target.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes, int mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  Check(fd >= 0, "open");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    Check(n > 0, "write");
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  // open applies the umask, and ignores the mode for a file that exists already. With umask 022,
  // mode 0666 would come out as 0644; this sets it exactly.
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

void MakeDir(const std::string& path, int mode) {
  Check(mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0, "mkdir");
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string ReadFileBytes(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  Check(fd >= 0, "open");
  std::string data;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return data;
}

namespace {

// openssl dgst's name for an algorithm of the applet table.
std::string OpensslDigestFlag(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kMd5:
      return "-md5";
    case Algorithm::kSha1:
      return "-sha1";
    case Algorithm::kSha256:
      return "-sha256";
    case Algorithm::kSha384:
      return "-sha384";
    case Algorithm::kSha512:
      return "-sha512";
    case Algorithm::kSha3_224:
      return "-sha3-224";
    case Algorithm::kSha3_256:
      return "-sha3-256";
    case Algorithm::kSha3_384:
      return "-sha3-384";
    case Algorithm::kSha3_512:
      return "-sha3-512";
    case Algorithm::kSha224:
      return "-sha224";
    case Algorithm::kSha512_224:
      return "-sha512-224";
    case Algorithm::kSha512_256:
      return "-sha512-256";
    case Algorithm::kBlake2s256:
      return "-blake2s256";
    case Algorithm::kSm3:
      return "-sm3";
    case Algorithm::kRipemd160:
      return "-ripemd160";
    case Algorithm::kShake128:
      return "-shake128";
    case Algorithm::kShake256:
      return "-shake256";
    default:
      break;  // BLAKE2b: openssl dgst makes BLAKE2b-512 alone; the others it lacks (BLAKE3:
              // b3sum's)
  }
  // HexDigestOf picks out the algorithms of the other programs first, so this is reached only for
  // one that no reference program here covers.
  throw std::runtime_error("no openssl name for this algorithm");
}

// rhash's option for an algorithm openssl dgst lacks, or empty.
std::string RhashFlag(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kWhirlpool:
      return "--whirlpool";
    case Algorithm::kTiger:
      return "--tiger";
    case Algorithm::kGost12_256:
      return "--gost12-256";
    case Algorithm::kGost12_512:
      return "--gost12-512";
    case Algorithm::kGost94:
      return "--gost94";
    case Algorithm::kGost94CryptoPro:
      return "--gost94-cryptopro";
    case Algorithm::kCrc32:
      return "--crc32";
    default:
      return "";
  }
}

// xxhsum's option for one of xxHash's, or empty.
std::string XxhsumFlag(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::kXxh32:
      return "-H0";
    case Algorithm::kXxh64:
      return "-H1";
    case Algorithm::kXxh128:
      return "-H2";
    case Algorithm::kXxh3:
      return "-H3";
    default:
      return "";
  }
}

}  // namespace

std::string ReferenceDigest(const std::string& applet, const std::string& bytes) {
  const Applet* entry = FindApplet(applet);
  if (entry == nullptr) throw std::runtime_error("no applet " + applet);
  return HexDigestOf(*entry, bytes);
}

// Each branch picks the program that knows the algorithm, and an empty flag from RhashFlag or
// XxhsumFlag passes it on to the next, with openssl last. Throws if the program fails.
std::string HexDigestOf(const Applet& applet, const std::string& bytes) {
  TempDir dir;
  std::string file = dir / "data";
  WriteFile(file, bytes);
  RunOptions o;
  if (applet.algorithm == Algorithm::kBlake2b) {
    o.exe = "/usr/bin/b2sum";
    // b2sum counts the length in bits and b3sum, below, in bytes: a digest of 32 bytes is 256 here
    // and 32 there.
    o.args = {"-l", std::to_string(applet.digest_size * 8), file};
  } else if (applet.algorithm == Algorithm::kBlake3) {
    o.exe = "/usr/bin/b3sum";
    o.args = {"-l", std::to_string(applet.digest_size), file};
  } else if (const std::string flag = RhashFlag(applet.algorithm); !flag.empty()) {
    o.exe = "/usr/bin/rhash";
    o.args = {"--simple", flag, file};
  } else if (const std::string xxh = XxhsumFlag(applet.algorithm); !xxh.empty()) {
    o.exe = "/usr/bin/xxhsum";
    o.args = {xxh, file};
  } else {
    o.exe = "/usr/bin/openssl";
    o.args = {"dgst", OpensslDigestFlag(applet.algorithm), "-r", file};
    // An extendable function has no single output length, so it is passed after the algorithm's
    // flag: dgst -shake128 -xoflen 32 -r FILE for 32 bytes.
    if (CheckedRow(applet.algorithm).extendable)
      o.args.insert(o.args.begin() + 2, {"-xoflen", std::to_string(applet.digest_size)});
  }
  o.env = {{"PATH", "/usr/bin:/bin"}};
  o.host_program = true;
  RunResult r = RunTool(o);
  if (r.status != 0) throw std::runtime_error(o.exe + " failed: " + r.err);
  // xxhsum writes XXH3's in the tagged form alone: `XXH3 (NAME) = HEX`.
  if (applet.algorithm == Algorithm::kXxh3) return r.out.substr(r.out.rfind(' ') + 1, 16);
  // The digest is the first word of the output; for openssl it is -r that puts it there.
  return r.out.substr(0, r.out.find(' '));
}

std::string ExpectedLine(const std::string& applet, const std::string& bytes,
                         const std::string& name) {
  return ReferenceDigest(applet, bytes) + "  " + name + "\n";
}

RunResult ExpectRun(const RunOptions& options, const std::string& out, const std::string& err,
                    int status) {
  // The expectations do not stop the test, so all mismatches of a run show together, and the
  // result goes back for further checks.
  RunResult r = RunTool(options);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.signal, 0);
  return r;
}

std::string PatternBytes(std::size_t size) {
  std::string s(size, '\0');
  // As 251 is prime, the pattern does not line up with blocks whose size is a power of two: offset
  // 0 holds 0 but offset 256 holds 5, so blocks swapped or read twice change the digest.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

std::function<void()> LimitInChild(LimitResource resource, rlim_t value) {
  return [resource, value] {
    // Sets the soft and the hard limit alike. It is meant for in_child, where _exit ends the child
    // and not the test.
    rlimit limit{value, value};
    if (setrlimit(resource, &limit) != 0) _exit(126);
  };
}

RunResult CheckInAddressSpace(const std::vector<std::string>& args, const std::string& cwd,
                              rlim_t limit) {
  RunOptions o;
  o.exe = CheckToolPath();
  o.cwd = cwd;
  o.args = args;
  o.in_child = LimitInChild(RLIMIT_AS, limit);
  return RunTool(o);
}

rlim_t LeastAddressSpaceOfCheck(const std::string& cwd) {
  // Bisects between a limit taken to be too small and one taken to be enough. The 64 MiB at the
  // top is not tried itself; halving it down to a gap of 64 KiB takes 10 runs, and the answer is
  // at most that gap above the least limit that works.
  rlim_t low = 0, high = rlim_t{64} << 20;
  while (high - low > (rlim_t{64} << 10)) {
    const rlim_t mid = low + (high - low) / 2;
    (CheckInAddressSpace({"--version"}, cwd, mid).status == 0 ? high : low) = mid;
  }
  return high;
}

RunResult Check(const std::vector<std::string>& args, const std::string& cwd,
                const std::string& input) {
  RunOptions o;
  o.exe = CheckToolPath();
  o.args = args;
  o.cwd = cwd;
  o.input = input;
  return RunTool(o);
}

void ExpectCheck(const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& out, const std::string& err, int status,
                 const std::string& input) {
  const RunResult r = Check(args, cwd, input);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.signal, 0);
}

std::thread FifoWriter(const std::string& path, const std::string& bytes) {
  return std::thread([path, bytes] {
    // Opening a FIFO for writing without blocking fails until it has a reader, hence the retries:
    // 12000 waits of 5 ms, about a minute. After that the thread ends without writing, so joining
    // it does not hang on a reader that never comes.
    for (int i = 0; i < 12000; ++i) {
      const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        // Back to blocking, so that a single write can deliver more than the pipe has room for.
        fcntl(fd, F_SETFL, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        return;
      }
      usleep(5000);
    }
  });
}

}  // namespace digestbox::testing
