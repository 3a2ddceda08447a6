/*
 * Formats the figures of a running check as one line of text, with no state between calls.
 * ProgressText joins the counts and leaves out the rate and the time left when the figures cannot
 * tell them; the other two functions format its sizes and times.
 */
#include "check/progress_text.h"

#include <cmath>

namespace digestbox {

std::string ByteCount(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // Takes the largest unit of which there is at least one whole: 1536 gives 1 after a shift by 10
  // and 0 after 20, so KiB. The shift reaches 60 at most, within the 64 bits.
  std::size_t unit = 0;
  while (unit + 1 < std::size(kUnits) && bytes >> (10 * (unit + 1)) != 0) ++unit;
  if (unit == 0) return std::to_string(bytes) + " B";
  const double value = static_cast<double>(bytes) / std::ldexp(1.0, static_cast<int>(10 * unit));
  // Three digits: two decimals below 10, one below 100, none above; rounding may carry into the
  // next width.
  int decimals = 2;
  auto scaled = static_cast<std::uint64_t>(std::llround(value * 100));
  // 9.996 scales to 1000, which would need four digits, so it is scaled anew to 100 and reads
  // "10.0".
  if (scaled >= 1000) {
    decimals = 1;
    scaled = static_cast<std::uint64_t>(std::llround(value * 10));
  }
  if (scaled >= 1000) {
    decimals = 0;
    scaled = static_cast<std::uint64_t>(std::llround(value));
  }
  // 1023.7 MiB rounds to 1024 and is given as "1.00 GiB".
  if (decimals == 0 && scaled >= 1024 && unit + 1 < std::size(kUnits))
    return std::string("1.00 ") + kUnits[unit + 1];
  std::string text;
  if (decimals == 0) {
    text = std::to_string(scaled);
  } else {
    const std::uint64_t split = decimals == 2 ? 100 : 10;
    std::string fraction = std::to_string(scaled % split);
    // Restores lost zeros: 1.05 scales to 105, whose remainder "5" becomes "05".
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    text = std::to_string(scaled / split) + "." + fraction;
  }
  return text + " " + kUnits[unit];
}

std::string Duration(std::uint64_t seconds) {
  // Not `"0" + std::to_string(n)`: g++ 12 takes that for an overlapping copy (-Wrestrict).
  auto two = [](std::uint64_t n) {
    std::string text = std::to_string(n);
    if (n < 10) text.insert(0, 1, '0');
    return text;
  };
  // 3661 seconds give 1, 61 % 60 = 1 and 1: "1:01:01".
  const std::uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h == 0) return std::to_string(m) + ":" + two(s);
  return std::to_string(h) + ":" + two(m) + ":" + two(s);
}

std::string ProgressText(const ProgressFigures& f) {
  std::string text = std::to_string(f.files_done) + "/" + std::to_string(f.files_known) +
                     (f.more_files ? "+" : "") + " files, " + ByteCount(f.bytes_done) + "/" +
                     ByteCount(f.bytes_known) + (f.more_files || f.more_bytes ? "+" : "");
  // Also keeps a rate of 0 from the division below.
  if (f.rate == 0) return text;
  text += ", ";
  text += ByteCount(f.rate);
  text += "/s";
  // More done than known would wrap the unsigned difference below. With 10 bytes left at 4 a
  // second, (10 + 3) / 4 gives 3 seconds.
  if (f.more_files || f.more_bytes || f.bytes_done > f.bytes_known) return text;
  // Rounded up: "0:00 left" only once nothing is.
  return text + ", " + Duration((f.bytes_known - f.bytes_done + f.rate - 1) / f.rate) + " left";
}

}  // namespace digestbox
