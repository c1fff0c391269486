// Pixel checks that pin the look of the board and the heads-up display, drawn
// by the game's own steps into the real renderer. Colours are compared in
// 8-bit space within 8 per channel: the framebuffer is RGB565, which keeps
// 5 or 6 bits a channel, so an opaque colour comes back within 7 of itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "game/play_fixture.h"

namespace cylindrix::testing {
namespace {

constexpr int kTolerance = 8;

bool Close(Rgb got, Rgb want, int tolerance) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance;
}

// Each additive layer truncates to RGB565 again, so a pile of n layers may
// lose up to 8 per layer: such checks pass a wider tolerance.
::testing::AssertionResult Near(const Canvas& canvas, int x, int y, Rgb want,
                                int tolerance = kTolerance) {
  const Rgb got = canvas.PixelRgb(x, y);
  if (Close(got, want, tolerance)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << got.r << ", "
                                       << got.g << ", " << got.b << "), want (" << want.r << ", "
                                       << want.g << ", " << want.b << ")";
}

Rgb Scaled(Rgb c, double alpha) {
  return {static_cast<int>(std::lround(c.r * alpha)), static_cast<int>(std::lround(c.g * alpha)),
          static_cast<int>(std::lround(c.b * alpha))};
}

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kRed{155, 0, 0};
constexpr Rgb kGreen{0, 155, 0};
constexpr Rgb kBlue{0, 50, 155};
constexpr Rgb kYellow{155, 155, 0};

// Draws one board pass on a black screen, with the clock outside the blink.
void Pass(Play& g, uint32_t millis = 1050) {
  g.hp.clock.Set(millis);
  g.p.canvas.Clear();
  BoardPass(g.p);
}

TEST(BoardLook, PaletteBodiesAndLinks) {
  Play g;
  g.Checkerboard(1, 13);
  g.b.board[4][5] = g.b.board[5][5] = 3;   // a horizontal pair
  g.b.board[7][5] = g.b.board[7][6] = 4;   // a vertical pair
  g.b.board[19][8] = g.b.board[0][8] = 3;  // a pair across the seam
  g.b.board[9][13] = g.b.board[9][14] = 4; // rows 13 and 14: never linked
  g.b.board[10][14] = 4;                   // within the incoming row: linked
  Pass(g);
  const Canvas& c = g.p.canvas;
  const Rgb palette[] = {kRed, kGreen, kBlue, kYellow};
  for (int v = 1; v <= 4; ++v) EXPECT_EQ(PaletteColour(v), palette[v - 1]);
  EXPECT_TRUE(Near(c, 32 * 2 + 2, 32 * 3 + 2, PaletteColour(1 + (2 + 3) % 2))) << "body corner";
  EXPECT_TRUE(Near(c, 32 * 2 + 29, 32 * 3 + 29, PaletteColour(1 + (2 + 3) % 2)));
  EXPECT_TRUE(Near(c, 32 * 2 + 1, 32 * 3 + 15, kBlack)) << "the gap between bodies";
  EXPECT_TRUE(Near(c, 32 * 2 + 30, 32 * 3 + 15, kBlack)) << "no link between different colours";
  // Right link (32c + 30, 32r + 10, 4, 12).
  EXPECT_TRUE(Near(c, 32 * 4 + 30, 32 * 5 + 10, kBlue));
  EXPECT_TRUE(Near(c, 32 * 4 + 33, 32 * 5 + 21, kBlue));
  EXPECT_TRUE(Near(c, 32 * 4 + 31, 32 * 5 + 9, kBlack));
  EXPECT_TRUE(Near(c, 32 * 4 + 31, 32 * 5 + 22, kBlack));
  // Down link (32c + 10, 32r + 30, 12, 4).
  EXPECT_TRUE(Near(c, 32 * 7 + 10, 32 * 5 + 30, kYellow));
  EXPECT_TRUE(Near(c, 32 * 7 + 21, 32 * 5 + 33, kYellow));
  EXPECT_TRUE(Near(c, 32 * 7 + 9, 32 * 5 + 31, kBlack));
  // The seam link shows at both screen edges.
  EXPECT_TRUE(Near(c, 638, 32 * 8 + 10, kBlue));
  EXPECT_TRUE(Near(c, 639, 32 * 8 + 21, kBlue));
  EXPECT_TRUE(Near(c, 0, 32 * 8 + 10, kBlue));
  EXPECT_TRUE(Near(c, 1, 32 * 8 + 21, kBlue));
  EXPECT_TRUE(Near(c, 639, 32 * 9 + 15, kBlack)) << "no seam link in a row without a pair";
  EXPECT_TRUE(Near(c, 0, 32 * 9 + 15, kBlack));
  // Rows 13 and 14 are not linked; neighbours within row 14 are.
  EXPECT_TRUE(Near(c, 32 * 9 + 15, 32 * 13 + 31, kBlack));
  EXPECT_TRUE(Near(c, 32 * 9 + 31, 32 * 14 + 15, kYellow));
}

TEST(BoardLook, TheSlideMovesCellsButNotBandsOrGlow) {
  Play g;
  g.Checkerboard(1, 13);
  for (int r = 0; r <= 13; ++r) g.b.board[3][r] = 0;  // an empty column, for its glow
  g.p.incoming.scroll_offset = 20;
  Pass(g);
  const Canvas& c = g.p.canvas;
  const Rgb colour = PaletteColour(g.b.board[6][6]);
  EXPECT_TRUE(Near(c, 32 * 6 + 15, 32 * 6 + 2 + 20, colour));
  EXPECT_TRUE(Near(c, 32 * 6 + 15, 32 * 6 + 29 + 20, colour));
  EXPECT_TRUE(Near(c, 32 * 6 + 15, 32 * 7 + 1 + 20, kBlack));
  EXPECT_TRUE(Near(c, 300, 10, Scaled({100, 0, 0}, 0.5))) << "top band in place";
  EXPECT_FALSE(Near(c, 32 * 3 + 2, 5, kBlack)) << "glow from the top of the screen";
}

// A vanishing block fades 0.8, 0.6, 0.4, 0.2, 0 and draws no links of its own,
// while a steady same-coloured neighbour keeps its link towards it.
TEST(BoardLook, VanishingBlocksFade) {
  Play g;
  g.Checkerboard(1, 13);
  g.b.board[3][5] = g.b.board[4][5] = g.b.board[5][5] = 3;
  g.b.vanish[4][5] = 1;
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    Pass(g);
    const Canvas& c = g.p.canvas;
    EXPECT_TRUE(Near(c, 32 * 4 + 15, 32 * 5 + 15, Scaled(kBlue, 1.0 - 0.2 * k)));
    EXPECT_TRUE(Near(c, 32 * 3 + 31, 32 * 5 + 15, kBlue)) << "the neighbour's link";
    EXPECT_TRUE(Near(c, 32 * 4 + 31, 32 * 5 + 15, kBlack)) << "no link from the vanishing block";
  }
  EXPECT_EQ(g.b.board[4][5], 0);
}

// With a block resting in the top cell, every block of the column flashes
// additively in the second half of each 200 ms; a vanishing block's flash
// drops 10 pixels per counter step.
TEST(BoardLook, BlinkOverlay) {
  for (uint32_t millis : {1050u, 1100u, 1101u, 1199u}) {
    SCOPED_TRACE(millis);
    const bool flash = millis % 200 > 100;
    Play g;
    g.Checkerboard(1, 13);
    g.b.board[4][0] = 2;
    g.b.board[4][6] = 1;
    g.b.vanish[4][13] = 2;
    Pass(g, millis);
    const Canvas& c = g.p.canvas;
    EXPECT_TRUE(Near(c, 32 * 4 + 15, 32 * 6 + 15, flash ? Rgb{255, 0, 0} : kRed));
    EXPECT_TRUE(Near(c, 32 * 4 + 15, 15, flash ? Rgb{0, 255, 0} : kGreen)) << "the top block itself";
    EXPECT_TRUE(Near(c, 32 * 5 + 15, 32 * 6 + 15, PaletteColour(g.b.board[5][6]))) << "other columns steady";
    // The vanishing block in row 13, counter 2 when drawn: its flash reaches
    // 20 pixels down into the empty incoming row.
    const Rgb v = PaletteColour(g.b.board[4][13]);
    EXPECT_TRUE(Near(c, 32 * 4 + 15, 32 * 13 + 45, flash ? Scaled(v, 0.6) : kBlack));
  }
}

TEST(BoardLook, HoverHighlightFramesTheBlock) {
  Play g;
  g.Checkerboard(1, 13);
  g.Point(6, 7);
  g.p.canvas.Clear();
  BoardInput(g.p);
  BoardPass(g.p);
  const Canvas& c = g.p.canvas;
  const Rgb white{255, 255, 255};
  EXPECT_TRUE(Near(c, 32 * 6, 32 * 7, white));
  EXPECT_TRUE(Near(c, 32 * 6 + 1, 32 * 7 + 15, white));
  EXPECT_TRUE(Near(c, 32 * 6 + 31, 32 * 7 + 31, white));
  EXPECT_TRUE(Near(c, 32 * 6 + 15, 32 * 7 + 15, PaletteColour(g.b.board[6][7])));
  EXPECT_TRUE(Near(c, 32 * 5 + 31, 32 * 7 + 15, kBlack)) << "only the hovered cell";
  // Not while sliding.
  Play h;
  h.Checkerboard(1, 13);
  h.Point(6, 7);
  h.p.incoming.scroll_offset = 8;
  h.p.canvas.Clear();
  BoardInput(h.p);
  EXPECT_TRUE(Near(h.p.canvas, 32 * 6, 32 * 7, kBlack));
}

// The glow is 29 pixels wide from x = 32c + 2 and 448 high, a pale grey at 0.1.
TEST(BoardLook, ColumnGlowCoversTheEmptyColumn) {
  Play g;
  g.Checkerboard(1, 13);
  for (int r = 1; r <= 13; ++r) g.b.board[4][r] = 0;
  g.b.board[4][14] = 1;  // the incoming row does not count
  Pass(g);
  const Canvas& c = g.p.canvas;
  for (int y : {40, 200, 447}) {
    for (int x : {32 * 4 + 2, 32 * 4 + 30}) {
      const Rgb got = c.PixelRgb(x, y);
      EXPECT_GE(got.r, 8) << x << "," << y;
      EXPECT_LE(got.r, 20);
      EXPECT_GE(got.g, 8);
      EXPECT_LE(got.g, 16);
    }
    EXPECT_TRUE(Near(c, 32 * 4 + 1, y, kBlack));
    EXPECT_TRUE(Near(c, 32 * 4 + 31, y, kBlack));
  }
  EXPECT_TRUE(Near(c, 32 * 4 + 15, 32 * 14 + 15, kRed)) << "the glow stops above the incoming row";
}

TEST(BoardLook, IncomingBlockRisesAndFadesIn) {
  struct Case {
    float progress;
    int top;  // 482 - 32 * progress
    double alpha;
  };
  for (Case k : {Case{0.5f, 466, 0.5}, Case{0.25f, 474, 0.25}, Case{1.0f, 450, 1.0}}) {
    SCOPED_TRACE(k.progress);
    Play g;
    g.p.incoming.position = 5;
    g.p.incoming.progress = k.progress;
    g.p.incoming.next_colour = 2;
    g.p.canvas.Clear();
    DrawIncomingBlock(g.p);
    const Canvas& c = g.p.canvas;
    EXPECT_TRUE(Near(c, 32 * 5 + 2, k.top, Scaled(kGreen, k.alpha)));
    EXPECT_TRUE(Near(c, 32 * 5 + 29, std::min(479, k.top + 27), Scaled(kGreen, k.alpha)));
    EXPECT_TRUE(Near(c, 32 * 5 + 2, k.top - 1, kBlack));
    EXPECT_TRUE(Near(c, 32 * 5 + 1, k.top + 5, kBlack));
    EXPECT_EQ(c.Alpha(), 1.0);
  }
}

// The pixels of a 28 x 28 body, from its top-left corner, that differ from
// the corner: the mark's shape, as offsets dy * 28 + dx.
std::vector<int> MarkShape(const Canvas& c, int x0, int y0) {
  std::vector<int> shape;
  for (int dy = 0; dy < 28; ++dy)
    for (int dx = 0; dx < 28; ++dx)
      if (c.Pixel(x0 + dx, y0 + dy) != c.Pixel(x0, y0)) shape.push_back(dy * 28 + dx);
  return shape;
}

// What a viewer without colour vision, and one with deuteranopia, sees of a
// colour: the relative luminance, and the colour through the dichromat
// matrix of Machado, Oliveira and Fernandes (2009, severity 1) on linear RGB,
// both as 0-255 sRGB values.
double Linear(int channel) {
  const double v = channel / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double Encoded(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  return 255 * (linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055);
}
double Grey(Rgb c) { return Encoded(0.2126 * Linear(c.r) + 0.7152 * Linear(c.g) + 0.0722 * Linear(c.b)); }
double DeuteranopeDistance(Rgb a, Rgb b) {
  const double m[3][3] = {{0.367322, 0.860646, -0.227968},
                          {0.280085, 0.672501, 0.047413},
                          {-0.011820, 0.042940, 0.968881}};
  double d2 = 0;
  for (int row = 0; row < 3; ++row) {
    auto seen = [&](Rgb c) {
      return Encoded(m[row][0] * Linear(c.r) + m[row][1] * Linear(c.g) + m[row][2] * Linear(c.b));
    };
    d2 += std::pow(seen(a) - seen(b), 2);
  }
  return std::sqrt(d2);
}

// With marks on, each colour carries its own shape inside the body: the four
// shapes differ, stand out from their body without colour and for a
// deuteranope, stay the same shape through the fade and beside links, and
// ride on the incoming block. With marks off a body is one colour.
TEST(BoardLook, MarksTellTheColoursApartWithoutColour) {
  Play g;
  g.p.settings.marks = true;
  g.Checkerboard(0, 0);  // an empty board
  // Per colour a stack from the bottom (nothing falls): two steady blocks,
  // linked to each other and to a neighbour on the right, under three
  // vanishing ones (counters 2, 3 and 4 when drawn: alphas 0.6, 0.4, 0.2).
  auto column = [](int v) { return 4 * v - 2; };
  for (int v = 1; v <= 4; ++v) {
    g.b.board[column(v)][13] = g.b.board[column(v) + 1][13] = g.b.board[column(v)][12] = v;
    for (int k = 1; k <= 3; ++k) {
      g.b.board[column(v)][12 - k] = v;
      g.b.vanish[column(v)][12 - k] = k;
    }
  }
  Pass(g);
  const Canvas& c = g.p.canvas;
  std::vector<int> shapes[5];
  for (int v = 1; v <= 4; ++v) {
    SCOPED_TRACE("colour " + std::to_string(v));
    const int x = 32 * column(v) + 2;
    shapes[v] = MarkShape(c, x, 32 * 13 + 2);
    EXPECT_GE(shapes[v].size(), 40u) << "a mark big enough to read";
    EXPECT_EQ(MarkShape(c, x + 32, 32 * 13 + 2), shapes[v]) << "the neighbour";
    EXPECT_EQ(MarkShape(c, x, 32 * 12 + 2), shapes[v]) << "between links";
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(MarkShape(c, x, 32 * (12 - k) + 2), shapes[v]) << "vanishing " << k;
    const Rgb body = c.PixelRgb(x, 32 * 13 + 2);
    const Rgb mark = c.PixelRgb(x + shapes[v][0] % 28, 32 * 13 + 2 + shapes[v][0] / 28);
    EXPECT_GE(std::abs(Grey(mark) - Grey(body)), 40) << "in grey";
    EXPECT_GE(DeuteranopeDistance(mark, body), 40) << "to a deuteranope";
  }
  for (int a = 1; a <= 4; ++a)
    for (int b = a + 1; b <= 4; ++b) {
      std::vector<int> only_one;
      std::set_symmetric_difference(shapes[a].begin(), shapes[a].end(), shapes[b].begin(), shapes[b].end(),
                                    std::back_inserter(only_one));
      EXPECT_GE(only_one.size(), 30u) << "the marks of colours " << a << " and " << b;
    }

  for (int v = 1; v <= 4; ++v) {
    g.p.incoming.position = 3;
    g.p.incoming.progress = 1.0f;
    g.p.incoming.next_colour = v;
    g.p.canvas.Clear();
    DrawIncomingBlock(g.p);
    EXPECT_EQ(MarkShape(g.p.canvas, 32 * 3 + 2, 450), shapes[v]) << "the incoming block of colour " << v;
  }

  g.p.settings.marks = false;
  Pass(g);
  for (int v = 1; v <= 4; ++v) EXPECT_TRUE(MarkShape(c, 32 * column(v) + 2, 32 * 13 + 2).empty()) << v;
}

TEST(BoardLook, GridAndBottomBand) {
  Play g;
  g.p.canvas.Clear();
  DrawGridAndBottomBand(g.p, kPlayGridAlpha);
  const Canvas& c = g.p.canvas;
  const Rgb grid = Scaled({60, 50, 50}, 0.5);
  EXPECT_TRUE(Near(c, 32 * 5, 200, grid)) << "vertical line";
  EXPECT_TRUE(Near(c, 200, 32 * 4, grid)) << "horizontal line";
  EXPECT_TRUE(Near(c, 32 * 5 + 3, 200, kBlack));
  EXPECT_TRUE(Near(c, 32 * 5, 16, kBlack)) << "vertical lines start below the top row";
  EXPECT_TRUE(Near(c, 0, 200, kBlack)) << "no line at the left edge";
  EXPECT_TRUE(Near(c, 5, 460, Scaled({60, 60, 60}, 0.5)));
  EXPECT_TRUE(Near(c, 5, 452, Scaled({60, 60, 60}, 0.5)));
  EXPECT_TRUE(Near(c, 5, 445, kBlack));
  EXPECT_EQ(c.LineWidth(), 3.0) << "the trail draws with the grid's width";
}

// Bounding box of the pixels matching a colour.
struct Box {
  int x0 = 9999, y0 = 9999, x1 = -1, y1 = -1;
};
Box Lit(const Canvas& c, Rgb want) {
  Box b;
  for (int y = 0; y < Canvas::kHeight; ++y)
    for (int x = 0; x < Canvas::kWidth; ++x)
      if (Close(c.PixelRgb(x, y), want, kTolerance)) {
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
      }
  return b;
}

TEST(ScoreLine, TextAndCentring) {
  EXPECT_EQ(ScoreLineText(0), "SCORE:0000000");
  EXPECT_EQ(ScoreLineText(4321), "SCORE:0004321");
  EXPECT_EQ(ScoreLineText(9999999), "SCORE:9999999");
  EXPECT_EQ(ScoreLineText(12345678), "SCORE:12345678");
  Play g;
  AddScore(g.p, 4321);
  g.p.canvas.Clear();
  DrawScoreLine(g.p);
  // 13 characters doubled: 208 pixels from x = 216, 32 high from y = 2.
  const Box b = Lit(g.p.canvas, {255, 255, 255});
  EXPECT_GE(b.x0, 216);
  EXPECT_LT(b.x0, 216 + 16);
  EXPECT_LT(b.x1, 424);
  EXPECT_GE(b.x1, 424 - 16);
  EXPECT_GE(b.y0, 2);
  EXPECT_LT(b.y1, 34);
  EXPECT_EQ(g.p.canvas.ScaleX(), 1.0);
}

TEST(EffectsLook, ScoreLabelCentredOnItsCellAndSparkDiamond) {
  Play g;
  TScore& s = g.p.effects.Append<TScore>();
  s.x = 32 * 10 + 16;
  s.y = 32 * 6 + 8;
  s.alpha = 1.0f;
  s.tint = 1;
  s.value = 160;
  g.p.canvas.Clear();
  RunEffects(g.p);
  const Box b = Lit(g.p.canvas, {100, 250, 100});
  EXPECT_GE(b.x0, 336 - 12);
  EXPECT_LT(b.x1, 336 + 12);
  EXPECT_GE(b.y0, 200);
  EXPECT_LT(b.y1, 216);

  TFreeLine& f = g.p.effects.Append<TFreeLine>();
  f.x = 100.0f;
  f.y = 300.0f;
  f.alpha = 1.0f;
  f.speed = -2.0f;
  f.tint = 200;
  g.p.canvas.Clear();
  RunEffects(g.p);
  const Canvas& c = g.p.canvas;
  EXPECT_TRUE(Near(c, 100, 303, {100, 100, 100})) << "inside the diamond, half-bright";
  EXPECT_TRUE(Near(c, 103, 300, kBlack)) << "the unturned square's corner stays dark";
  EXPECT_TRUE(Near(c, 96, 306, kBlack));
}

TEST(TrailLook, AStillPointerShowsOneBrightCross) {
  Play g;
  g.hp.input.OnPointer(300, 200);
  TrailSetUp(g.p);
  g.p.canvas.Clear();
  g.p.canvas.SetLineWidth(3);
  TrailStep(g.p, 0.05f);
  const Canvas& c = g.p.canvas;
  EXPECT_TRUE(Near(c, 300, 200, {255, 255, 0})) << "20 crosses add up past full intensity";
  // Arms of length 8 or more: the six newest crosses, alphas 1.0 down to 0.75.
  EXPECT_TRUE(Near(c, 300, 192, Scaled({30, 30, 0}, 5.25), 6 * kTolerance));
  EXPECT_TRUE(Near(c, 309, 200, Scaled({30, 30, 0}, 1.95), 2 * kTolerance));
  EXPECT_TRUE(Near(c, 312, 200, kBlack));
  EXPECT_TRUE(Near(c, 305, 205, kBlack));
}

TEST(PauseLook, OnlyTheTextOnAClearedScreen) {
  Play g;
  g.Checkerboard(1, 13);
  ASSERT_TRUE(g.Frame());
  g.Tap(Key::Letter('P'));
  int frames = 0;
  Box text;
  int others = 0;
  g.hp.display.on_present = [&](int, const Canvas& c) {
    if (++frames == 2) {
      text = Lit(c, {255, 255, 255});
      for (int y = 0; y < Canvas::kHeight; ++y)
        for (int x = 0; x < Canvas::kWidth; ++x)
          others += !Close(c.PixelRgb(x, y), kBlack, kTolerance) &&
                    !Close(c.PixelRgb(x, y), {255, 255, 255}, kTolerance);
      g.Tap(Key::Letter('P'));
    }
  };
  ASSERT_TRUE(g.Frame());
  // "GAME PAUSED" doubled: 176 pixels from x = 232, from y = 230.
  EXPECT_GE(text.x0, 232);
  EXPECT_LT(text.x1, 232 + 176);
  EXPECT_GE(text.y0, 230);
  EXPECT_LT(text.y1, 262);
  EXPECT_EQ(others, 0);
  EXPECT_EQ(g.p.canvas.ScaleX(), 1.0);
}

}  // namespace
}  // namespace cylindrix::testing
