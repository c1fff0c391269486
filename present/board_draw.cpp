#include "present/board_draw.h"

#include "game/program.h"

namespace cylindrix {

void DrawIncomingBlock(Program&) {}
void DrawGridAndBottomBand(Program&) {}
void DrawScoreLine(Program&) {}

}  // namespace cylindrix
