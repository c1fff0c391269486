// board_draw.h - how the board and the heads-up display look.
//
// Called from inside the rule code at the points the frame order fixes, so
// drawing and rules share one pass over the board. Every element sets the
// colour and alpha it needs, draws at scale (1, 1) with alpha blending, and
// leaves that state behind (the score line and pause text set scale 2 and
// restore it; the blink overlay switches to additive blending and back).
// Board cells are moved down by incoming.scroll_offset; bands, glow and grid
// are not.
#pragma once

#include <string>

#include "platform/canvas.h"

namespace cylindrix {

struct Program;

// Palette: the display colour of block colour 1-4.
Rgb PaletteColour(int colour);

// A white 32 x 32 square behind the hovered cell; the block body later covers
// its middle, leaving a 2-pixel frame.
void DrawHoverHighlight(Program& program, int column, int row);
// The dark red band behind row 0, first in every board pass.
void DrawTopBand(Program& program);
// The block in (column, row): its body, faded by its vanish counter, and its
// links to same-coloured neighbours (only while it is not vanishing). With
// settings.marks, a small shape of its colour's own inside the body, faded
// with it: a disc (red), a plus (green), a hollow square (blue), a triangle
// (yellow).
void DrawCell(Program& program, int column, int row);
// The brighter flash of a cell whose column's top cell holds a block, in the
// second half of every 200 ms.
void DrawBlinkOverlay(Program& program, int column, int row);
// A shimmering pale glow over an empty column.
void DrawColumnGlow(Program& program, int column);
// The rising block of the incoming row, only while the board is not sliding;
// with settings.marks it carries its colour's mark too.
void DrawIncomingBlock(Program& program);
// The grid over the board, at the alpha given, and the translucent band over
// the incoming row. The name entry dims the grid under its texts.
inline constexpr double kPlayGridAlpha = 0.5;
inline constexpr double kNameEntryGridAlpha = 0.25;
void DrawGridAndBottomBand(Program& program, double grid_alpha);
// "SCORE:" and the score with zeros in front to make at least 7 digits.
std::string ScoreLineText(int score);
// "SCORE:" and the running score, doubled, centred at the top.
void DrawScoreLine(Program& program);
// "GAME PAUSED", doubled, centred; the pause loop draws nothing else. Leaves
// scale (2, 2): the pause puts (1, 1) back when it ends.
void DrawPauseText(Program& program);

}  // namespace cylindrix
