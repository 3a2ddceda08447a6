#include "hash/hasher.h"

#include <blake2.h>
#include <blake3.h>
#include <gcrypt.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hash/applets.h"
#include "hash/blake3/tree.h"
#include "hash/choice.h"

namespace digestbox {

// The running digest behind a Hasher.
class Hasher::State {
 public:
  static constexpr std::size_t kMaxDigest = 64;

  virtual ~State() = default;
  virtual void Write(const void* data, std::size_t size) noexcept = 0;
  // The digest so far into `out` (kMaxDigest bytes), the state unchanged; its size.
  virtual std::size_t Peek(unsigned char* out) const = 0;
  // The digest into `out`, and the state back to its start; its size.
  virtual std::size_t Finish(unsigned char* out) = 0;
  virtual void Reset() = 0;
  virtual std::unique_ptr<State> Clone() const = 0;
};

namespace {

// The library's algorithm for an applet's at its size, or 0 where the library has none: BLAKE2b
// at a size other than 20, 32, 48 or 64 bytes.
int LibraryAlgorithm(Algorithm algorithm, std::size_t digest_size) {
  switch (algorithm) {
    case Algorithm::kSha224:
      return GCRY_MD_SHA224;
    case Algorithm::kSha512_224:
      return GCRY_MD_SHA512_224;
    case Algorithm::kSha512_256:
      return GCRY_MD_SHA512_256;
    case Algorithm::kBlake2s256:
      return GCRY_MD_BLAKE2S_256;
    case Algorithm::kSm3:
      return GCRY_MD_SM3;
    case Algorithm::kBlake3:
      return 0;
    case Algorithm::kBlake2b:
      switch (digest_size) {
        case 20:
          return GCRY_MD_BLAKE2B_160;
        case 32:
          return GCRY_MD_BLAKE2B_256;
        case 48:
          return GCRY_MD_BLAKE2B_384;
        case 64:
          return GCRY_MD_BLAKE2B_512;
        default:
          return 0;
      }
    case Algorithm::kMd5:
      return GCRY_MD_MD5;
    case Algorithm::kSha1:
      return GCRY_MD_SHA1;
    case Algorithm::kSha256:
      return GCRY_MD_SHA256;
    case Algorithm::kSha384:
      return GCRY_MD_SHA384;
    case Algorithm::kSha512:
      return GCRY_MD_SHA512;
    case Algorithm::kSha3_224:
      return GCRY_MD_SHA3_224;
    case Algorithm::kSha3_256:
      return GCRY_MD_SHA3_256;
    case Algorithm::kSha3_384:
      return GCRY_MD_SHA3_384;
    case Algorithm::kSha3_512:
      return GCRY_MD_SHA3_512;
  }
  return 0;
}

// Our own kernel for one stream where the table chooses one on this processor (hash/choice.h).
bool UseOwn(const Applet& applet) {
  return KernelsHere(applet.algorithm).stream != Kernel::kLibrary;
}

// BLAKE2b at the sizes the library lacks comes from libb2, the BLAKE2 authors' library. At the
// sizes both have, the library's is the faster: 1 GiB in 8192-byte writes, five alternating
// rounds on an Intel Xeon (AVX-512), 0.93-1.02 GB/s against libb2's 0.70-0.75 (and a plain
// portable BLAKE2b of our own 0.52-0.70, so none is kept).
bool UseBlake2Library(const Applet& applet) {
  return applet.algorithm == Algorithm::kBlake2b &&
         LibraryAlgorithm(applet.algorithm, applet.digest_size) == 0;
}

class LibraryState final : public Hasher::State {
 public:
  LibraryState(gcry_md_hd_t handle, int algo) : handle_(handle), algo_(algo) {}
  ~LibraryState() override { gcry_md_close(handle_); }
  LibraryState(const LibraryState&) = delete;
  LibraryState& operator=(const LibraryState&) = delete;

  void Write(const void* data, std::size_t size) noexcept override {
    gcry_md_write(handle_, data, size);
  }
  std::size_t Peek(unsigned char* out) const override {
    // Reading ends a handle's digest, so a copy is read.
    gcry_md_hd_t copy = nullptr;
    if (gcry_md_copy(&copy, handle_) != 0) throw std::bad_alloc();  // its only failure
    const std::size_t size = Read(copy, out);
    gcry_md_close(copy);
    return size;
  }
  std::size_t Finish(unsigned char* out) override {
    const std::size_t size = Read(handle_, out);
    gcry_md_reset(handle_);
    return size;
  }
  void Reset() override { gcry_md_reset(handle_); }
  std::unique_ptr<State> Clone() const override {
    gcry_md_hd_t copy = nullptr;
    if (gcry_md_copy(&copy, handle_) != 0) throw std::bad_alloc();
    return std::make_unique<LibraryState>(copy, algo_);
  }

 private:
  std::size_t Read(gcry_md_hd_t h, unsigned char* out) const {
    const std::size_t size = gcry_md_get_algo_dlen(algo_);
    std::memcpy(out, gcry_md_read(h, algo_), size);
    return size;
  }

  gcry_md_hd_t handle_;
  int algo_;
};

class Blake2bState final : public Hasher::State {
 public:
  explicit Blake2bState(std::size_t digest_size) : digest_size_(digest_size) { Reset(); }

  void Write(const void* data, std::size_t size) noexcept override {
    blake2b_update(&state_, static_cast<const std::uint8_t*>(data), size);
  }
  std::size_t Peek(unsigned char* out) const override {
    blake2b_state copy = state_;  // finishing spends the state
    blake2b_final(&copy, out, digest_size_);
    return digest_size_;
  }
  std::size_t Finish(unsigned char* out) override {
    blake2b_final(&state_, out, digest_size_);
    Reset();
    return digest_size_;
  }
  void Reset() override { blake2b_init(&state_, digest_size_); }
  std::unique_ptr<State> Clone() const override { return std::make_unique<Blake2bState>(*this); }

 private:
  std::size_t digest_size_;
  blake2b_state state_;
};

// BLAKE3, the BLAKE3 team's C library's, at any size up to 64 bytes.
class Blake3State final : public Hasher::State {
 public:
  explicit Blake3State(std::size_t digest_size) : digest_size_(digest_size) {
    ChooseBlake3Kernels();  // before the workers that may hash with this state start
    Reset();
  }

  void Write(const void* data, std::size_t size) noexcept override {
    blake3_hasher_update(&state_, data, size);
  }
  std::size_t Peek(unsigned char* out) const override {
    blake3_hasher_finalize(&state_, out, digest_size_);  // leaves the state as it was
    return digest_size_;
  }
  std::size_t Finish(unsigned char* out) override {
    blake3_hasher_finalize(&state_, out, digest_size_);
    Reset();
    return digest_size_;
  }
  void Reset() override { blake3_hasher_init(&state_); }
  std::unique_ptr<State> Clone() const override { return std::make_unique<Blake3State>(*this); }

 private:
  std::size_t digest_size_;
  blake3_hasher state_;
};

// One of our own algorithms through its one-stream kernel.
template <HashAlgorithm A>
class OwnState final : public Hasher::State {
 public:
  OwnState(Kernel kernel, std::size_t digest_size)
      : kernel_(kernel), digest_size_(digest_size), state_(A::Start(digest_size)) {}

  void Write(const void* data, std::size_t size) noexcept override {
    A::Write(kernel_, &state_, data, size);
  }
  std::size_t Peek(unsigned char* out) const override {
    A::Sum(kernel_, state_, out, digest_size_);
    return digest_size_;
  }
  std::size_t Finish(unsigned char* out) override {
    A::Sum(kernel_, state_, out, digest_size_);
    Reset();
    return digest_size_;
  }
  void Reset() override { state_ = A::Start(digest_size_); }
  std::unique_ptr<State> Clone() const override { return std::make_unique<OwnState>(*this); }

 private:
  Kernel kernel_;
  std::size_t digest_size_;
  typename A::State state_;
};

std::string Bytes(const unsigned char* digest, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

namespace {
std::atomic<bool> library_started{false};
}  // namespace

bool HashLibraryStarted() { return library_started.load(); }

void InitHashLibrary() {
  if (library_started.exchange(true)) return;
  // Must come before the version check, which runs the library's own initialisation: on a
  // system in FIPS mode the library then behaves as on any other, for every algorithm it gives.
  gcry_control(GCRYCTL_NO_FIPS_MODE, 0);
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) abort();  // older library than built for
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
}

bool IsTree(const Applet& applet) { return applet.algorithm == Algorithm::kBlake3; }

bool AlgorithmPrepared(const Applet& applet) {
  return UseOwn(applet) || UseBlake2Library(applet) || IsTree(applet) || HashLibraryStarted();
}

void PrepareAlgorithm(const Applet& applet) {
  if (!UseOwn(applet) && !UseBlake2Library(applet) && !IsTree(applet)) InitHashLibrary();
}

Hasher::Hasher(const Applet& applet, std::unique_ptr<State> state)
    : applet_(&applet), state_(std::move(state)) {}
Hasher::Hasher(Hasher&& other) noexcept = default;
Hasher& Hasher::operator=(Hasher&& other) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::Write(const void* data, std::size_t size) noexcept { state_->Write(data, size); }

std::string Hasher::Sum() const {
  unsigned char digest[State::kMaxDigest];
  return Bytes(digest, state_->Peek(digest));
}

std::string Hasher::Finish() {
  unsigned char digest[State::kMaxDigest];
  return Bytes(digest, state_->Finish(digest));
}

void Hasher::Reset() { state_->Reset(); }

Hasher Hasher::Copy() const { return Hasher(*applet_, state_->Clone()); }

std::optional<Hasher> NewHasher(const Applet& applet) {
  if (UseOwn(applet)) {
    std::unique_ptr<Hasher::State> own;
    const Kernel kernel = KernelsHere(applet.algorithm).stream;
    WithOwnAlgorithm(applet.algorithm, [&]<typename A>() {
      own = std::make_unique<OwnState<A>>(kernel, applet.digest_size);
    });
    return Hasher(applet, std::move(own));
  }
  if (UseBlake2Library(applet))
    return Hasher(applet, std::make_unique<Blake2bState>(applet.digest_size));
  if (IsTree(applet)) return Hasher(applet, std::make_unique<Blake3State>(applet.digest_size));
  InitHashLibrary();
  const int algo = LibraryAlgorithm(applet.algorithm, applet.digest_size);
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, algo, 0) != 0) return std::nullopt;  // only for want of memory
  return Hasher(applet, std::make_unique<LibraryState>(h, algo));
}

std::optional<Hasher> NewHasher(std::string_view applet) {
  const Applet* a = FindApplet(applet);
  if (a == nullptr) return std::nullopt;
  return NewHasher(*a);
}

void AppendHexText(std::string_view bytes, std::string* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t at = out->size();
  out->resize(at + bytes.size() * 2);
  char* text = out->data() + at;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    text[2 * i] = kDigits[b >> 4];
    text[2 * i + 1] = kDigits[b & 0x0F];
  }
}

std::string HexText(std::string_view bytes) {
  std::string text;
  AppendHexText(bytes, &text);
  return text;
}

std::string StrHash(std::string_view applet, std::string_view data) {
  const Applet* a = FindApplet(applet);
  if (a == nullptr) return {};
  if (UseOwn(*a)) {
    std::optional<Hasher> h = NewHasher(*a);
    h->Write(data);
    return HexText(h->Finish());
  }
  InitHashLibrary();
  unsigned char digest[Hasher::State::kMaxDigest];
  gcry_md_hash_buffer(LibraryAlgorithm(a->algorithm, a->digest_size), digest, data.data(),
                      data.size());
  return HexText(Bytes(digest, a->digest_size));
}

}  // namespace digestbox
