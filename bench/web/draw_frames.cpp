// draw_frames - the draw benchmark's frame (bench/draw_scene.h) drawn
// kFrames times after a warm-up, each frame timed on its own. Built natively
// (build/bench/draw_frames) and to wasm (build-web/bench/draw_frames.js);
// bench/web_bench.mjs runs both and compares. Prints one line of JSON:
//   {"frames":300,"median_us":...,"p99_us":...,"worst_us":...,"checksum":...}
// Every frame draws the same scene, so the spread above the median is the
// machine's (a preempted frame), not the renderer's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/draw_scene.h"

int main() {
  constexpr int kWarmUp = 30, kFrames = 300;
  const draw_scene::Scene scene;
  auto canvas = std::make_unique<cylindrix::Canvas>();
  std::vector<double> micros;
  uint32_t checksum = 0;  // read from the pixels, so no frame can be left out
  for (int i = 0; i < kWarmUp + kFrames; ++i) {
    const auto start = std::chrono::steady_clock::now();
    draw_scene::DrawFrame(*canvas, scene);
    const auto end = std::chrono::steady_clock::now();
    checksum = checksum * 31u + canvas->Pixels()[static_cast<size_t>(i) * 997u % (640u * 480u)];
    if (i >= kWarmUp) micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  std::printf("{\"frames\":%d,\"median_us\":%.1f,\"p99_us\":%.1f,\"worst_us\":%.1f,\"checksum\":%u}\n",
              kFrames, micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back(), checksum);
  return 0;
}
