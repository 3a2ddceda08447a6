#include "digest/stdin_digest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>

#include "digest/file_hash.h"
#include "digest/pieces.h"
#include "files/utf8.h"
#include "os/fs.h"
#include "os/io.h"

namespace digestbox {

bool IsTrimmedSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    Utf8Char c = DecodeUtf8(p + begin, end - begin);
    if (!c.valid || !IsTrimmedSpace(c.code)) break;
    begin += c.width;
  }
  while (end > begin) {
    // The last character starts at the nearest byte, at most four back, that is no
    // continuation byte; it counts only if it decodes to exactly the end.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (p[start] & 0xC0) == 0x80) --start;
    Utf8Char c = DecodeUtf8(p + start, end - start);
    if (!c.valid || start + c.width != end || !IsTrimmedSpace(c.code)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {

bool IsAsciiSpace(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// The end of the last character of p[0, n) that is not trimmed space, when the piece alone
// shows it; 0 when it does not: the piece holds only space, or its first bytes continue a
// character that an earlier piece began. An incomplete character at the very end is passed
// over, as the next piece may make it space.
std::size_t EndOfLastNonSpace(const unsigned char* p, std::size_t n) {
  std::size_t end = n;
  while (end > 0) {
    const unsigned char last = p[end - 1];
    if (last < 0x80) {
      if (!IsAsciiSpace(last)) return end;
      --end;
      continue;
    }
    // The last character starts at the nearest byte, at most four back, that is no
    // continuation byte.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (p[start] & 0xC0) == 0x80) --start;
    if ((p[start] & 0xC0) == 0x80) {
      // Four continuation bytes make the last one no part of any character; fewer may
      // continue a character begun before the piece.
      return end - start < 4 ? 0 : end;
    }
    if (end == n && IsUtf8Prefix(p + start, end - start)) {
      end = start;
      continue;
    }
    Utf8Char c = DecodeUtf8(p + start, end - start);
    if (!c.valid || start + c.width != end || !IsTrimmedSpace(c.code)) return end;
    end = start;
  }
  return 0;
}

}  // namespace

void TrimmedDigest::Close(const unsigned char* p, std::size_t from, std::size_t to, Kind kind) {
  if (from == to) return;
  if (kind == Kind::kHash) {
    hasher_.Write(p + from, to - from);
  } else if (kind == Kind::kHold) {
    held_.append(reinterpret_cast<const char*>(p) + from, to - from);
    if (held_.size() > held_space_limit_) {
      before_space_ = hasher_.Copy();
      hasher_.Write(held_);
      held_.clear();
      held_.shrink_to_fit();
    }
  }
}

// Classifies the characters of p[0, n) and routes runs of them: leading space is skipped,
// everything from the first non-space character on is hashed, except space that may yet be
// trailing, which is held (or hashed with the state before it saved). Returns the bytes used;
// unless `final`, an incomplete character at the end is left for the caller.
std::size_t TrimmedDigest::Process(const unsigned char* p, std::size_t n, bool final) {
  std::size_t i = 0, from = 0;
  Kind kind = Kind::kSkip;
  while (i < n) {
    bool space;
    std::size_t width;
    const unsigned char b = p[i];
    if (b < 0x80) {
      space = IsAsciiSpace(b);
      width = 1;
    } else {
      if (!final && n - i < 4 && IsUtf8Prefix(p + i, n - i)) break;
      Utf8Char c = DecodeUtf8(p + i, n - i);
      space = c.valid && IsTrimmedSpace(c.code);
      width = c.width;
    }
    Kind next = !space          ? Kind::kHash
                : !started_     ? Kind::kSkip
                : before_space_ ? Kind::kHash
                                : Kind::kHold;
    if (next != kind) {
      Close(p, from, i, kind);
      from = i;
      kind = next;
    }
    if (!space) {
      started_ = true;
      if (!held_.empty()) {
        hasher_.Write(held_);
        held_.clear();
      }
      before_space_.reset();
    }
    i += width;
  }
  Close(p, from, i, kind);
  return i;
}

void TrimmedDigest::Feed(std::string_view piece) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  std::size_t n = piece.size();
  if (started_) {
    // Only white space at the very end can still be trimmed: everything before the piece's
    // last non-space character is hashed in one write, whatever it holds, and only the
    // space after it is classified.
    if (const std::size_t end = EndOfLastNonSpace(p, n); end > 0) {
      if (!held_.empty()) {
        hasher_.Write(held_);
        held_.clear();
      }
      if (carry_len_ > 0) {
        hasher_.Write(carry_, carry_len_);
        carry_len_ = 0;
      }
      before_space_.reset();
      hasher_.Write(p, end);
      p += end;
      n -= end;
    }
  }
  if (carry_len_ > 0) {
    // Finish the cut character from a few bytes of this piece; a character is at most 4 bytes.
    unsigned char joined[8];
    std::memcpy(joined, carry_, carry_len_);
    std::size_t take = n < 4 ? n : 4;
    std::memcpy(joined + carry_len_, p, take);
    std::size_t total = carry_len_ + take;
    std::size_t used = Process(joined, total, false);
    if (used < carry_len_ || (used < total && take == n)) {
      // Still incomplete: everything from `used` on waits for the next piece.
      carry_len_ = total - used;
      std::memmove(carry_, joined + used, carry_len_);
      return;
    }
    std::size_t from_piece = used - carry_len_;
    carry_len_ = 0;
    p += from_piece;
    n -= from_piece;
  }
  std::size_t used = Process(p, n, false);
  carry_len_ = n - used;
  std::memcpy(carry_, p + used, carry_len_);
}

std::string TrimmedDigest::Finish() {
  if (carry_len_ > 0) {
    Process(carry_, carry_len_, true);
    carry_len_ = 0;
  }
  return before_space_ ? before_space_->Finish() : hasher_.Finish();
}

namespace {

// Feeds the pieces to a trimmed digest; memory running out is kept until the reading is done.
class TrimmedSink : public PieceSink {
 public:
  explicit TrimmedSink(TrimmedDigest& digest) : digest_(digest) {}
  void Write(const char* data, std::size_t size) noexcept override {
    if (out_of_memory_) return;
    try {
      digest_.Feed(std::string_view(data, size));
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
    }
  }
  void ThrowIfOutOfMemory() const {
    if (out_of_memory_) throw std::bad_alloc();
  }

 private:
  TrimmedDigest& digest_;
  bool out_of_memory_ = false;
};

}  // namespace

void DigestStandardInput(const Applet& applet) {
  std::optional<Hasher> hasher = NewHasher(applet);
  if (!hasher) {
    os::NoteLostOutput();
    return;
  }
  TrimmedDigest digest(std::move(*hasher));
  struct stat st;
  if (os::StatFd(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
    // Redirected from a file: read as the file road reads a file, a reading thread beside
    // this one for a large one where that is faster, from wherever the descriptor stands. 256
    // MiB on an AMD EPYC of family 25 (model 17): 1.01 of the file road's time for MD5, 1.03
    // for SHA-512 and SHA3-256, 0.97 for SHA-256, where 64 KiB reads on this thread took 1.14,
    // 1.12, 1.08 and 1.04 (medians of 20 paired runs).
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    st.st_size = at > 0 && at <= st.st_size ? st.st_size - at : st.st_size;
    const ReadWay way = ReadWayFor(STDIN_FILENO, st, ReadWay::kFasterOfBoth);
    FilePieces pieces(STDIN_FILENO, st);
    TrimmedSink sink(digest);
    if (!HashPieces(pieces, sink, way))
      return;  // a digest of part of the input would be a wrong result
    sink.ThrowIfOutOfMemory();
    os::Print(HexText(digest.Finish()) + "\n");
    return;
  }
  // Reads of 64 KiB from a large pipe (or a device): fewer system calls and fewer waits for the
  // writer than 8192 bytes, and each read is hashed while it is still in the processor's cache,
  // as 256 KiB is not. 128 MiB of SHA-256 on an AMD EPYC of family 25 (model 1) through cat:
  // 118 ms (8192 bytes: 154, 256 KiB: 160), where the file road took 98.
  constexpr std::size_t kPiece = 64 * 1024;
  os::GrowPipeBuffer(STDIN_FILENO, 1024 * 1024);
  const PieceBuffer buf = NewPieceBuffer(kPiece);
  for (;;) {
    ssize_t n = os::ReadSome(STDIN_FILENO, buf.get(), kPiece);
    if (n == 0) break;
    if (n < 0) return;  // a digest of part of the input would be a wrong result
    digest.Feed(std::string_view(buf.get(), static_cast<std::size_t>(n)));
  }
  os::Print(HexText(digest.Finish()) + "\n");
}

}  // namespace digestbox
