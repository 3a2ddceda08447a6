// The lines of a list, read from a descriptor in pieces, in memory bounded by kMaxListLine.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace digestbox {

class ListReader {
 public:
  // Reads from `fd`, which stays the caller's. `max_line` is the longest line kept whole.
  ListReader(int fd, std::size_t max_line);

  // The next line, its line feed removed; the last line of the input needs none. Returns false
  // at the end of the input or on a read error (then error() is its errno value). A line longer
  // than `max_line` is read to its end without being held: `*too_long` is set and `*line` holds
  // its first byte alone.
  bool Next(std::string* line, bool* too_long);

  int error() const { return error_; }

  // Whether Next would return without waiting: a whole line is held, or the input is a regular
  // file, or its next read returns at once (bytes, the end or an error).
  bool LineWaiting();

 private:
  int fd_;
  std::size_t max_line_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // the unread bytes of buffer_ are [begin_, end_)
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool regular_ = false;
  int error_ = 0;
};

}  // namespace digestbox
