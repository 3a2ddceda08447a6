#include "check/progress_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace digestbox {
namespace {

constexpr std::uint64_t kKiB = 1024, kMiB = kKiB << 10, kGiB = kMiB << 10;

TEST(ProgressText, ByteCountsInThreeDigitsAndABinaryUnit) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } kCases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {kKiB, "1.00 KiB"},
      {kKiB + 5, "1.00 KiB"},
      {kKiB + 6, "1.01 KiB"},  // rounded to the nearest
      {10 * kKiB - 6, "9.99 KiB"},
      {10 * kKiB - 5, "10.0 KiB"},  // 9.995 carries into the next width
      {100 * kKiB - 52, "99.9 KiB"},
      {100 * kKiB - 51, "100 KiB"},
      {812 * kMiB, "812 MiB"},
      {kMiB - 513, "1023 KiB"},
      {kMiB - 512, "1.00 MiB"},  // 1023.5 KiB carries into the next unit
      {kGiB + kGiB / 2, "1.50 GiB"},
      {20 * kGiB, "20.0 GiB"},
      {std::uint64_t{15} << 40, "15.0 TiB"},
      {~std::uint64_t{0}, "16.0 EiB"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ByteCount(c.bytes), c.text) << c.bytes;
}

TEST(ProgressText, DurationsInMinutesOrHours) {
  const struct {
    std::uint64_t seconds;
    const char* text;
  } kCases[] = {
      {0, "0:00"},     {5, "0:05"},       {60, "1:00"},
      {3599, "59:59"}, {3600, "1:00:00"}, {90061, "25:01:01"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Duration(c.seconds), c.text) << c.seconds;
}

// The time left is told only when every entry is known and sized, the rate is known, and no more
// is done than known (a file read twice by a trial, one that grew); it is rounded up.
TEST(ProgressText, TheLine) {
  const struct {
    ProgressFigures f;
    const char* text;
  } kCases[] = {
      {{0, 0, true, 0, 0, false, 0}, "0/0+ files, 0 B/0 B+"},
      {{12, 2000, false, 12 * kMiB, 2000 * kMiB, false, 400 * kMiB},
       "12/2000 files, 12.0 MiB/1.95 GiB, 400 MiB/s, 0:05 left"},
      {{12, 2000, false, 12 * kMiB, 2000 * kMiB, true, 400 * kMiB},
       "12/2000 files, 12.0 MiB/1.95 GiB+, 400 MiB/s"},
      {{12, 16384, true, 12 * kMiB, 2000 * kMiB, false, 400 * kMiB},
       "12/16384+ files, 12.0 MiB/1.95 GiB+, 400 MiB/s"},
      {{0, 1, false, 3 * kGiB, 20 * kGiB, false, 0}, "0/1 files, 3.00 GiB/20.0 GiB"},
      {{0, 1, false, 3 * kGiB, 20 * kGiB, false, kGiB + kGiB / 2},
       "0/1 files, 3.00 GiB/20.0 GiB, 1.50 GiB/s, 0:12 left"},
      {{0, 1, false, 20 * kGiB - 1, 20 * kGiB, false, kGiB},
       "0/1 files, 20.0 GiB/20.0 GiB, "
       "1.00 GiB/s, 0:01 left"},
      {{1, 1, false, 20 * kGiB, 20 * kGiB, false, kGiB},
       "1/1 files, 20.0 GiB/20.0 GiB, 1.00 GiB/s, 0:00 left"},
      {{2, 2, false, 3 * kMiB, 2 * kMiB, false, kMiB}, "2/2 files, 3.00 MiB/2.00 MiB, 1.00 MiB/s"},
      {{5, 9, false, 0, 7200 * kMiB, false, kMiB},
       "5/9 files, 0 B/7.03 GiB, 1.00 MiB/s, 2:00:00 left"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ProgressText(c.f), c.text);
}

}  // namespace
}  // namespace digestbox
