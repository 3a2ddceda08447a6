// Parts of a job made while the one before is used: every part used once, in order, from the slot
// it was made in; a failure on either side reaches the caller.
#include "digest/double_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace digestbox {
namespace {

TEST(DoubleBuffered, EveryPartIsUsedOnceInOrderFromItsSlot) {
  for (const int parts : {1, 2, 3, 17}) {
    SCOPED_TRACE(parts);
    std::vector<int> slots(2, -1);  // the part each slot holds
    int made = 0;                   // the maker's own
    std::vector<int> used;          // the user's own
    DoubleBuffered(
        [&](int slot) {
          EXPECT_TRUE(slot == 0 || slot == 1);
          slots[static_cast<std::size_t>(slot)] = made++;
          return made < parts;
        },
        [&](int slot) {
          const int part = slots[static_cast<std::size_t>(slot)];
          // Long enough for the next part to be made meanwhile: it must not land here.
          std::this_thread::sleep_for(std::chrono::microseconds(300));
          EXPECT_EQ(slots[static_cast<std::size_t>(slot)], part);
          used.push_back(part);
          slots[static_cast<std::size_t>(slot)] = -1;  // a slot used twice shows as -1
        });
    std::vector<int> want(static_cast<std::size_t>(parts));
    for (int k = 0; k < parts; ++k) want[static_cast<std::size_t>(k)] = k;
    EXPECT_EQ(used, want);
    EXPECT_EQ(made, parts);
  }
}

TEST(DoubleBuffered, AFailureOfEitherSideIsThrownToTheCaller) {
  for (const int fail_at : {0, 1, 2}) {
    for (const bool in_make : {true, false}) {
      SCOPED_TRACE(std::to_string(fail_at) + (in_make ? " make" : " use"));
      int made = 0, used = 0;
      auto run = [&] {
        DoubleBuffered(
            [&](int) {
              if (in_make && made == fail_at) throw std::runtime_error("make");
              return ++made < 5;
            },
            [&](int) {
              if (!in_make && used == fail_at) throw std::runtime_error("use");
              ++used;
            });
      };
      EXPECT_THROW(run(), std::runtime_error);
      // Nothing is used past a part that could not be made, nor after a use that failed.
      EXPECT_LE(used, fail_at);
    }
  }
}

}  // namespace
}  // namespace digestbox
