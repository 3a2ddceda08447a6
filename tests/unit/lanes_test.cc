// The lane hasher that the list engine drives, over whichever lane kernel the table picks here
// (each kernel on its own is in kernel_test.cc).
#include "hash/lanes.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hash/applets.h"
#include "hash/hasher.h"

namespace digestbox {
namespace {

std::string RandomBytes(std::mt19937& rng, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

TEST(LaneHasher, EveryAppletHasLanesUnlessTheyAreRefused) {
  for (const Applet& applet : kApplets) {
    EXPECT_NE(LaneHasher::New(applet, LaneUse::kAlways), nullptr) << applet.name;
    EXPECT_EQ(LaneHasher::New(applet, LaneUse::kNever), nullptr) << applet.name;
  }
}

TEST(LaneHasher, PiecesOfAnySizeInAnyLaneGiveTheOneStreamDigest) {
  // What a list engine may see of a file: whole pieces, short reads in the middle (after which a
  // lane holds part of a block), empty reads, flushes at any point, a second piece while the
  // first is held back, a lane restarted while the others go on. Every lane's digest is the
  // reference one, for every applet with lanes.
  // Both with the widest kernel and with the one a worker of a single file gets.
  for (const std::size_t files : {SIZE_MAX, std::size_t{1}})
    for (const Applet& a : kApplets) {
      const std::string applet(a.name);
      SCOPED_TRACE(::testing::Message() << applet << ", " << files << " files");
      std::unique_ptr<LaneHasher> lanes = LaneHasher::New(a, LaneUse::kAlways, files);
      ASSERT_NE(lanes, nullptr);
      std::mt19937 rng(3);
      const std::size_t kSizes[] = {8192, 8192, 8192, 64, 128, 0, 1, 63, 100, 4096, 8191};
      for (int round = 0; round < 20; ++round) {
        std::vector<std::string> messages(lanes->lanes());
        std::vector<std::unique_ptr<std::string>> kept;  // what was written, until the next Flush
        for (std::size_t k = 0; k < lanes->lanes(); ++k) lanes->Start(k);
        for (int step = 0; step < 30; ++step) {
          for (std::size_t k = 0; k < lanes->lanes(); ++k) {
            if (rng() % 4 == 0) continue;  // this lane sits out the round
            // Now and then a second piece while the lane's first may still be held back.
            for (int again = rng() % 5 == 0 ? 2 : 1; again > 0; --again) {
              kept.push_back(std::make_unique<std::string>(
                  RandomBytes(rng, kSizes[rng() % std::size(kSizes)])));
              lanes->Write(k, kept.back()->data(), kept.back()->size());
              messages[k] += *kept.back();
            }
          }
          if (rng() % 3 == 0) {
            lanes->Flush();
            kept.clear();
          }
        }
        for (std::size_t k = 0; k < lanes->lanes(); ++k) {
          EXPECT_EQ(HexText(lanes->Finish(k)), StrHash(applet, messages[k]))
              << "round " << round << ", lane " << k << ", " << messages[k].size() << " bytes";
        }
      }
    }
}

}  // namespace
}  // namespace digestbox
