// make_icon - the game's icon, drawn by the game's own renderer at build
// time: a few linked blocks on the front of the cylinder, lit from the front.
//
//   make_icon OUT_DIR     writes OUT_DIR/<n>x<n>/cylindrix.png for each size
//
// The picture is drawn once at 256 x 256 on the canvas over black, which
// stands for transparent (nothing in the picture is pure black); the smaller
// sizes average boxes of it, colour weighted by coverage, so edges fade
// instead of stepping.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/headless/headless.h"
#include "present/board_draw.h"

namespace {

using cylindrix::Canvas;
using cylindrix::Rgb;

constexpr int kSize = 256;      // pixels, the largest icon
constexpr int kColumns = 7;     // visible columns on the front half
constexpr int kRows = 5;
constexpr double kCentreX = 128, kRadius = 104;
constexpr double kTop = 46, kRowHeight = 34, kRim = 20;  // rim: half-height of the top ellipse

// The block colour at (column, row) of the front face, 0 for empty: two
// linked groups, a lone block and a few stragglers, as a board looks midgame.
constexpr int kCells[kRows][kColumns] = {
    {0, 0, 0, 3, 0, 0, 0},
    {0, 2, 0, 3, 3, 0, 0},
    {0, 2, 2, 1, 3, 0, 4},
    {4, 1, 2, 1, 1, 1, 4},
    {4, 1, 1, 2, 4, 1, 1},
};

double ColumnEdge(int k) {  // x of the left edge of column k (k may be kColumns)
  double angle = -std::numbers::pi / 2 + std::numbers::pi * k / kColumns;
  return kCentreX + kRadius * std::sin(angle);
}

double ArcDrop(double x) {  // how far a row sags at x: the front is nearer and lower
  double s = std::clamp((x - kCentreX) / kRadius, -1.0, 1.0);
  return kRim * std::sqrt(1 - s * s);
}

void Shade(Canvas& c, Rgb colour, double light) {
  auto channel = [&](int v) { return std::max(1, static_cast<int>(v * light)); };
  c.SetColour(channel(colour.r), channel(colour.g), channel(colour.b));
}

void DrawIcon(Canvas& c) {
  c.Clear();
  c.SetBlend(cylindrix::Blend::Alpha);
  const double bottom = kTop + kRows * kRowHeight;
  // The cylinder: a body, its bottom ellipse, and the top rim over the blocks later.
  c.SetColour(24, 30, 52);
  c.FillOval(kCentreX - kRadius, bottom - kRim + 4, 2 * kRadius, 2 * kRim);
  c.FillRect(kCentreX - kRadius, kTop, 2 * kRadius, bottom - kTop + 4);
  c.SetColour(40, 48, 80);
  c.FillOval(kCentreX - kRadius, kTop - kRim, 2 * kRadius, 2 * kRim);

  for (int k = 0; k < kColumns; ++k) {
    double left = ColumnEdge(k), right = ColumnEdge(k + 1);
    double width = right - left, mid = (left + right) / 2;
    double light = 0.45 + 0.55 * (width / (ColumnEdge(kColumns / 2 + 1) - ColumnEdge(kColumns / 2)));
    double inset = std::max(1.0, width * 0.08);
    for (int r = 0; r < kRows; ++r) {
      int colour = kCells[r][k];
      if (colour == 0) continue;
      double y = kTop + ArcDrop(mid) + r * kRowHeight;
      Shade(c, cylindrix::PaletteColour(colour), light);
      c.FillRect(left + inset, y + 3, width - 2 * inset, kRowHeight - 6);
      // Links to the same colour to the right and below.
      if (k + 1 < kColumns && kCells[r][k + 1] == colour) {
        c.FillRect(right - inset - 1, y + kRowHeight * 0.3, 2 * inset + 2, kRowHeight * 0.4);
      }
      if (r + 1 < kRows && kCells[r + 1][k] == colour) {
        c.FillRect(mid - width * 0.2, y + kRowHeight - 4, width * 0.4, 8);
      }
      // A highlight along the top of the block.
      Shade(c, Rgb{255, 255, 255}, light);
      c.SetAlpha(0.35);
      c.FillRect(left + inset, y + 3, width - 2 * inset, 3);
      c.SetAlpha(1.0);
    }
  }
  // The rim of the top, drawn over the blocks' upper edge.
  c.SetColour(150, 170, 230);
  c.SetLineWidth(3);
  const int steps = 48;
  for (int i = 0; i < steps; ++i) {
    double a0 = 2 * std::numbers::pi * i / steps, a1 = 2 * std::numbers::pi * (i + 1) / steps;
    c.Line(kCentreX + kRadius * std::cos(a0), kTop + kRim * std::sin(a0),
           kCentreX + kRadius * std::cos(a1), kTop + kRim * std::sin(a1));
  }
  c.SetLineWidth(1);
}

// Box-averages the 256 x 256 corner of the canvas down to n x n RGBA.
std::vector<uint8_t> Reduce(const Canvas& c, int n) {
  std::vector<double> sum(static_cast<size_t>(n) * n * 4, 0.0);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      Rgb p = c.PixelRgb(x, y);
      if (p.r == 0 && p.g == 0 && p.b == 0) continue;  // transparent
      double* out = &sum[(static_cast<size_t>(y * n / kSize) * n + x * n / kSize) * 4];
      out[0] += p.r;
      out[1] += p.g;
      out[2] += p.b;
      out[3] += 1;
    }
  }
  const double area = static_cast<double>(kSize) * kSize / (n * n);
  std::vector<uint8_t> rgba(sum.size());
  for (size_t i = 0; i < sum.size(); i += 4) {
    double covered = sum[i + 3];
    for (int ch = 0; ch < 3; ++ch) {
      rgba[i + ch] = covered > 0 ? static_cast<uint8_t>(std::lround(sum[i + ch] / covered)) : 0;
    }
    rgba[i + 3] = static_cast<uint8_t>(std::lround(std::min(1.0, covered / area) * 255));
  }
  return rgba;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon OUT_DIR\n");
    return 2;
  }
  Canvas canvas;
  DrawIcon(canvas);
  for (int n : {16, 32, 48, 64, 128, 256}) {
    std::string dir = std::string(argv[1]) + "/" + std::to_string(n) + "x" + std::to_string(n);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (!cylindrix::WritePng(n, n, 4, Reduce(canvas, n), dir + "/cylindrix.png")) {
      std::fprintf(stderr, "make_icon: cannot write %s/cylindrix.png\n", dir.c_str());
      return 1;
    }
  }
  return 0;
}
