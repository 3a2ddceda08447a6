// The text of digestbox-check's progress line (--progress): pure functions of the figures.
#pragma once

#include <cstdint>
#include <string>

namespace digestbox {

// Where a check stands.
struct ProgressFigures {
  std::uint64_t files_done = 0;   // entries reported
  std::uint64_t files_known = 0;  // entries read from the lists so far
  bool more_files = false;        // more of the lists may follow
  std::uint64_t bytes_done = 0;   // read from the files so far
  std::uint64_t bytes_known = 0;  // the sizes of the files known, as far as they are looked up
  bool more_bytes = false;        // entries known whose sizes are not looked up yet
  std::uint64_t rate = 0;         // bytes a second lately; 0: not known
};

// A count of bytes in three digits or four with its binary unit: "512 B", "1.00 KiB",
// "15.6 GiB", "812 MiB", "1023 MiB".
std::string ByteCount(std::uint64_t bytes);

// A time in whole seconds: "0:05", "59:59", "1:00:00".
std::string Duration(std::uint64_t seconds);

// The line: files done of those known, bytes done of those known, each with "+" where more may
// follow, the rate, and the time left where it can be told (every entry known and sized, a rate,
// and no more done than known):
// "12/2000 files, 12.0 MiB/1.95 GiB, 410 MiB/s, 0:05 left".
std::string ProgressText(const ProgressFigures& f);

}  // namespace digestbox
