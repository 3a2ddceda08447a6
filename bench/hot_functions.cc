// Micro-benchmarks of the hot functions: hashing through our hasher beside the library's own
// one-shot speed, each algorithm over a buffer larger than the caches, the pattern matcher, path
// clean-up and the standard-input trimmer.
#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "digest/stdin_digest.h"
#include "files/clean_path.h"
#include "files/file_list.h"
#include "files/match.h"
#include "hash/applets.h"
#include "hash/choice.h"
#include "hash/hasher.h"
#include "hash/lanes.h"

#if DIGESTBOX_BENCH_OPENSSL
#include <openssl/evp.h>
#endif

namespace digestbox {
namespace {

// The range of the applet benchmarks' argument: every applet, by its index in kApplets.
constexpr int kFirstApplet = 0;
constexpr int kLastApplet = static_cast<int>(kApplets.size()) - 1;

// The hash library's algorithm of each applet, in the table's order.
constexpr int kLibraryAlgo[] = {GCRY_MD_MD5,      GCRY_MD_SHA1,     GCRY_MD_SHA256,
                                GCRY_MD_SHA384,   GCRY_MD_SHA512,   GCRY_MD_SHA3_224,
                                GCRY_MD_SHA3_256, GCRY_MD_SHA3_384, GCRY_MD_SHA3_512};
static_assert(std::size(kLibraryAlgo) == kApplets.size());

const std::string& Data() {
  static const std::string data = [] {
    std::string s(1 << 20, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 131);
    return s;
  }();
  return data;
}

void BM_HasherIn8192ByteWrites(benchmark::State& state) {
  std::string_view applet = HashNames[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(applet));
  const std::string& data = Data();
  for (auto _ : state) {
    auto h = NewHasher(applet);
    for (std::size_t at = 0; at < data.size(); at += 8192) h->Write(data.data() + at, 8192);
    benchmark::DoNotOptimize(h->Sum());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_HasherIn8192ByteWrites)->DenseRange(kFirstApplet, kLastApplet);

void BM_LibraryOneShot(benchmark::State& state) {
  InitHashLibrary();
  int algo = kLibraryAlgo[state.range(0)];
  state.SetLabel(std::string(HashNames[static_cast<std::size_t>(state.range(0))]));
  const std::string& data = Data();
  unsigned char digest[64];
  for (auto _ : state) {
    gcry_md_hash_buffer(algo, digest, data.data(), data.size());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_LibraryOneShot)->DenseRange(kFirstApplet, kLastApplet);

// The library's incremental hasher in the same writes: beside BM_HasherIn8192ByteWrites, it
// shows what going through our hasher costs, and for MD5, our kernel against the library's.
void BM_LibraryIn8192ByteWrites(benchmark::State& state) {
  InitHashLibrary();
  int algo = kLibraryAlgo[state.range(0)];
  state.SetLabel(std::string(HashNames[static_cast<std::size_t>(state.range(0))]));
  const std::string& data = Data();
  for (auto _ : state) {
    gcry_md_hd_t h = nullptr;
    if (gcry_md_open(&h, algo, 0) != 0) {
      state.SkipWithError("gcry_md_open failed");
      break;
    }
    for (std::size_t at = 0; at < data.size(); at += 8192) gcry_md_write(h, data.data() + at, 8192);
    benchmark::DoNotOptimize(gcry_md_read(h, algo));
    gcry_md_close(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_LibraryIn8192ByteWrites)->DenseRange(kFirstApplet, kLastApplet);

#if DIGESTBOX_BENCH_OPENSSL
// OpenSSL's hash in the same writes: the peer our hashers are set beside in memory.
void BM_OpenSslIn8192ByteWrites(benchmark::State& state) {
  static constexpr const char* kNames[] = {"md5",      "sha1",     "sha256",   "sha384",  "sha512",
                                           "sha3-224", "sha3-256", "sha3-384", "sha3-512"};
  static_assert(std::size(kNames) == kApplets.size());
  const EVP_MD* md = EVP_get_digestbyname(kNames[state.range(0)]);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (md == nullptr || ctx == nullptr) {
    EVP_MD_CTX_free(ctx);
    state.SkipWithError("OpenSSL has no such digest");
    return;
  }
  state.SetLabel(std::string(HashNames[static_cast<std::size_t>(state.range(0))]));
  const std::string& data = Data();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    for (std::size_t at = 0; at < data.size(); at += 8192)
      EVP_DigestUpdate(ctx, data.data() + at, 8192);
    EVP_DigestFinal_ex(ctx, digest, &size);
    benchmark::DoNotOptimize(digest);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_OpenSslIn8192ByteWrites)->DenseRange(kFirstApplet, kLastApplet);
#endif

// Every kernel of every algorithm of ours, the one-stream ones in the same writes and the lane
// ones with every lane count up to their most: with BM_LibraryIn8192ByteWrites and
// BM_OpenSslIn8192ByteWrites, every candidate the table in src/hash/choice.cc chooses from, so
// that a processor of another maker is settled in one run (bench/kernels.sh sets them side by
// side). A kernel the processor cannot run is skipped and says so.
template <HashAlgorithm A, Kernel kKernel, std::size_t kDigestSize>
void BM_StreamKernel(benchmark::State& state) {
  if (!A::Runs(kKernel, ThisCpu())) {
    state.SkipWithError("this processor cannot run the kernel");
    return;
  }
  state.SetLabel(std::string(KernelName(kKernel)));
  const std::string& data = Data();
  unsigned char digest[64];
  for (auto _ : state) {
    typename A::State s = A::Start(kDigestSize);
    for (std::size_t at = 0; at < data.size(); at += 8192)
      A::Write(kKernel, &s, data.data() + at, 8192);
    A::Sum(kKernel, s, digest, kDigestSize);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK_TEMPLATE(BM_StreamKernel, Md5, Kernel::kPortable, 16);
BENCHMARK_TEMPLATE(BM_StreamKernel, Sha1, Kernel::kPortable, 20);
BENCHMARK_TEMPLATE(BM_StreamKernel, Sha1, Kernel::kShaStreams, 20);
BENCHMARK_TEMPLATE(BM_StreamKernel, Sha256, Kernel::kPortable, 32);
BENCHMARK_TEMPLATE(BM_StreamKernel, Sha256, Kernel::kShaStreams, 32);
BENCHMARK_TEMPLATE(BM_StreamKernel, Sha512, Kernel::kPortable, 64);
BENCHMARK_TEMPLATE(BM_StreamKernel, Sha512, Kernel::kAvx512Schedule, 64);
BENCHMARK_TEMPLATE(BM_StreamKernel, Sha3, Kernel::kPortable, 32);

// The lane kernels over `lanes` streams at once: the buffer cut into as many streams, 8192
// bytes of each per call, as the list engine feeds the lanes (SHA-3's pieces are a whole
// number of its blocks here). Beside BM_StreamKernel and BM_LibraryIn8192ByteWrites it tells
// what the lanes give on this processor.
template <HashAlgorithm A, Kernel kKernel, std::size_t kDigestSize>
void BM_LaneKernel(benchmark::State& state) {
  const auto lanes = static_cast<std::size_t>(state.range(0));
  if (!A::Runs(kKernel, ThisCpu())) {
    state.SkipWithError("this processor cannot run the kernel");
    return;
  }
  state.SetLabel(std::string(KernelName(kKernel)) + ", " + std::to_string(lanes) + " lanes");
  const std::string& data = Data();
  const std::size_t block = A::BlockSize(A::Start(kDigestSize));
  const std::size_t piece = 8192 / block * block;
  const std::size_t stream = data.size() / lanes / piece * piece;
  for (auto _ : state) {
    typename A::State states[A::kMostLanes];
    typename A::State* each[A::kMostLanes];
    const unsigned char* at[A::kMostLanes];
    for (std::size_t k = 0; k < lanes; ++k) {
      states[k] = A::Start(kDigestSize);
      each[k] = &states[k];
    }
    for (std::size_t done = 0; done < stream; done += piece) {
      for (std::size_t k = 0; k < lanes; ++k)
        at[k] = reinterpret_cast<const unsigned char*>(data.data()) + k * stream + done;
      A::WriteLanes(kKernel, each, at, lanes, piece / block);
    }
    unsigned char digest[64];
    for (std::size_t k = 0; k < lanes; ++k)
      A::Sum(Kernel::kPortable, states[k], digest, kDigestSize);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream * lanes));
}
#define DIGESTBOX_LANE_KERNEL(A, kernel, size)               \
  BENCHMARK_TEMPLATE(BM_LaneKernel, A, Kernel::kernel, size) \
      ->Arg(1)                                               \
      ->Arg(A::LanesOf(Kernel::kernel) / 2)                  \
      ->Arg(A::LanesOf(Kernel::kernel))
DIGESTBOX_LANE_KERNEL(Md5, kAvx512Lanes, 16);
DIGESTBOX_LANE_KERNEL(Md5, kAvx2Lanes, 16);
DIGESTBOX_LANE_KERNEL(Sha1, kShaStreams, 20);
DIGESTBOX_LANE_KERNEL(Sha1, kAvx512Lanes, 20);
DIGESTBOX_LANE_KERNEL(Sha1, kAvx2Lanes, 20);
DIGESTBOX_LANE_KERNEL(Sha256, kShaStreams, 32);
DIGESTBOX_LANE_KERNEL(Sha256, kAvx512Lanes, 32);
DIGESTBOX_LANE_KERNEL(Sha256, kAvx2Lanes, 32);
DIGESTBOX_LANE_KERNEL(Sha512, kAvx512Lanes, 64);
DIGESTBOX_LANE_KERNEL(Sha512, kAvx2Lanes, 64);
DIGESTBOX_LANE_KERNEL(Sha3, kAvx512Lanes, 32);
DIGESTBOX_LANE_KERNEL(Sha3, kAvx2Lanes, 32);
#undef DIGESTBOX_LANE_KERNEL

// Each applet's lane hasher as the list engine drives it: one 8192-byte piece per lane per
// round, then a flush, its lanes each on their own part of the buffer. Beside
// BM_HasherIn8192ByteWrites with the same argument it tells what lanes give on this processor
// (the label says which: none where no lane kernel beats one stream here).
void BM_LaneHasherIn8192BytePieces(benchmark::State& state) {
  const Applet& applet = kApplets[static_cast<std::size_t>(state.range(0))];
  std::unique_ptr<LaneHasher> lanes = LaneHasher::New(applet, LaneUse::kWhereFaster);
  if (!lanes) {
    state.SkipWithError("no lane kernel beats one stream here");
    return;
  }
  state.SetLabel(std::string(applet.name) + ", " + std::to_string(lanes->lanes()) + " lanes");
  const std::string& data = Data();
  const std::size_t stream = data.size() / lanes->lanes() / 8192 * 8192;
  for (auto _ : state) {
    for (std::size_t k = 0; k < lanes->lanes(); ++k) lanes->Start(k);
    for (std::size_t done = 0; done < stream; done += 8192) {
      for (std::size_t k = 0; k < lanes->lanes(); ++k)
        lanes->Write(k, data.data() + k * stream + done, 8192);
      lanes->Flush();
    }
    for (std::size_t k = 0; k < lanes->lanes(); ++k) benchmark::DoNotOptimize(lanes->Finish(k));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream * lanes->lanes()));
}
BENCHMARK(BM_LaneHasherIn8192BytePieces)->DenseRange(kFirstApplet, kLastApplet);

// The in-memory limit of each applet's hash: 64 MiB of random bytes, more than the caches hold,
// written to the applet's hasher (the library's, or our own) 8192 bytes at a time, as a file is
// read. No file road can hash faster than this; bench/compare.sh sets digestbox beside it.
const std::string& StreamedData() {
  static const std::string data = [] {
    std::string s(std::size_t{64} << 20, '\0');
    std::mt19937_64 random(20261215);
    for (std::size_t at = 0; at < s.size(); at += 8) {
      const std::uint64_t word = random();
      std::memcpy(s.data() + at, &word, 8);
    }
    return s;
  }();
  return data;
}

void BM_StreamedInMemory(benchmark::State& state) {
  std::string_view applet = HashNames[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(applet));
  const std::string& data = StreamedData();
  for (auto _ : state) {
    auto h = NewHasher(applet);
    if (!h) {
      state.SkipWithError("no hasher");
      break;
    }
    for (std::size_t at = 0; at < data.size(); at += 8192) h->Write(data.data() + at, 8192);
    benchmark::DoNotOptimize(h->Finish());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_StreamedInMemory)
    ->DenseRange(kFirstApplet, kLastApplet)
    ->Unit(benchmark::kMillisecond);

void BM_MatchName(benchmark::State& state, const char* pattern, std::string name) {
  for (auto _ : state) benchmark::DoNotOptimize(MatchName(pattern, name));
}
BENCHMARK_CAPTURE(BM_MatchName, star_suffix, "*.txt", "some-ordinary-file-name.txt");
BENCHMARK_CAPTURE(BM_MatchName, bracket, "[a-z]*[0-9]?.c", "module42x.c");
BENCHMARK_CAPTURE(BM_MatchName, utf8_question, "??*", "\xe4\xb8\xad\xe6\x96\x87.txt");
BENCHMARK_CAPTURE(BM_MatchName, pathological, "*a*a*a*a*a*a*a*a*b", std::string(255, 'a'));

void BM_CleanPath(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(CleanPath("/home/u/../x/./y//src/../lib/a.c"));
}
BENCHMARK(BM_CleanPath);

void BM_TrimmedDigest(benchmark::State& state) {
  std::string text;
  while (text.size() < (1 << 20)) text += "word \xe3\x80\x80 more text\n";
  for (auto _ : state) {
    TrimmedDigest d(*NewHasher("sha256sum"));
    for (std::size_t at = 0; at < text.size(); at += 65536)
      d.Feed(std::string_view(text).substr(at, 65536));
    benchmark::DoNotOptimize(d.Finish());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TrimmedDigest);

}  // namespace
}  // namespace digestbox

BENCHMARK_MAIN();
