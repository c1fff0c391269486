// The software renderer, tested on the Canvas directly: coverage of placed
// shapes against independent reference predicates, the blend arithmetic on
// RGB565, state clamps, text placement and clipping.
#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/font.h"

namespace cylindrix {
namespace {

constexpr int kW = Canvas::kWidth;
constexpr int kH = Canvas::kHeight;

// A canvas on the heap (it holds a 600 KB framebuffer), cleared, drawing
// opaque white: every covered pixel turns white, every other stays black.
std::unique_ptr<Canvas> WhiteOnBlack() {
  auto c = std::make_unique<Canvas>();
  c->Clear();
  return c;
}

bool Lit(const Canvas& c, int x, int y) { return c.Pixel(x, y) != 0; }

// Compares the lit pixels of the whole screen with `inside`, which says for a
// pixel centre whether it is in the shape, or (by returning -1) that it lies
// too close to the boundary to call. Reports the first few mismatches.
void ExpectCoverage(const Canvas& c, const std::function<int(double, double)>& inside,
                    const std::string& what) {
  int mismatches = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int want = inside(x + 0.5, y + 0.5);
      if (want < 0 || (want == 1) == Lit(c, x, y)) continue;
      if (++mismatches <= 5)
        ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") "
                      << (want ? "should be covered" : "should not be covered");
    }
  EXPECT_EQ(mismatches, 0) << what;
}

// Pixel columns x0..x1-1 and rows y0..y1-1.
std::function<int(double, double)> PixelBlock(int x0, int y0, int x1, int y1) {
  return [=](double x, double y) { return x > x0 && x < x1 && y > y0 && y < y1 ? 1 : 0; };
}

// The placed local box [0, w) x [0, h) worked out with the inverse rotation;
// -1 within 1e-6 of an edge.
std::function<int(double, double)> PlacedBox(double ax, double ay, double w, double h,
                                             double sx, double sy, double degrees) {
  const double r = degrees * std::numbers::pi / 180.0;
  return [=](double x, double y) {
    const double u = x - ax, v = y - ay;
    const double lx = (u * std::cos(r) + v * std::sin(r)) / sx;
    const double ly = (-u * std::sin(r) + v * std::cos(r)) / sy;
    const double e = 1e-6;
    if (std::abs(lx) < e || std::abs(lx - w) < e || std::abs(ly) < e || std::abs(ly - h) < e)
      return -1;
    return lx > 0 && lx < w && ly > 0 && ly < h ? 1 : 0;
  };
}

struct RectCase {
  const char* name;
  double x, y, w, h, sx, sy, degrees;
  std::function<int(double, double)> expected;
};

TEST(CanvasGeometry, RectanglesArePlacedScaledAndTurnedAboutTheirAnchor) {
  const RectCase cases[] = {
      {"integer rect", 10, 20, 5, 3, 1, 1, 0, PixelBlock(10, 20, 15, 23)},
      {"centre on left and top edges counts, right and bottom not", 10.5, 20.5, 2, 2, 1, 1, 0,
       PixelBlock(10, 20, 12, 22)},
      {"fractional edges", 10.7, 20.2, 3.5, 2.2, 1, 1, 0, PixelBlock(11, 20, 14, 22)},
      {"scale 2 doubles from the corner", 10, 20, 5, 3, 2, 2, 0, PixelBlock(10, 20, 20, 26)},
      {"scale (4, 6)", 0, 0, 1, 1, 4, 6, 0, PixelBlock(0, 0, 4, 6)},
      {"90 degrees turns clockwise about the corner", 100, 100, 10, 4, 1, 1, 90,
       PixelBlock(96, 100, 100, 110)},
      {"180 degrees", 100, 100, 10, 4, 1, 1, 180, PixelBlock(90, 96, 100, 100)},
      {"-90 equals 270", 100, 100, 10, 4, 1, 1, -90, PixelBlock(100, 90, 104, 100)},
      {"45 degrees, 5 x 5", 100.2, 100.3, 5, 5, 1, 1, 45,
       PlacedBox(100.2, 100.3, 5, 5, 1, 1, 45)},
      {"30 degrees, scaled (2, 1.5)", 300.1, 200.4, 40, 20, 2, 1.5, 30,
       PlacedBox(300.1, 200.4, 40, 20, 2, 1.5, 30)},
      {"zero width", 10, 10, 0, 5, 1, 1, 0, PixelBlock(0, 0, 0, 0)},
      {"negative size spans backwards", 20, 20, -5, -3, 1, 1, 0, PixelBlock(15, 17, 20, 20)},
  };
  for (const RectCase& k : cases) {
    auto c = WhiteOnBlack();
    c->SetScale(k.sx, k.sy);
    c->SetRotation(k.degrees);
    c->FillRect(k.x, k.y, k.w, k.h);
    ExpectCoverage(*c, k.expected, k.name);
  }
}

TEST(CanvasGeometry, SparkSquareTurned45HangsAsADiamondFromItsAnchor) {
  auto c = WhiteOnBlack();
  c->SetRotation(45);
  c->FillRect(200.2, 100.1, 5, 5);
  // Corners (200.2, 100.1), (203.74, 103.64), (200.2, 107.17), (196.66, 103.64).
  int top = kH, bottom = -1, left = kW, right = -1;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (Lit(*c, x, y)) {
        top = std::min(top, y), bottom = std::max(bottom, y);
        left = std::min(left, x), right = std::max(right, x);
      }
  EXPECT_EQ(top, 100);
  EXPECT_EQ(bottom, 106);
  EXPECT_EQ(left, 197);
  EXPECT_EQ(right, 203);
  // The widest row runs from 196.8 to 203.6.
  EXPECT_TRUE(Lit(*c, 197, 103) && Lit(*c, 203, 103));
  EXPECT_FALSE(Lit(*c, 196, 103) || Lit(*c, 204, 103));
  // The top and bottom rows hold one pixel each, under the top corner.
  EXPECT_TRUE(Lit(*c, 200, 100) && Lit(*c, 200, 106));
  EXPECT_FALSE(Lit(*c, 199, 100) || Lit(*c, 201, 100) || Lit(*c, 199, 106) || Lit(*c, 201, 106));
}

TEST(CanvasGeometry, OvalsFillTheInscribedEllipse) {
  struct Case {
    const char* name;
    double x, y, w, h, sx, sy, degrees;
    double cx, cy, rx, ry, turn;  // the placed ellipse, for the reference
  } cases[] = {
      {"circle", 100, 100, 20, 20, 1, 1, 0, 110, 110, 10, 10, 0},
      {"wide oval", 10, 10, 20, 10, 1, 1, 0, 20, 15, 10, 5, 0},
      {"star oval 3 x 3 at scale 2", 50.3, 60.1, 3, 3, 2, 2, 0, 53.3, 63.1, 3, 3, 0},
      {"turned 90 about its corner", 200, 200, 40, 10, 1, 1, 90, 195, 220, 20, 5, 90},
      {"turned 30", 300, 300, 60, 20, 1, 1, 30, 0, 0, 30, 10, 30},
  };
  for (const Case& k : cases) {
    double cx = k.cx, cy = k.cy;
    if (k.turn == 30) {  // centre of the placed box, by the placement formula
      const double r = k.turn * std::numbers::pi / 180.0;
      cx = k.x + 30 * std::cos(r) - 10 * std::sin(r);
      cy = k.y + 30 * std::sin(r) + 10 * std::cos(r);
    }
    auto c = WhiteOnBlack();
    c->SetScale(k.sx, k.sy);
    c->SetRotation(k.degrees);
    c->FillOval(k.x, k.y, k.w, k.h);
    const double r = k.turn * std::numbers::pi / 180.0;
    ExpectCoverage(
        *c,
        [&](double px, double py) {
          const double u = px - cx, v = py - cy;
          const double a = (u * std::cos(r) + v * std::sin(r)) / k.rx;
          const double b = (-u * std::sin(r) + v * std::cos(r)) / k.ry;
          const double d = a * a + b * b;
          if (std::abs(d - 1) < 1e-6) return -1;
          return d < 1 ? 1 : 0;
        },
        k.name);
  }
}

TEST(CanvasGeometry, LinesAreBandsOfTheLineWidth) {
  struct Case {
    const char* name;
    double x1, y1, x2, y2, width;
    std::function<int(double, double)> expected;
  } cases[] = {
      {"grid row line, width 3", 0, 32, 640, 32, 3, PixelBlock(0, 30, 640, 33)},
      {"grid column line, width 3", 64, 32, 64, 480, 3, PixelBlock(62, 32, 65, 480)},
      {"drawn right to left", 50, 100, 10, 100, 3, PixelBlock(10, 98, 50, 101)},
      {"width 1 on a pixel centre row", 5, 10.5, 25, 10.5, 1, PixelBlock(5, 10, 25, 11)},
      {"width 0 draws nothing", 5, 10, 25, 10, 0, PixelBlock(0, 0, 0, 0)},
      {"length 0 draws nothing", 5, 10, 5, 10, 3, PixelBlock(0, 0, 0, 0)},
      {"diagonal", 100.2, 100.1, 300.3, 250.7, 3,
       [](double x, double y) {
         const double dx = 200.1, dy = 150.6, len = std::hypot(dx, dy);
         const double along = ((x - 100.2) * dx + (y - 100.1) * dy) / len;
         const double across = ((y - 100.1) * dx - (x - 100.2) * dy) / len;
         const double e = 1e-6;
         if (std::abs(along) < e || std::abs(along - len) < e || std::abs(std::abs(across) - 1.5) < e)
           return -1;
         return along > 0 && along < len && std::abs(across) < 1.5 ? 1 : 0;
       }},
  };
  for (const Case& k : cases) {
    auto c = WhiteOnBlack();
    c->SetLineWidth(k.width);
    c->Line(k.x1, k.y1, k.x2, k.y2);
    ExpectCoverage(*c, k.expected, k.name);
  }
}

TEST(CanvasGeometry, LineEndsArePlacedByScaleAndRotation) {
  auto c = WhiteOnBlack();
  c->SetScale(2, 2);
  c->SetRotation(90);
  c->SetLineWidth(3);
  c->Line(100, 100, 110, 100);  // 10 long, doubled, turned to point down
  // Width stays 3 screen pixels.
  ExpectCoverage(*c, PixelBlock(98, 100, 101, 120), "scaled and turned line");
}

TEST(CanvasGeometry, ClipsToTheScreenEdges) {
  struct Case {
    const char* name;
    std::function<void(Canvas&)> draw;
    std::function<int(double, double)> expected;
  } cases[] = {
      {"over the top-left corner", [](Canvas& c) { c.FillRect(-5, -5, 10, 10); },
       PixelBlock(0, 0, 5, 5)},
      {"over the bottom-right corner", [](Canvas& c) { c.FillRect(635, 475, 10, 10); },
       PixelBlock(635, 475, 640, 480)},
      {"wider than the screen", [](Canvas& c) { c.FillRect(-100, 200, 1000, 2); },
       PixelBlock(0, 200, 640, 202)},
      {"wholly off screen", [](Canvas& c) { c.FillRect(700, -50, 10, 10); }, PixelBlock(0, 0, 0, 0)},
      {"seam link at the right edge", [](Canvas& c) { c.FillRect(638, 42, 4, 12); },
       PixelBlock(638, 42, 640, 54)},
      {"huge coordinates", [](Canvas& c) { c.FillRect(-1e300, -1e300, 2e300, 2e300); },
       PixelBlock(0, 0, 640, 480)},
      {"NaN draws nothing", [](Canvas& c) { c.FillRect(std::nan(""), 10, 10, 10); },
       PixelBlock(0, 0, 0, 0)},
      {"oval over the left edge",
       [](Canvas& c) { c.FillOval(-10, 100, 20, 20); },
       [](double x, double y) {
         const double d = (x * x + (y - 110) * (y - 110)) / 100;
         return std::abs(d - 1) < 1e-9 ? -1 : d < 1 ? 1 : 0;
       }},
      {"turned rect over the bottom edge",
       [](Canvas& c) {
         c.SetRotation(45);
         c.FillRect(320, 470, 30, 30);
       },
       PlacedBox(320, 470, 30, 30, 1, 1, 45)},
      {"line beyond both ends",
       [](Canvas& c) {
         c.SetLineWidth(3);
         c.Line(-50, 479, 700, 479);
       },
       PixelBlock(0, 477, 640, 480)},
  };
  for (const Case& k : cases) {
    auto c = WhiteOnBlack();
    k.draw(*c);
    ExpectCoverage(*c, k.expected, k.name);
  }
}

TEST(CanvasText, ClipsGlyphsAtEveryEdgeAtAnyScaleAndTurn) {
  // Text hanging over an edge shows exactly the part that the same text moved
  // 40 pixels onto the screen shows there; nothing is written out of bounds
  // (the sanitizer build checks the writes).
  const std::string text(90, 'W');
  for (double degrees : {0.0, 30.0})
    for (double scale : {1.0, 2.0, 4.0, 1.2})
      for (int corner = 0; corner < 2; ++corner) {
        // The glyphs' ink (rows 4-12 of the cell) straddles the top or bottom edge.
        const double ax = corner == 0 ? -37 : 630, ay = corner == 0 ? -8 * scale : 480 - 8 * scale;
        const int shift = corner == 0 ? 40 : -40;
        auto edge = WhiteOnBlack(), moved = WhiteOnBlack();
        for (Canvas* c : {edge.get(), moved.get()}) {
          c->SetScale(scale, scale);
          c->SetRotation(degrees);
        }
        edge->Text(text, ax, ay);
        moved->Text(text, ax + shift, ay + shift);
        int lit = 0, mismatches = 0;
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x) {
            const int mx = x + shift, my = y + shift;
            if (mx < 0 || mx >= kW || my < 0 || my >= kH) continue;
            lit += Lit(*edge, x, y);
            mismatches += Lit(*edge, x, y) != Lit(*moved, mx, my);
          }
        const std::string what = "scale " + std::to_string(scale) + " turn " +
                                 std::to_string(degrees) + " corner " + std::to_string(corner);
        EXPECT_EQ(mismatches, 0) << what;
        EXPECT_GT(lit, 0) << what;
      }
}

// Pixels of a glyph row, bit 7 first.
bool GlyphBit(unsigned char ch, int gx, int gy) {
  return (kFontGlyphs[ch - kFontFirstCode][gy] >> (7 - gx)) & 1;
}

TEST(CanvasText, GlyphPixelsArePlacedByTheScale) {
  struct Case {
    const char* name;
    double sx, sy;
  } cases[] = {{"scale 1", 1, 1}, {"scale 2", 2, 2}, {"title scale (4, 6)", 4, 6}};
  for (const Case& k : cases) {
    auto c = WhiteOnBlack();
    c->SetScale(k.sx, k.sy);
    c->Text("Ag", 10, 20);
    ExpectCoverage(
        *c,
        [&](double x, double y) {
          const double lx = (x - 10) / k.sx, ly = (y - 20) / k.sy;
          if (lx < 0 || lx >= 16 || ly < 0 || ly >= 16) return 0;
          const int cell = static_cast<int>(lx) / 8;
          return GlyphBit(cell == 0 ? 'A' : 'g', static_cast<int>(lx) % 8, static_cast<int>(ly)) ? 1
                                                                                                 : 0;
        },
        k.name);
  }
}

TEST(CanvasText, BlendsExactlyLikeRectsOfItsGlyphPixels) {
  struct Case {
    const char* name;
    Blend blend;
    double alpha, scale, x;
  } cases[] = {
      {"alpha, scale 1", Blend::Alpha, 0.5, 1, 10},
      {"additive, scale 1", Blend::Additive, 0.7, 1, 10},
      {"alpha, scale 1.2", Blend::Alpha, 0.25, 1.2, 10.3},
      {"none, scale 2", Blend::None, 0.6, 2, 10},
      {"alpha, scale 1, cut by the left edge", Blend::Alpha, 0.5, 1, -3},
      {"additive, scale 1, cut by the right edge", Blend::Additive, 0.5, 1, 611},
      {"none, scale 1, from a fractional x", Blend::None, 1.0, 1, 10.3},
      {"alpha, scale 1, from a half-pixel x", Blend::Alpha, 0.5, 1, 10.5},
      {"additive, scale 3", Blend::Additive, 0.4, 3, 10},
  };
  for (const Case& k : cases) {
    auto text = WhiteOnBlack(), rects = WhiteOnBlack();
    for (Canvas* c : {text.get(), rects.get()}) {
      c->SetColour(0, 50, 155);
      c->FillRect(0, 0, 100, 60);
      c->SetBlend(k.blend);
      c->SetAlpha(k.alpha);
      c->SetColour(250, 100, 100);
      c->SetScale(k.scale, k.scale);
    }
    text->Text("-1000", k.x, 20);
    for (int i = 0; i < 5; ++i)
      for (int gy = 0; gy < kFontRows; ++gy)
        for (int gx = 0; gx < 8; ++gx)
          if (GlyphBit("-1000"[i], gx, gy)) rects->FillRect(k.x + (8 * i + gx) * k.scale, 20 + gy * k.scale, 1, 1);
    int mismatches = 0;
    for (int y = 0; y < Canvas::kHeight; ++y)
      for (int x = 0; x < Canvas::kWidth; ++x) mismatches += text->Pixel(x, y) != rects->Pixel(x, y);
    EXPECT_EQ(mismatches, 0) << k.name;
  }
}

TEST(CanvasText, CodesOutside32To127DrawNothingAndTakeNoRoom) {
  auto plain = WhiteOnBlack();
  plain->Text("AB", 40, 40);
  auto mixed = WhiteOnBlack();
  mixed->Text(std::string("\x01" "A\x1f\x80\xff" "B\n", 7), 40, 40);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_EQ(plain->Pixel(x, y), mixed->Pixel(x, y)) << x << "," << y;

  struct Case {
    std::string text;
    int width;
  } widths[] = {{"", 0},     {"SCORE:0000000", 104}, {std::string("\x1f\x80\xff\t", 4), 0},
                {" ~\x7f", 24}, {std::string("a\0b", 3), 16}};
  for (const Case& k : widths) EXPECT_EQ(Canvas::TextWidth(k.text), k.width) << k.text;

  auto blank = WhiteOnBlack();
  blank->SetScale(3, 3);
  blank->Text(" \x7f", 100, 100);  // space and delete are in range but blank
  ExpectCoverage(*blank, PixelBlock(0, 0, 0, 0), "blank glyphs");
}

TEST(CanvasText, FontHasAVisibleGlyphForEveryPrintableCode) {
  for (int code = 33; code <= 126; ++code) {
    int set = 0;
    for (int row = 0; row < kFontRows; ++row) set += kFontGlyphs[code - kFontFirstCode][row] != 0;
    EXPECT_GT(set, 0) << "code " << code;
  }
  // A wrong code mapping would show: every printable glyph differs from the
  // others, '.' lies in the lower half of its cell and '^' in the upper half.
  for (int a = 33; a <= 126; ++a)
    for (int b = a + 1; b <= 126; ++b)
      EXPECT_NE(std::memcmp(kFontGlyphs[a - kFontFirstCode], kFontGlyphs[b - kFontFirstCode], kFontRows), 0)
          << "codes " << a << " and " << b;
  for (int row = 0; row < 8; ++row) {
    EXPECT_EQ(kFontGlyphs['.' - kFontFirstCode][row], 0) << row;
    EXPECT_EQ(kFontGlyphs['^' - kFontFirstCode][row + 8], 0) << row;
  }
}

// The title's help ticker writes two lines 10 pixels apart; lists are 12
// apart. Every printable code is drawn twice, one line 10 pixels under the
// other, and the rows that hold ink are read off the screen.
TEST(CanvasText, LinesTenPixelsApartKeepABlankRowBetweenThem) {
  std::string all;
  for (int code = 33; code <= 126; ++code) all += static_cast<char>(code);
  constexpr int kTop = 100, kPitch = 10;
  for (size_t from = 0; from < all.size(); from += 70) {
    const std::string part = all.substr(from, 70);  // 70 x 8 pixels fit the width
    SCOPED_TRACE(part);
    auto c = WhiteOnBlack();
    c->Text(part, 0, kTop);
    c->Text(part, 0, kTop + kPitch);
    auto row_lit = [&](int y) {
      for (int x = 0; x < kW; ++x)
        if (Lit(*c, x, y)) return true;
      return false;
    };
    std::vector<int> lit_rows;
    for (int y = kTop; y < kTop + kPitch + kFontRows; ++y)
      if (row_lit(y)) lit_rows.push_back(y);
    ASSERT_FALSE(lit_rows.empty());
    EXPECT_LE(lit_rows.back() - kPitch - lit_rows.front() + 1, 9) << "one line's ink is taller than 9 rows";
    int blank_between = 0;
    for (int y = lit_rows.front(); y <= lit_rows.back(); ++y) blank_between += !row_lit(y);
    EXPECT_GE(blank_between, 1) << "the two lines touch";
  }
  // Each glyph on its own, so that no single glyph hides behind the others.
  for (int code = 33; code <= 126; ++code) {
    int top = kFontRows, bottom = -1;
    for (int row = 0; row < kFontRows; ++row)
      if (kFontGlyphs[code - kFontFirstCode][row] != 0) {
        top = std::min(top, row);
        bottom = std::max(bottom, row);
      }
    EXPECT_LE(bottom - top + 1, 10) << "code " << code;
  }
}

// Drawn over the destination colour, with the given state, one 4 x 4 block.
Rgb DrawOver(Rgb dst, Rgb src, double alpha, Blend blend) {
  auto c = WhiteOnBlack();
  c->SetBlend(Blend::None);
  c->SetAlpha(1);
  c->SetColour(dst.r, dst.g, dst.b);
  c->FillRect(8, 8, 4, 4);
  c->SetBlend(blend);
  c->SetAlpha(alpha);
  c->SetColour(src.r, src.g, src.b);
  c->FillRect(8, 8, 4, 4);
  const Rgb out = c->PixelRgb(9, 9);
  EXPECT_EQ(c->Pixel(9, 9), c->Pixel(11, 11));
  EXPECT_EQ(c->Pixel(7, 7), 0) << "outside the block";
  return out;
}

TEST(CanvasBlend, ModesFollowTheirFormulasOnRgb565) {
  // Expected values from the plain formulas on the widened destination, with
  // the result packed to RGB565 and widened again. Tolerance: one 565 step
  // (8 in red and blue, 4 in green), which covers the 1/256 alpha steps and
  // the rounding; the exact cases below have tolerance 0.
  struct Case {
    Rgb dst, src;
    double alpha;
    Blend blend;
  } cases[] = {
      {{0, 0, 0}, {155, 0, 0}, 1.0, Blend::Alpha},         {{0, 0, 0}, {255, 255, 255}, 0.1, Blend::Alpha},
      {{200, 100, 50}, {100, 0, 0}, 0.5, Blend::Alpha},    {{155, 155, 0}, {60, 60, 60}, 0.5, Blend::Alpha},
      {{0, 50, 155}, {255, 255, 255}, 0.8, Blend::Alpha},  {{255, 255, 255}, {0, 0, 0}, 0.2, Blend::Alpha},
      {{100, 100, 100}, {200, 200, 200}, 0.5, Blend::Additive},
      {{0, 0, 0}, {128, 128, 128}, 0.5, Blend::Additive},  {{60, 10, 200}, {155, 155, 0}, 0.6, Blend::Additive},
      {{40, 40, 40}, {255, 0, 128}, 1.0, Blend::Additive},
  };
  for (const Case& k : cases) {
    const Rgb d = Canvas::Unpack565(Canvas::Pack565(k.dst.r, k.dst.g, k.dst.b));
    auto formula = [&](int s, int dc) {
      const double v = k.blend == Blend::Alpha ? s * k.alpha + dc * (1 - k.alpha)
                                               : std::min(255.0, dc + s * k.alpha);
      return static_cast<int>(std::lround(v));
    };
    const Rgb want = Canvas::Unpack565(
        Canvas::Pack565(formula(k.src.r, d.r), formula(k.src.g, d.g), formula(k.src.b, d.b)));
    const Rgb got = DrawOver(k.dst, k.src, k.alpha, k.blend);
    const std::string what = std::string(k.blend == Blend::Alpha ? "alpha " : "additive ") +
                             std::to_string(k.alpha) + " src " + std::to_string(k.src.r) + "," +
                             std::to_string(k.src.g) + "," + std::to_string(k.src.b);
    EXPECT_NEAR(got.r, want.r, 8) << what;
    EXPECT_NEAR(got.g, want.g, 4) << what;
    EXPECT_NEAR(got.b, want.b, 8) << what;
  }
}

TEST(CanvasBlend, ExactResults) {
  struct Case {
    const char* name;
    Rgb dst, src;
    double alpha;
    Blend blend;
    Rgb want;
  } cases[] = {
      {"alpha 1 draws the colour", {30, 40, 50}, {155, 155, 0}, 1.0, Blend::Alpha, {156, 154, 0}},
      {"alpha half of white on black", {0, 0, 0}, {255, 255, 255}, 0.5, Blend::Alpha, {132, 130, 132}},
      {"additive half of white on black rounds up", {0, 0, 0}, {255, 255, 255}, 0.5, Blend::Additive,
       {132, 130, 132}},
      {"additive saturates", {200, 200, 200}, {255, 255, 255}, 0.5, Blend::Additive, {255, 255, 255}},
      {"additive black changes nothing", {66, 66, 66}, {0, 0, 0}, 1.0, Blend::Additive, {66, 65, 66}},
      {"none below half skips", {66, 66, 66}, {255, 0, 0}, 0.49, Blend::None, {66, 65, 66}},
      {"none at half draws opaque", {66, 66, 66}, {255, 0, 0}, 0.5, Blend::None, {255, 0, 0}},
      {"none above half draws opaque", {66, 66, 66}, {0, 250, 100}, 0.8, Blend::None, {0, 251, 99}},
      {"alpha 0 draws nothing", {66, 66, 66}, {255, 0, 0}, 0.0, Blend::Alpha, {66, 65, 66}},
      {"negative alpha draws nothing", {66, 66, 66}, {255, 0, 0}, -0.3, Blend::Alpha, {66, 65, 66}},
      {"negative alpha, additive", {66, 66, 66}, {255, 0, 0}, -1.0, Blend::Additive, {66, 65, 66}},
      {"alpha above 1 is 1", {66, 66, 66}, {255, 0, 0}, 7.5, Blend::Additive, {255, 65, 66}},
      {"a spent label's tiny alpha", {66, 66, 66}, {255, 255, 255}, 1e-7, Blend::Alpha, {66, 65, 66}},
  };
  for (const Case& k : cases) {
    const Rgb got = DrawOver(k.dst, k.src, k.alpha, k.blend);
    EXPECT_EQ(got, k.want) << k.name << ": got " << got.r << "," << got.g << "," << got.b;
  }
}

TEST(CanvasBlend, BlendedRunsOfEveryLengthStopAtTheirEnds) {
  // Runs are blended sixteen pixels at a time; the pixels just past a run,
  // also at the screen's left and right edges, must stay as they were, and
  // every pixel of the run must follow the documented arithmetic exactly.
  const Rgb bg{200, 100, 40}, src{20, 240, 90};
  const Rgb d = Canvas::Unpack565(Canvas::Pack565(bg.r, bg.g, bg.b));
  auto blend = [](int s, int dc, int a) { return (s * a + dc * (256 - a) + 128) >> 8; };
  auto add = [](int s, int dc, int a) { return std::min(255, dc + ((s * a + 128) >> 8)); };
  for (Blend mode : {Blend::Alpha, Blend::Additive}) {
    const int a = 77;  // alpha 0.3 in 1/256 steps
    auto f = mode == Blend::Alpha ? +blend : +add;
    const uint16_t want = Canvas::Pack565(f(src.r, d.r, a), f(src.g, d.g, a), f(src.b, d.b, a));
    const uint16_t background = Canvas::Pack565(bg.r, bg.g, bg.b);
    for (int width = 1; width <= 40; ++width) {
      for (int x : {0, 3, 300, kW - width, kW - width + 5, -5}) {
        auto c = WhiteOnBlack();
        c->SetBlend(Blend::None);
        c->SetColour(bg.r, bg.g, bg.b);
        c->FillRect(0, 10, kW, 1);
        c->SetBlend(mode);
        c->SetAlpha(0.3);
        c->SetColour(src.r, src.g, src.b);
        c->FillRect(x, 10, width, 1);
        for (int px = 0; px < kW; ++px) {
          const bool inside = px >= x && px < x + width;
          ASSERT_EQ(c->Pixel(px, 10), inside ? want : background)
              << "width " << width << " at " << x << ", pixel " << px;
        }
      }
    }
  }
}

TEST(CanvasState, StartsInTheDocumentedStateAndClampsColourAndAlpha) {
  Canvas c;
  EXPECT_EQ(c.Colour(), (Rgb{255, 255, 255}));
  EXPECT_EQ(c.Alpha(), 1.0);
  EXPECT_EQ(c.BlendMode(), Blend::None);
  EXPECT_EQ(c.ScaleX(), 1.0);
  EXPECT_EQ(c.ScaleY(), 1.0);
  EXPECT_EQ(c.Rotation(), 0.0);
  EXPECT_EQ(c.LineWidth(), 1.0);

  c.SetColour(300, -5, 128);
  EXPECT_EQ(c.Colour(), (Rgb{255, 0, 128}));
  c.SetColour(-1, 256, 1000000);
  EXPECT_EQ(c.Colour(), (Rgb{0, 255, 255}));
  c.SetAlpha(1.5);
  EXPECT_EQ(c.Alpha(), 1.0);
  c.SetAlpha(-0.25);
  EXPECT_EQ(c.Alpha(), 0.0);

  // Clear blackens the buffer and leaves the state alone.
  c.SetColour(10, 20, 30);
  c.SetScale(2, 3);
  c.FillRect(0, 0, 5, 5);
  c.Clear();
  EXPECT_EQ(c.Pixel(1, 1), 0);
  EXPECT_EQ(c.Colour(), (Rgb{10, 20, 30}));
  EXPECT_EQ(c.ScaleY(), 3.0);
}

TEST(CanvasState, RotationBackToZeroDrawsUprightAgain) {
  // The spark effect turns to 45 degrees and back for every spark.
  auto c = WhiteOnBlack();
  c->SetRotation(45);
  c->FillRect(300.2, 300.3, 5, 5);
  c->SetRotation(0);
  c->FillRect(10, 20, 5, 3);
  c->SetRotation(45);
  c->FillRect(300.2, 300.3, 5, 5);
  ExpectCoverage(
      *c,
      [](double x, double y) {
        const int turned = PlacedBox(300.2, 300.3, 5, 5, 1, 1, 45)(x, y);
        return turned < 0 ? -1 : PixelBlock(10, 20, 15, 23)(x, y) || turned == 1;
      },
      "turned, upright, turned");
}

// Every pixel a primitive changes lies in a piece marked drawn on its row,
// whatever the primitive, blend, scale or turn; the marks are no wider than
// the pixels' own pieces; and Clear blackens exactly those and forgets them.
TEST(CanvasDrawnPieces, CoverEveryDrawnPixelAndClearForgetsThem) {
  auto c = WhiteOnBlack();
  for (int y = 0; y < kH; ++y) ASSERT_EQ(c->DrawnPieces(y), 0u) << y;
  c->FillRect(40, 100, 3, 2);  // pieces 2 (pixels 32-47) of rows 100 and 101 only
  EXPECT_EQ(c->DrawnPieces(100), uint64_t{1} << 2);
  EXPECT_EQ(c->DrawnPieces(101), uint64_t{1} << 2);
  EXPECT_EQ(c->DrawnPieces(99) | c->DrawnPieces(102), 0u);
  c->FillRect(30, 110, 4, 1);  // 30-33 straddles pieces 1 and 2
  EXPECT_EQ(c->DrawnPieces(110), uint64_t{3} << 1);

  c->SetBlend(Blend::Alpha);
  c->SetAlpha(0.6);
  c->SetColour(200, 100, 50);
  c->FillOval(600, 300, 80, 40);  // cut by the right edge
  c->SetRotation(30);
  c->FillRect(100.3, 200.7, 50, 20);
  c->SetLineWidth(3);
  c->Line(5, 470, 300, 400);
  c->SetRotation(0);
  c->SetBlend(Blend::Additive);
  c->Text("Drawn pieces", 17.5, 40);
  c->SetScale(4, 6);
  c->Text("XY", -20, 350);
  c->SetScale(1, 1);
  c->SetRotation(90);
  c->Text("turned", 500, 10);
  int outside = 0, drawn_rows = 0;
  for (int y = 0; y < kH; ++y) {
    const uint64_t pieces = c->DrawnPieces(y);
    drawn_rows += pieces != 0;
    EXPECT_EQ(pieces & ~Canvas::kAllPieces, 0u);
    uint64_t lit = 0;
    for (int x = 0; x < kW; ++x)
      if (Lit(*c, x, y)) lit |= uint64_t{1} << (x / Canvas::kPieceWidth);
    outside += (lit & ~pieces) != 0;
  }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(drawn_rows, 100);
  c->Clear();
  int lit = 0, marked = 0;
  for (int y = 0; y < kH; ++y) {
    marked += c->DrawnPieces(y) != 0;
    for (int x = 0; x < kW; ++x) lit += Lit(*c, x, y);
  }
  EXPECT_EQ(lit, 0);
  EXPECT_EQ(marked, 0);
}

TEST(CanvasDrawnPieces, RunsOfPiecesAsPixelRanges) {
  std::vector<std::pair<int, int>> runs;
  auto collect = [&](uint64_t pieces) {
    runs.clear();
    Canvas::ForEachPieceRun(pieces, [&](int x0, int x1) { runs.emplace_back(x0, x1); });
    return runs;
  };
  using Runs = std::vector<std::pair<int, int>>;
  EXPECT_EQ(collect(0), Runs{});
  EXPECT_EQ(collect(Canvas::kAllPieces), (Runs{{0, kW}}));
  EXPECT_EQ(collect(0b1101), (Runs{{0, 16}, {32, 64}}));
  EXPECT_EQ(collect(uint64_t{1} << 39 | 1), (Runs{{0, 16}, {624, 640}}));
}

// A display lends its screen memory; the picture must follow the canvas in
// and out of it, and no two canvases may ever draw in it at once.
TEST(CanvasDrawnInLentMemory, ThePictureFollowsTheCanvasAndOneBorrowerAtATime) {
  std::vector<uint16_t> screen(kW * kH, 0x1234);  // not black: the loan must copy over it
  auto loan = std::make_shared<PixelLoan>(screen.data());
  auto a = WhiteOnBlack();
  a->FillRect(10, 10, 2, 2);
  a->DrawInto(loan);
  EXPECT_TRUE(a->DrawsInto(*loan));
  EXPECT_TRUE(loan->Lent());
  EXPECT_EQ(a->Pixels(), screen.data());
  EXPECT_EQ(screen[10 * kW + 10], 0xFFFF);
  EXPECT_EQ(screen[0], 0u);
  a->FillRect(20, 20, 1, 1);  // drawn straight on the screen
  EXPECT_EQ(screen[20 * kW + 20], 0xFFFF);

  // A copy lives in its own memory, with the picture.
  Canvas copy = *a;
  EXPECT_NE(copy.Pixels(), screen.data());
  EXPECT_EQ(copy.Pixel(20, 20), 0xFFFF);
  EXPECT_FALSE(copy.DrawsInto(*loan));

  // A second borrower sends the first back to its own memory, picture and all.
  auto b = WhiteOnBlack();
  b->FillRect(30, 30, 1, 1);
  b->DrawInto(loan);
  EXPECT_FALSE(a->DrawsInto(*loan));
  EXPECT_NE(a->Pixels(), screen.data());
  EXPECT_EQ(a->Pixel(20, 20), 0xFFFF);
  EXPECT_EQ(screen[20 * kW + 20], 0u);
  EXPECT_EQ(screen[30 * kW + 30], 0xFFFF);
  a->Clear();
  EXPECT_EQ(screen[30 * kW + 30], 0xFFFF);  // a's clearing no longer reaches the screen

  // Recalled by the display, b keeps its picture; a canvas that goes away ends its loan.
  loan->Recall();
  EXPECT_FALSE(loan->Lent());
  EXPECT_EQ(b->Pixel(30, 30), 0xFFFF);
  screen[30 * kW + 30] = 0;
  EXPECT_EQ(b->Pixel(30, 30), 0xFFFF);
  b->DrawInto(loan);
  b.reset();
  EXPECT_FALSE(loan->Lent());
}

}  // namespace
}  // namespace cylindrix
