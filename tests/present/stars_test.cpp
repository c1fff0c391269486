// The star field's two variants and the cursor trail's bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>

#include "game/play_fixture.h"

namespace cylindrix::testing {
namespace {

TEST(StarField, SetUpRangesOfTheTwoVariants) {
  Play g;
  struct Case {
    void (*set_up)(Program&);
    float max_depth;
  };
  for (Case k : {Case{TitleStarSetUp, 20.0f}, Case{PlayStarSetUp, 25.0f}}) {
    k.set_up(g.p);
    float deepest = 0;
    for (const Star& s : g.p.stars.stars) {
      EXPECT_GE(s.angle, 0.0f);
      EXPECT_LT(s.angle, 360.0f);
      EXPECT_GE(s.depth, 0.0f);
      EXPECT_LT(s.depth, k.max_depth);
      deepest = std::max(deepest, s.depth);
    }
    EXPECT_GT(deepest, k.max_depth - 5) << "the depths spread over the whole range";
  }
}

// Each star is drawn at its depth, then moves out by the variant's factor and
// respawns at depth 1 past the variant's limit.
TEST(StarField, StepsAndRespawns) {
  struct Case {
    void (*step)(Program&);
    float depth, after;  // after one frame; 1.0 = respawned
  };
  const Case cases[] = {
      {DrawStarField, 10.0f, static_cast<float>(10.0f * 1.025)},
      {DrawStarField, 19.5f, static_cast<float>(19.5f * 1.025)},
      {DrawStarField, 22.0f, 1.0f},  // given at set-up beyond the play limit
      {TitleStarStep, 22.0f, static_cast<float>(22.0f * 1.05)},
      {TitleStarStep, 24.0f, 1.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.depth);
    Play g;
    for (Star& s : g.p.stars.stars) s = {90.0f, k.depth};
    k.step(g.p);
    for (const Star& s : g.p.stars.stars) EXPECT_EQ(s.depth, k.after);
  }
}

TEST(CursorTrail, NewestFirstAndTheStateLeftBehind) {
  Play g;
  g.hp.input.OnPointer(100, 200);
  TrailSetUp(g.p);
  for (const TrailPoint& t : g.p.trail.points) EXPECT_EQ(t.x, 100);
  for (int i = 1; i <= 3; ++i) {
    g.hp.input.OnPointer(100 + 10 * i, 200 - i);
    TrailStep(g.p, 0.05f);
  }
  const auto& pts = g.p.trail.points;
  EXPECT_EQ(pts[0].x, 130);
  EXPECT_EQ(pts[0].y, 197);
  EXPECT_EQ(pts[1].x, 120);
  EXPECT_EQ(pts[2].x, 110);
  EXPECT_EQ(pts[3].x, 100);
  EXPECT_EQ(pts[19].x, 100);
  EXPECT_EQ(g.p.canvas.Alpha(), 1.0);
  EXPECT_EQ(g.p.canvas.BlendMode(), Blend::Alpha);
}

// Every step moves each point one place older, the oldest too: after more
// steps than the trail is long, point i is where the pointer was i steps ago
// and nothing is left of where it stood at the set-up.
TEST(CursorTrail, EveryPointFollowsThePointerToTheOldest) {
  Play g;
  g.hp.input.OnPointer(5, 5);
  TrailSetUp(g.p);
  constexpr int kSteps = CursorTrail::kLength + 5;
  for (int step = 1; step <= kSteps; ++step) {
    g.hp.input.OnPointer(10 * step, 400 - step);
    TrailStep(g.p, 0.05f);
  }
  for (int i = 0; i < CursorTrail::kLength; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g.p.trail.points[i].x, 10 * (kSteps - i));
    EXPECT_EQ(g.p.trail.points[i].y, 400 - (kSteps - i));
  }
}

}  // namespace
}  // namespace cylindrix::testing
