// board_draw.h - how the board and the heads-up display look.
#pragma once

namespace cylindrix {

struct Program;

// The rising block of the incoming row, only while the board is not sliding.
void DrawIncomingBlock(Program& program);
// The grid over the board and the translucent band over the incoming row.
void DrawGridAndBottomBand(Program& program);
// "SCORE:" and the running score, doubled, centred at the top.
void DrawScoreLine(Program& program);

}  // namespace cylindrix
