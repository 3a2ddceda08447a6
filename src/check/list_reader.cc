/*
 * Cuts a descriptor's bytes into lines through one 64 KiB buffer. Next takes bytes from it and
 * reads again only when it is used up, so a line may be joined from several reads. LineWaiting
 * looks at the same buffer to tell whether Next could block.
 */
#include "check/list_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "os/fs.h"
#include "os/io.h"

namespace digestbox {

ListReader::ListReader(int fd, std::size_t max_line)
    : fd_(fd), max_line_(max_line), buffer_(64 * 1024) {
  struct stat st;
  regular_ = os::StatFd(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool ListReader::LineWaiting() {
  if (regular_ || at_end_) return true;
  if (std::memchr(buffer_.data() + begin_, '\n', end_ - begin_) != nullptr) return true;
  return os::InputReady(fd_);
}

bool ListReader::Next(std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  bool started = false;  // a byte of this line, or its line feed, has been taken
  for (;;) {
    if (begin_ == end_) {
      if (at_end_) return started;
      const ssize_t n = os::ReadSome(fd_, buffer_.data(), buffer_.size());
      if (n < 0) error_ = errno;
      if (n <= 0) {
        // An error ends the input for good too: later calls return without another read.
        at_end_ = true;
        // A line cut short by a read error is not handed out as though it were whole.
        return started && error_ == 0;
      }
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const char* start = buffer_.data() + begin_;
    const std::size_t left = end_ - begin_;
    const char* feed = static_cast<const char*>(std::memchr(start, '\n', left));
    const std::size_t take = feed != nullptr ? static_cast<std::size_t>(feed - start) : left;
    if (!*too_long) {
      if (line->size() + take > max_line_) {
        *too_long = true;
        // Nothing was kept before this piece, so its first byte is the line's. With max_line_ 4,
        // "ab" then "cdef" leaves "a".
        if (line->empty()) line->push_back(*start);
        line->resize(1);
        line->shrink_to_fit();
      } else {
        line->append(start, take);
      }
    }
    started = true;
    begin_ += take + (feed != nullptr ? 1 : 0);
    if (feed != nullptr) return true;
  }
}

}  // namespace digestbox
