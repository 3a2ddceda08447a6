/*
 * Computes digests incrementally through a Hasher or in one call, with the algorithm chosen by
 * applet name. A Hasher holds either an MD5 state or a libgcrypt handle, and its operations branch
 * on whether md5_ is set. Paths that use the library run InitHashLibrary before opening a handle
 * or hashing a buffer; MD5 skips it. Raw digests become lower-case text in AppendHexText.
 */
#include "digest/registry.h"

#include <gcrypt.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "digest/applets.h"
#include "digest/md5.h"

namespace digestbox {
namespace {

// Algorithm of each applet, in the order of HashNames.
constexpr std::array<int, HashNames.size()> kAlgorithms = {
    GCRY_MD_MD5,      GCRY_MD_SHA1,     GCRY_MD_SHA256,   GCRY_MD_SHA384,   GCRY_MD_SHA512,
    GCRY_MD_SHA3_224, GCRY_MD_SHA3_256, GCRY_MD_SHA3_384, GCRY_MD_SHA3_512,
};

// Gives 0 for an unknown applet; no entry of kAlgorithms is 0, so callers can test for it.
int AlgorithmOf(std::string_view applet) {
  int i = LookupApplet(applet);
  return i < 0 ? 0 : kAlgorithms[static_cast<std::size_t>(i)];
}

gcry_md_hd_t Handle(void* h) { return static_cast<gcry_md_hd_t>(h); }

// MD5 is our own, in every mode: faster than the library's, and there even where a library in
// FIPS mode refuses MD5.
bool UseOwnMd5(int algo) { return algo == GCRY_MD_MD5; }

}  // namespace

// Does its work on the first call only. The order matters: INITIALIZATION_FINISHED closes the
// set-up, so the other controls come before it.
void InitHashLibrary() {
  static bool done = false;
  if (done) return;
  done = true;
  // Must come before the version check, which runs the library's own initialisation:
  // without it a system in FIPS mode would refuse MD5.
  gcry_control(GCRYCTL_NO_FIPS_MODE, 0);
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) abort();  // older library than built for
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
}

// Lets the library's set-up happen ahead of the first NewHasher; an unknown applet or MD5 leaves
// the library alone.
void PrepareAlgorithm(std::string_view applet) {
  int algo = AlgorithmOf(applet);
  if (algo != 0 && !UseOwnMd5(algo)) InitHashLibrary();
}

Hasher::Hasher(std::unique_ptr<Md5State> md5) : md5_(std::move(md5)), algo_(GCRY_MD_MD5) {}

Hasher::Hasher(Hasher&& other) noexcept
    : handle_(other.handle_), md5_(std::move(other.md5_)), algo_(other.algo_) {
  // Ownership has passed on: without this both destructors would close the same handle. A
  // moved-from Hasher can only be destroyed or assigned to.
  other.handle_ = nullptr;
}

Hasher& Hasher::operator=(Hasher&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) gcry_md_close(Handle(handle_));
    handle_ = other.handle_;
    md5_ = std::move(other.md5_);
    algo_ = other.algo_;
    other.handle_ = nullptr;
  }
  return *this;
}

Hasher::~Hasher() {
  if (handle_ != nullptr) gcry_md_close(Handle(handle_));
}

void Hasher::Write(const void* data, std::size_t size) {
  if (md5_) {
    Md5Write(md5_.get(), data, size);
  } else {
    gcry_md_write(Handle(handle_), data, size);
  }
}

std::string Hasher::Sum() const {
  if (md5_) {
    unsigned char digest[16];
    Md5Sum(*md5_, digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
  }
  // gcry_md_read finalises the handle it reads, so a copy is read and this one can still take more
  // data.
  Hasher done = Copy();
  const unsigned char* digest = gcry_md_read(Handle(done.handle_), algo_);
  return std::string(reinterpret_cast<const char*>(digest), gcry_md_get_algo_dlen(algo_));
}

std::string Hasher::Finish() {
  // 64 bytes hold the longest digests in kAlgorithms, those of SHA-512 and SHA3-512.
  unsigned char digest[64];
  std::size_t size;
  if (md5_) {
    Md5Sum(*md5_, digest);
    size = 16;
  } else {
    size = gcry_md_get_algo_dlen(algo_);
    std::memcpy(digest, gcry_md_read(Handle(handle_), algo_), size);
  }
  // The digest was copied out first because gcry_md_read returns memory belonging to the handle,
  // which the reset reuses. Afterwards the Hasher is ready for a new message.
  Reset();
  return std::string(reinterpret_cast<const char*>(digest), size);
}

void Hasher::Reset() {
  if (md5_) {
    *md5_ = Md5State();
  } else {
    gcry_md_reset(Handle(handle_));
  }
}

Hasher Hasher::Copy() const {
  if (md5_) return Hasher(std::make_unique<Md5State>(*md5_));
  gcry_md_hd_t copy = nullptr;
  if (gcry_md_copy(&copy, Handle(handle_)) != 0) throw std::bad_alloc();  // its only failure
  return Hasher(copy, algo_);
}

std::optional<Hasher> NewHasher(std::string_view applet) {
  int algo = AlgorithmOf(applet);
  if (algo == 0) return std::nullopt;
  if (UseOwnMd5(algo)) return Hasher(std::make_unique<Md5State>());
  InitHashLibrary();
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, algo, 0) != 0) return std::nullopt;  // only for want of memory
  return Hasher(h, algo);
}

// Appends two digits per byte, high half first: 0xA7 becomes "a7". `bytes` must not view *out, as
// the resize may move its storage.
void AppendHexText(std::string_view bytes, std::string* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t at = out->size();
  out->resize(at + bytes.size() * 2);
  char* text = out->data() + at;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A plain char may be negative, which would make the shifted index negative too.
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

// Hashes `data` in one go and returns hex text, empty for an unknown applet. Library algorithms
// need no handle here.
std::string StrHash(std::string_view applet, std::string_view data) {
  int algo = AlgorithmOf(applet);
  if (algo == 0) return {};
  if (UseOwnMd5(algo)) {
    std::optional<Hasher> h = NewHasher(applet);
    h->Write(data);
    return HexText(h->Sum());
  }
  InitHashLibrary();
  unsigned char digest[64];
  gcry_md_hash_buffer(algo, digest, data.data(), data.size());
  return HexText(
      std::string_view(reinterpret_cast<const char*>(digest), gcry_md_get_algo_dlen(algo)));
}

}  // namespace digestbox
