// Effects: their life spans, the traversal with self-removal, and the
// drawing state they leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "game/play_fixture.h"

namespace cylindrix::testing {
namespace {

TScore& Label(EffectList& list, int column, int row, int kind, int value) {
  TScore& s = list.Append<TScore>();
  s.x = static_cast<float>(32 * column + 16);
  s.y = static_cast<float>(32 * row + 8);
  s.alpha = 1.0f;
  s.tint = kind;
  s.value = value;
  return s;
}

TFreeLine& Spark(EffectList& list, float speed, int brightness) {
  TFreeLine& f = list.Append<TFreeLine>();
  f.x = 100.0f;
  f.y = 442.0f;
  f.alpha = 1.0f;
  f.speed = speed;
  f.tint = brightness;
  return f;
}

TEST(TScore, DrawnFortyOneTimesRisingOnePixelEachThenRemoved) {
  Play g;
  TScore& s = Label(g.p.effects, 4, 9, 1, 160);
  for (int draw = 1; draw <= 41; ++draw) {
    ASSERT_EQ(g.p.effects.Size(), 1) << "before drawing " << draw;
    EXPECT_EQ(s.y, static_cast<float>(32 * 9 + 8 - (draw - 1)));
    if (draw == 41) {
      EXPECT_GT(s.alpha, 0.0f) << "a hair of life left for the 41st drawing";
    }
    RunEffects(g.p);
  }
  EXPECT_EQ(g.p.effects.Size(), 0);
  EXPECT_EQ(g.p.effects.First(), nullptr);
}

TEST(TFreeLine, LifeSpanAndDarkening) {
  struct Case {
    float speed;
    int brightness;
    int updates;     // the update that removes it
  };
  const Case cases[] = {
      {-1.0f, 128, 101}, {-1.0f, 255, 101}, {-4.4f, 200, 101},  // fades out first
      {-4.5f, 200, 99},  {-5.0f, 200, 89},  {-8.0f, 200, 56},   // reaches the top first
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.speed);
    Play g;
    TFreeLine& f = Spark(g.p.effects, k.speed, k.brightness);
    for (int draw = 1; draw < k.updates; ++draw) {
      // The grey level of each drawing: one darker per frame, never below 50.
      ASSERT_EQ(f.tint, std::max(50, k.brightness - (draw - 1))) << "drawing " << draw;
      RunEffects(g.p);
      ASSERT_EQ(g.p.effects.Size(), 1) << "after update " << draw;
    }
    if (k.brightness == 255) {
      EXPECT_EQ(f.tint, 155);
    }
    RunEffects(g.p);
    EXPECT_EQ(g.p.effects.Size(), 0);
  }
}

// Objects that remove themselves during the traversal must not make it skip
// the one after them: each survivor is advanced exactly once per frame.
TEST(EffectList, SelfRemovalSkipsNothing) {
  Play g;
  EffectList& list = g.p.effects;
  for (int i = 0; i < 7; ++i) Spark(list, -1.0f, 200);  // frame 0
  RunEffects(g.p);
  std::vector<TFreeLine*> later;
  for (int i = 0; i < 5; ++i) later.push_back(&Spark(list, -2.0f, 200));  // frame 1
  TScore& label = Label(list, 3, 12, 2, -1000);
  for (int frame = 1; frame <= 100; ++frame) {
    ASSERT_EQ(list.Size(), 7 + 5 + (frame <= 41 ? 1 : 0)) << "before frame " << frame;
    RunEffects(g.p);
  }
  // All seven of frame 0 went together, each at its own 101st update.
  ASSERT_EQ(list.Size(), 5);
  float alpha = 1.0f;
  for (int i = 0; i < 100; ++i) alpha = alpha - 0.01f;
  int n = 0;
  for (TEffect* e = list.First(); e != nullptr; e = EffectList::Next(e), ++n) {
    EXPECT_EQ(e, later[n]) << "still in order of creation";
    EXPECT_EQ(e->alpha, alpha);
    EXPECT_EQ(e->y, 242.0f);
  }
  (void)label;
  RunEffects(g.p);
  EXPECT_EQ(list.Size(), 0);
}

TEST(EffectList, LeavesRotationBlendAndScaleNormal) {
  Play g;
  Label(g.p.effects, 2, 5, 1, 40);
  Spark(g.p.effects, -3.0f, 180);
  Label(g.p.effects, 7, 5, 2, -1000);
  RunEffects(g.p);
  EXPECT_EQ(g.p.canvas.Rotation(), 0.0);
  EXPECT_EQ(g.p.canvas.BlendMode(), Blend::Alpha);
  EXPECT_EQ(g.p.canvas.ScaleX(), 1.0);
  EXPECT_EQ(g.p.canvas.ScaleY(), 1.0);
}

TEST(EffectList, ThousandsOfSparksComeAndGo) {
  Play g;
  g.Checkerboard(1, 0);  // every column empty: 20 sparks a frame
  for (int frame = 0; frame < 300; ++frame) {
    BoardPass(g.p);
    RunEffects(g.p);
  }
  EXPECT_GT(g.p.effects.Size(), 1000);
  EXPECT_LE(g.p.effects.Size(), 20 * 101);
  g.Checkerboard(1, 13);  // the columns fill: the sparks die out
  for (int frame = 0; frame < 101; ++frame) {
    BoardPass(g.p);
    RunEffects(g.p);
  }
  EXPECT_EQ(g.p.effects.Size(), 0);
}

}  // namespace
}  // namespace cylindrix::testing
