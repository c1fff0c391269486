// draw_scene.h - the draw benchmark's worst-case play frame, shared by
// bench_draw (Google Benchmark, native) and bench/web/draw_frames.cpp (the
// same frames timed natively and in the browser).
//
// The frame: a full clear; 260 block bodies (28 x 28) with their right and
// down links; 20 column glows of 29 x 448 at alpha 0.1; the grid of 38 lines
// of width 3 at alpha 0.5; 2,000 sparks (5 x 5 squares turned 45 degrees,
// additive, each switching rotation and blend on and off as the effect does);
// 100 stars (3 x 3 ovals scaled up to 2); 40 lines of text; the top and
// bottom bands (640 x 32 at alpha 0.5).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/canvas.h"

namespace draw_scene {

using cylindrix::Blend;
using cylindrix::Canvas;

// Fixed pseudo-random scene, the same every run.
struct Scene {
  struct Spark {
    double x, y, alpha;
    int tint;
  };
  struct Star {
    double x, y, scale;
  };
  std::vector<Spark> sparks;
  std::vector<Star> stars;
  std::vector<std::string> lines;

  Scene() {
    uint32_t seed = 12345;
    auto next = [&seed](int n) {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
    };
    for (int i = 0; i < 2000; ++i)
      sparks.push_back({32.0 * next(20) + next(2800) / 100.0, 442.0 - next(44200) / 100.0,
                        next(500) / 1000.0, 128 + next(128)});
    for (int i = 0; i < 100; ++i)
      stars.push_back({static_cast<double>(next(640)), static_cast<double>(next(480)),
                       0.1 + next(190) / 100.0});
    for (int i = 0; i < 40; ++i) {
      std::string line;
      for (int k = 0; k < 40; ++k) line += static_cast<char>(32 + next(95));
      lines.push_back(line);
    }
  }
};

inline void DrawBlocks(Canvas& c) {
  const int palette[4][3] = {{155, 0, 0}, {0, 155, 0}, {0, 50, 155}, {155, 155, 0}};
  c.SetAlpha(1.0);
  for (int i = 0; i < 260; ++i) {
    const int col = i % 20, row = i / 20 + 1;
    const int* p = palette[(col / 3 + row) % 4];
    c.SetColour(p[0], p[1], p[2]);
    c.FillRect(32 * col + 2, 32 * row + 2, 28, 28);
    c.FillRect(32 * col + 30, 32 * row + 10, 4, 12);
    c.FillRect(32 * col + 10, 32 * row + 30, 12, 4);
  }
}

inline void DrawGlows(Canvas& c) {
  c.SetAlpha(0.1);
  for (int col = 0; col < 20; ++col) {
    c.SetColour(120 + col, 130, 140 - col);
    c.FillRect(32 * col + 2, 0, 29, 448);
  }
}

inline void DrawGrid(Canvas& c) {
  c.SetColour(60, 50, 50);
  c.SetAlpha(0.5);
  c.SetLineWidth(3);
  for (int i = 1; i < 20; ++i) {
    c.Line(0, 32 * i, 640, 32 * i);
    c.Line(32 * i, 32, 32 * i, 480);
  }
}

inline void DrawSparks(Canvas& c, const Scene& s) {
  for (const Scene::Spark& k : s.sparks) {
    c.SetRotation(45);
    c.SetBlend(Blend::Additive);
    c.SetColour(k.tint, k.tint, k.tint);
    c.SetLineWidth(3);
    c.SetAlpha(k.alpha);
    c.FillRect(k.x, k.y, 5, 5);
    c.SetBlend(Blend::Alpha);
    c.SetRotation(0);
  }
}

inline void DrawStars(Canvas& c, const Scene& s) {
  c.SetAlpha(1.0);
  c.SetColour(255, 255, 255);
  for (const Scene::Star& k : s.stars) {
    c.SetScale(k.scale, k.scale);
    c.FillOval(k.x, k.y, 3, 3);
  }
  c.SetScale(1, 1);
}

inline void DrawText(Canvas& c, const Scene& s) {
  c.SetAlpha(1.0);
  c.SetColour(155, 155, 155);
  for (size_t i = 0; i < s.lines.size(); ++i) c.Text(s.lines[i], 0, 12.0 * static_cast<double>(i));
}

inline void DrawBands(Canvas& c) {
  c.SetAlpha(0.5);
  c.SetColour(100, 0, 0);
  c.FillRect(0, 0, 640, 32);
  c.SetColour(60, 60, 60);
  c.FillRect(0, 448, 640, 32);
}

inline void DrawFrame(Canvas& c, const Scene& s) {
  c.Clear();
  c.SetBlend(Blend::Alpha);
  DrawStars(c, s);
  DrawBlocks(c);
  DrawGlows(c);
  DrawGrid(c);
  DrawBands(c);
  DrawSparks(c, s);
  DrawText(c, s);
}

}  // namespace draw_scene
