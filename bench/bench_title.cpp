// The title screen unscrambles 50 entries a frame and the score file 125 per
// load or save; these measure whole title frames and the checksum pass.
#include <benchmark/benchmark.h>

#include <memory>

#include "game/program.h"
#include "platform/headless/headless.h"
#include "present/title.h"
#include "scores/score_file.h"

namespace cylindrix {
namespace {

void BM_TitleFrame(benchmark::State& state) {
  HeadlessPlatform hp;
  auto program = std::make_unique<Program>(hp.Lend());
  program->tables = CreationDefaults();
  program->canvas.SetBlend(Blend::Alpha);
  TitleStarSetUp(*program);
  for (auto _ : state) {
    program->canvas.Clear();
    program->title.page_frame = 100;  // full strength: every line drawn
    DrawTitleFrame(*program);
    benchmark::DoNotOptimize(program->canvas.Pixels());
  }
}
BENCHMARK(BM_TitleFrame)->Unit(benchmark::kMicrosecond);

void BM_ScoreChecksum(benchmark::State& state) {
  const ScoreTables tables = CreationDefaults();
  for (auto _ : state) benchmark::DoNotOptimize(ScoreChecksum(tables));
}
BENCHMARK(BM_ScoreChecksum)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace cylindrix
