// One seed and one input give one game: the game played from a fixed seed
// and a scripted input matches the pinned table, whatever the program went
// through before it.
#include <gtest/gtest.h>

#include "game/fingerprint.h"

namespace cylindrix::testing {
namespace {

TEST(Fingerprint, FixedSeedAndInputPlayThePinnedGame) {
  Rig rig;
  const Fingerprint fp = PlayFingerprint(rig.p);
  EXPECT_TRUE(fp.topped_out) << "the game ends with a block in the top row, not at the frame limit";
  EXPECT_GT(fp.frames_with_empty_columns, 100) << "empty columns glow and spark, drawing from the generator";
  const std::string difference = DifferenceFromPinned(fp.samples);
  EXPECT_TRUE(difference.empty()) << difference;
}

TEST(Fingerprint, WhatCameBeforeChangesNothing) {
  for (const History& history : kHistories) {
    SCOPED_TRACE(history.name);
    Rig rig;
    const std::string missed = history.run(rig.p);
    ASSERT_EQ(missed, "");
    const Fingerprint fp = PlayFingerprint(rig.p);
    const std::string difference = DifferenceFromPinned(fp.samples);
    EXPECT_TRUE(difference.empty()) << difference;
  }
}

}  // namespace
}  // namespace cylindrix::testing
