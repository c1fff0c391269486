// bench_play - whole play frames on the headless platform, through the same
// steps in the same order as the play loop, and the life of one spark.
//
//   build/bench/bench_play --benchmark_min_time=2
//
// The frame budget is 33 ms; we aim for at most 1 ms of one core a frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "game/board.h"
#include "game/incoming.h"
#include "game/program.h"
#include "platform/headless/headless.h"
#include "present/board_draw.h"
#include "present/effects.h"
#include "present/sound.h"
#include "present/stars.h"

namespace cylindrix {
namespace {

struct Game {
  HeadlessPlatform hp;
  std::unique_ptr<Program> owned = std::make_unique<Program>(hp.Lend());
  Program& p = *owned;

  Game() {
    p.canvas.SetBlend(Blend::Alpha);
    StartFlipSchedule(p);
    hp.input.OnPointer(333, 222);
    GameStart(p, 99);
  }

  void Fill(int first_row, int last_row) {
    for (int c = 0; c < kColumns; ++c)
      for (int r = 0; r < kRows; ++r) {
        p.board.board[c][r] = r >= first_row && r <= last_row ? 1 + (c * 7 + r * 3) % 4 : 0;
        p.board.vanish[c][r] = 0;
      }
  }

  // One pass of the play loop, without its end test: the benchmark keeps
  // playing whatever the board looks like.
  void Frame() { PlayFrame(p); }
};

// Rows 0-13 full: every column's top cell holds a block, so every cell gets
// the blink overlay (the clock is held in the flashing half of 200 ms).
void BM_FullBoardAllBlinking(benchmark::State& state) {
  Game g;
  g.Fill(0, 13);  // stays full: pushes bring in full rows, nothing is clicked
  for (auto _ : state) {
    g.hp.clock.Set(1150);
    g.Frame();
  }
  state.counters["top_row_count"] = g.p.board.top_row_count;
}
BENCHMARK(BM_FullBoardAllBlinking)->Unit(benchmark::kMicrosecond);

// All 20 columns empty: 20 new sparks a frame, about 2,000 alive, with the
// star field and the trail.
void BM_EmptyBoardTwoThousandSparks(benchmark::State& state) {
  Game g;
  for (int i = 0; i < 120; ++i) {
    g.Fill(1, 0);
    g.Frame();
  }
  for (auto _ : state) {
    g.Fill(1, 0);  // keeps the incoming row from ever filling a column (about 1 us)
    g.Frame();
  }
  state.counters["sparks"] = g.p.effects.Size();
}
BENCHMARK(BM_EmptyBoardTwoThousandSparks)->Unit(benchmark::kMicrosecond);

// One spark's whole life, batched: 2,000 created, then one traversal in which
// each is drawn, updated and removes itself.
void BM_SparkCreateDrawUpdateRemove(benchmark::State& state) {
  Game g;
  constexpr int kSparks = 2000;
  for (auto _ : state) {
    for (int i = 0; i < kSparks; ++i) {
      TFreeLine& f = g.p.effects.Append<TFreeLine>();
      f.x = static_cast<float>(32 * (i % 20)) + 7.5f;
      f.y = 300.0f;
      f.alpha = 0.005f;  // the first update ends it
      f.speed = -3.0f;
      f.tint = 200;
    }
    RunEffects(g.p);
  }
  state.SetItemsProcessed(state.iterations() * kSparks);
}
BENCHMARK(BM_SparkCreateDrawUpdateRemove)->Unit(benchmark::kMicrosecond);

// The same without drawing: what the list and the pool cost on their own.
void BM_SparkCreateUpdateRemoveOnly(benchmark::State& state) {
  Game g;
  constexpr int kSparks = 2000;
  for (auto _ : state) {
    for (int i = 0; i < kSparks; ++i) {
      TFreeLine& f = g.p.effects.Append<TFreeLine>();
      f.y = 300.0f;
      f.alpha = 0.005f;
      f.speed = -3.0f;
    }
    for (TEffect* e = g.p.effects.First(); e != nullptr;) {
      TEffect* next = EffectList::Next(e);
      e->Update(g.p.effects);
      e = next;
    }
  }
  state.SetItemsProcessed(state.iterations() * kSparks);
}
BENCHMARK(BM_SparkCreateUpdateRemoveOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace cylindrix
