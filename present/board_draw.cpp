#include "present/board_draw.h"

#include <cstdint>
#include <string>

#include "game/board.h"
#include "game/program.h"
#include "platform/clock.h"
#include "scores/score_entry.h"
#include "scores/text_number.h"

namespace cylindrix {

namespace {

constexpr Rgb kPalette[kColourCount + 1] = {
    {0, 0, 0}, {155, 0, 0}, {0, 155, 0}, {0, 50, 155}, {155, 155, 0}};

// Links bridge the 4-pixel gap between two neighbouring 28 x 28 bodies. They
// join same-coloured neighbours whatever their vanish counters; down links
// only among rows 0-13, so the incoming row never links upwards.
void DrawLinks(Program& p, int c, int r, int y) {
  const BoardState& b = p.board;
  const int v = b.board[c][r];
  const double x = kCellSize * c;
  if (c < kColumns - 1 && b.board[c + 1][r] == v) p.canvas.FillRect(x + 30, y + 10, 4, 12);
  if (r < kLastFieldRow && b.board[c][r + 1] == v) p.canvas.FillRect(x + 10, y + 30, 12, 4);
  if (c == kColumns - 1 && b.board[0][r] == v) {
    p.canvas.FillRect(638, y + 10, 4, 12);  // half at the right edge ...
    p.canvas.FillRect(0, y + 10, 4, 12);    // ... and half at the left
  }
}

// The colour-blind marks: a light tint of the block's colour in a 12 x 12
// box in the middle of the 28 x 28 body (x, y its top-left corner), one shape
// per colour: a disc, a plus, a hollow square, a triangle. Drawn at the
// body's alpha they fade with it; the links lie outside the body. No pixel is
// covered twice, so a translucent mark stays even.
void DrawMark(Canvas& canvas, int colour, double x, double y) {
  const Rgb body = PaletteColour(colour);
  auto tint = [](int channel) { return channel + (255 - channel) * 3 / 5; };
  canvas.SetColour(tint(body.r), tint(body.g), tint(body.b));
  const double left = x + 8, top = y + 8;
  switch (colour) {
    case 1:
      canvas.FillOval(left, top, 12, 12);
      break;
    case 2:
      canvas.FillRect(left, top + 4, 12, 4);
      canvas.FillRect(left + 4, top, 4, 4);
      canvas.FillRect(left + 4, top + 8, 4, 4);
      break;
    case 3:
      canvas.FillRect(left, top, 12, 3);
      canvas.FillRect(left, top + 9, 12, 3);
      canvas.FillRect(left, top + 3, 3, 6);
      canvas.FillRect(left + 9, top + 3, 3, 6);
      break;
    case 4:
      for (int step = 0; step < 6; ++step)  // 2 rows a step, 2 pixels wider each
        canvas.FillRect(left + 5 - step, top + 2 * step, 2 + 2 * step, 2);
      break;
  }
}

void SetCellLook(Program& p, int c, int r) {
  const Rgb colour = PaletteColour(p.board.board[c][r]);
  p.canvas.SetAlpha(1.0 - 0.2 * p.board.vanish[c][r]);
  p.canvas.SetColour(colour.r, colour.g, colour.b);
}

}  // namespace

Rgb PaletteColour(int colour) {
  return colour >= 1 && colour <= kColourCount ? kPalette[colour] : kPalette[0];
}

void DrawHoverHighlight(Program& p, int column, int row) {
  p.canvas.SetColour(255, 255, 255);
  p.canvas.SetAlpha(1.0);
  p.canvas.FillRect(kCellSize * column, kCellSize * row, kCellSize, kCellSize);
}

void DrawTopBand(Program& p) {
  p.canvas.SetAlpha(0.5);
  p.canvas.SetColour(100, 0, 0);
  p.canvas.FillRect(0, 0, 800, 32);
  p.canvas.SetAlpha(1.0);
}

void DrawCell(Program& p, int c, int r) {
  const int y = kCellSize * r + p.incoming.scroll_offset;
  SetCellLook(p, c, r);
  p.canvas.FillRect(kCellSize * c + 2, y + 2, 28, 28);
  if (p.board.vanish[c][r] == 0) DrawLinks(p, c, r, y);
  if (p.settings.marks) DrawMark(p.canvas, p.board.board[c][r], kCellSize * c + 2, y + 2);
}

// A vanishing block's flash drops 10 pixels per counter step.
void DrawBlinkOverlay(Program& p, int c, int r) {
  if (p.platform.clock.Millis() % 200 <= 100) return;
  const int k = p.board.vanish[c][r];
  const int y = kCellSize * r + p.incoming.scroll_offset;
  p.canvas.SetBlend(Blend::Additive);
  SetCellLook(p, c, r);
  p.canvas.FillRect(kCellSize * c + 2, y + 2 + 10 * k, 28, 28);
  if (k == 0) DrawLinks(p, c, r, y);
  p.canvas.SetBlend(Blend::Alpha);
}

// The tint q is (column x clock) mod 50 in 32-bit signed arithmetic: the
// product wraps and the remainder keeps its sign, so q runs from -49 to 49.
void DrawColumnGlow(Program& p, int column) {
  const uint32_t product = static_cast<uint32_t>(column) * p.platform.clock.Millis();
  const int q = static_cast<int32_t>(product) % 50;
  const int red = static_cast<int>(100 + p.random.Real(0, q + 50));
  const int green = static_cast<int>(100 + p.random.Real(0, 50));
  const int blue = static_cast<int>(100 + p.random.Real(0, q + 50));
  p.canvas.SetColour(red, green, blue);
  p.canvas.SetAlpha(0.1);
  p.canvas.FillRect(kCellSize * column + 2, 0, 29, 448);
}

// Rises from just below the screen (y = 482) to its cell in the incoming row
// (y = 450) and fades in as the progress runs from 0 to 1.
void DrawIncomingBlock(Program& p) {
  const IncomingState& in = p.incoming;
  const Rgb colour = PaletteColour(in.next_colour);
  p.canvas.SetAlpha(in.progress);
  p.canvas.SetColour(colour.r, colour.g, colour.b);
  const float y = 482.0f - 32.0f * in.progress;
  p.canvas.FillRect(kCellSize * in.position + 2, y, 28, 28);
  if (p.settings.marks) DrawMark(p.canvas, in.next_colour, kCellSize * in.position + 2, y);
  p.canvas.SetAlpha(1.0);
}

// The line width stays 3 afterwards; the cursor trail draws with it.
void DrawGridAndBottomBand(Program& p, double grid_alpha) {
  Canvas& canvas = p.canvas;
  canvas.SetColour(60, 50, 50);
  canvas.SetAlpha(grid_alpha);
  canvas.SetLineWidth(3);
  for (int i = 1; i < kColumns; ++i) {
    canvas.Line(0, kCellSize * i, 640, kCellSize * i);
    canvas.Line(kCellSize * i, 32, kCellSize * i, 480);  // below the top row only
  }
  canvas.SetAlpha(0.5);
  canvas.SetColour(60, 60, 60);
  canvas.FillRect(0, 448, 640, 32);
  canvas.SetAlpha(1.0);
}

std::string ScoreLineText(int score) { return "SCORE:" + ZeroPadded(score, kEntryScoreLength); }

void DrawScoreLine(Program& p) {
  const std::string text = ScoreLineText(CurrentScore(p));
  p.canvas.SetColour(255, 255, 255);
  p.canvas.SetAlpha(1.0);
  p.canvas.SetScale(2, 2);
  p.canvas.TextCentred(text, 2);
  p.canvas.SetScale(1, 1);
}

void DrawPauseText(Program& p) {
  constexpr char kText[] = "GAME PAUSED";
  p.canvas.SetScale(2, 2);
  p.canvas.SetColour(255, 255, 255);
  p.canvas.TextCentred(kText, 230);
}

}  // namespace cylindrix
