#include "hash/hasher.h"

#include <blake2.h>
#include <blake3.h>
#include <gcrypt.h>
#include <xxhash.h>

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
// at a size other than 20, 32, 48 or 64 bytes, xxHash and BLAKE3.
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
    case Algorithm::kRipemd160:
      return GCRY_MD_RMD160;
    case Algorithm::kWhirlpool:
      return GCRY_MD_WHIRLPOOL;
    case Algorithm::kTiger:
      return GCRY_MD_TIGER1;  // the byte order of the Tiger digests lists hold; TIGER is another
    case Algorithm::kGost12_256:
      return GCRY_MD_STRIBOG256;
    case Algorithm::kGost12_512:
      return GCRY_MD_STRIBOG512;
    case Algorithm::kGost94:
      return GCRY_MD_GOSTR3411_94;
    case Algorithm::kGost94CryptoPro:
      return GCRY_MD_GOSTR3411_CP;
    case Algorithm::kShake128:
      return GCRY_MD_SHAKE128;
    case Algorithm::kShake256:
      return GCRY_MD_SHAKE256;
    case Algorithm::kCrc32:
      return GCRY_MD_CRC32;
    case Algorithm::kXxh32:
    case Algorithm::kXxh64:
    case Algorithm::kXxh3:
    case Algorithm::kXxh128:
    case Algorithm::kBlake3:
      return 0;  // libxxhash's, and the BLAKE3 library's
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
  LibraryState(gcry_md_hd_t handle, int algo, std::size_t digest_size)
      : handle_(handle), algo_(algo), digest_size_(digest_size) {}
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
    return std::make_unique<LibraryState>(copy, algo_, digest_size_);
  }

 private:
  // An extendable output (SHAKE) has no length of its own: as many bytes as the applet's are
  // drawn from it.
  std::size_t Read(gcry_md_hd_t h, unsigned char* out) const {
    if (gcry_md_get_algo_dlen(algo_) == 0) {
      gcry_md_extract(h, algo_, out, digest_size_);
      return digest_size_;
    }
    std::memcpy(out, gcry_md_read(h, algo_), digest_size_);
    return digest_size_;
  }

  gcry_md_hd_t handle_;
  int algo_;
  std::size_t digest_size_;
};

// xxHash's four, from libxxhash, each digest in its canonical byte order (the high byte first),
// as every list of them writes it.
class XxhState final : public Hasher::State {
 public:
  explicit XxhState(Algorithm algorithm) : algorithm_(algorithm) {
    if (algorithm == Algorithm::kXxh32) {
      x32_ = XXH32_createState();
    } else if (algorithm == Algorithm::kXxh64) {
      x64_ = XXH64_createState();
    } else {
      x3_ = XXH3_createState();
    }
    if (x32_ == nullptr && x64_ == nullptr && x3_ == nullptr) throw std::bad_alloc();
    Reset();
  }
  ~XxhState() override {
    XXH32_freeState(x32_);
    XXH64_freeState(x64_);
    XXH3_freeState(x3_);
  }
  XxhState(const XxhState&) = delete;
  XxhState& operator=(const XxhState&) = delete;

  void Write(const void* data, std::size_t size) noexcept override {
    switch (algorithm_) {
      case Algorithm::kXxh32:
        XXH32_update(x32_, data, size);
        break;
      case Algorithm::kXxh64:
        XXH64_update(x64_, data, size);
        break;
      case Algorithm::kXxh128:
        XXH3_128bits_update(x3_, data, size);
        break;
      default:
        XXH3_64bits_update(x3_, data, size);
    }
  }
  std::size_t Peek(unsigned char* out) const override {
    switch (algorithm_) {
      case Algorithm::kXxh32: {
        XXH32_canonical_t c;
        XXH32_canonicalFromHash(&c, XXH32_digest(x32_));
        std::memcpy(out, c.digest, sizeof c.digest);
        return sizeof c.digest;
      }
      case Algorithm::kXxh64: {
        XXH64_canonical_t c;
        XXH64_canonicalFromHash(&c, XXH64_digest(x64_));
        std::memcpy(out, c.digest, sizeof c.digest);
        return sizeof c.digest;
      }
      case Algorithm::kXxh128: {
        XXH128_canonical_t c;
        XXH128_canonicalFromHash(&c, XXH3_128bits_digest(x3_));
        std::memcpy(out, c.digest, sizeof c.digest);
        return sizeof c.digest;
      }
      default: {
        XXH64_canonical_t c;
        XXH64_canonicalFromHash(&c, XXH3_64bits_digest(x3_));
        std::memcpy(out, c.digest, sizeof c.digest);
        return sizeof c.digest;
      }
    }
  }
  std::size_t Finish(unsigned char* out) override {
    const std::size_t size = Peek(out);  // the digest leaves the state as it was
    Reset();
    return size;
  }
  void Reset() override {
    if (x32_ != nullptr) XXH32_reset(x32_, 0);
    if (x64_ != nullptr) XXH64_reset(x64_, 0);
    if (x3_ == nullptr) return;
    if (algorithm_ == Algorithm::kXxh128) {
      XXH3_128bits_reset(x3_);
    } else {
      XXH3_64bits_reset(x3_);
    }
  }
  std::unique_ptr<State> Clone() const override {
    auto copy = std::make_unique<XxhState>(algorithm_);
    if (x32_ != nullptr) XXH32_copyState(copy->x32_, x32_);
    if (x64_ != nullptr) XXH64_copyState(copy->x64_, x64_);
    if (x3_ != nullptr) XXH3_copyState(copy->x3_, x3_);
    return copy;
  }

 private:
  Algorithm algorithm_;
  XXH32_state_t* x32_ = nullptr;  // one of the three, by the algorithm
  XXH64_state_t* x64_ = nullptr;
  XXH3_state_t* x3_ = nullptr;
};

bool IsXxh(Algorithm algorithm) {
  return algorithm == Algorithm::kXxh32 || algorithm == Algorithm::kXxh64 ||
         algorithm == Algorithm::kXxh3 || algorithm == Algorithm::kXxh128;
}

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
  return UseOwn(applet) || UseBlake2Library(applet) || IsXxh(applet.algorithm) || IsTree(applet) ||
         HashLibraryStarted();
}

void PrepareAlgorithm(const Applet& applet) {
  if (!AlgorithmPrepared(applet)) InitHashLibrary();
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
  if (IsXxh(applet.algorithm)) return Hasher(applet, std::make_unique<XxhState>(applet.algorithm));
  if (IsTree(applet)) return Hasher(applet, std::make_unique<Blake3State>(applet.digest_size));
  InitHashLibrary();
  const int algo = LibraryAlgorithm(applet.algorithm, applet.digest_size);
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, algo, 0) != 0) return std::nullopt;  // only for want of memory
  return Hasher(applet, std::make_unique<LibraryState>(h, algo, applet.digest_size));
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
