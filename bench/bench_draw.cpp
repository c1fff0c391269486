// bench_draw - the renderer on a worst-case play frame, and on its parts.
//
//   build/bench_draw [--benchmark_filter=Frame]
//
// The frame is draw_scene.h's. The budget is 1 ms a frame on one core.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/draw_scene.h"
#include "platform/canvas.h"

namespace {

using namespace draw_scene;

void Frame(benchmark::State& state) {
  const Scene scene;
  auto canvas = std::make_unique<Canvas>();
  for (auto _ : state) {
    DrawFrame(*canvas, scene);
    benchmark::DoNotOptimize(canvas->Pixels());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Frame)->Unit(benchmark::kMicrosecond);

// The parts on their own, each on a cleared canvas in alpha blending.
template <void (*Part)(Canvas&, const Scene&)>
void PartOf(benchmark::State& state) {
  const Scene scene;
  auto canvas = std::make_unique<Canvas>();
  canvas->Clear();
  canvas->SetBlend(Blend::Alpha);
  for (auto _ : state) {
    Part(*canvas, scene);
    benchmark::DoNotOptimize(canvas->Pixels());
    benchmark::ClobberMemory();
  }
}
void Clear(Canvas& c, const Scene&) { c.Clear(); }
void Blocks(Canvas& c, const Scene&) { DrawBlocks(c); }
void Glows(Canvas& c, const Scene&) { DrawGlows(c); }
void Grid(Canvas& c, const Scene&) { DrawGrid(c); }
void Bands(Canvas& c, const Scene&) { DrawBands(c); }
BENCHMARK(PartOf<Clear>)->Name("Clear")->Unit(benchmark::kMicrosecond);
BENCHMARK(PartOf<Blocks>)->Name("Blocks")->Unit(benchmark::kMicrosecond);
BENCHMARK(PartOf<Glows>)->Name("Glows")->Unit(benchmark::kMicrosecond);
BENCHMARK(PartOf<Grid>)->Name("Grid")->Unit(benchmark::kMicrosecond);
BENCHMARK(PartOf<Bands>)->Name("Bands")->Unit(benchmark::kMicrosecond);
BENCHMARK(PartOf<DrawSparks>)->Name("Sparks")->Unit(benchmark::kMicrosecond);
BENCHMARK(PartOf<DrawStars>)->Name("Stars")->Unit(benchmark::kMicrosecond);
BENCHMARK(PartOf<DrawText>)->Name("Text")->Unit(benchmark::kMicrosecond);

}  // namespace
