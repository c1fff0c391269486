// draw_frames - the draw benchmark's frame (bench/draw_scene.h) drawn
// kFrames times after a warm-up, each frame timed on its own. Built natively
// (build/bench/draw_frames) and to wasm (build-web/bench/draw_frames.js);
// bench/web_bench.mjs runs both and compares. Prints one line of JSON:
//   {"frames":300,"median_us":...,"p99_us":...,"worst_us":...,"worst_at":...,
//    "startup":{"frames":30,"median_us":...,"worst_us":...},"checksum":...}
// The figures at the top are play's: the frames after the warm-up, the worst
// of them frame `worst_at` (0 the first after the warm-up). "startup" is the
// warm-up's own, where a browser still runs the code its first compiler
// made. Every frame draws the same scene, so the spread above the median in
// play is the machine's (a preempted frame), not the renderer's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/draw_scene.h"

namespace {

struct Figures {
  double median_us, p99_us, worst_us;
  size_t worst_at;
};

Figures Summary(const std::vector<double>& micros) {
  std::vector<double> sorted = micros;
  std::sort(sorted.begin(), sorted.end());
  const size_t worst_at = static_cast<size_t>(std::max_element(micros.begin(), micros.end()) - micros.begin());
  return {sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100], sorted.back(), worst_at};
}

}  // namespace

int main() {
  constexpr int kWarmUp = 30, kFrames = 300;
  const draw_scene::Scene scene;
  auto canvas = std::make_unique<cylindrix::Canvas>();
  std::vector<double> warm_up, play;
  uint32_t checksum = 0;  // read from the pixels, so no frame can be left out
  for (int i = 0; i < kWarmUp + kFrames; ++i) {
    const auto start = std::chrono::steady_clock::now();
    draw_scene::DrawFrame(*canvas, scene);
    const auto end = std::chrono::steady_clock::now();
    checksum = checksum * 31u + canvas->Pixels()[static_cast<size_t>(i) * 997u % (640u * 480u)];
    (i < kWarmUp ? warm_up : play).push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  const Figures p = Summary(play), s = Summary(warm_up);
  std::printf("{\"frames\":%d,\"median_us\":%.1f,\"p99_us\":%.1f,\"worst_us\":%.1f,\"worst_at\":%zu,"
              "\"startup\":{\"frames\":%d,\"median_us\":%.1f,\"worst_us\":%.1f},\"checksum\":%u}\n",
              kFrames, p.median_us, p.p99_us, p.worst_us, p.worst_at, kWarmUp, s.median_us, s.worst_us, checksum);
  return 0;
}
