#include "game/board.h"

#include "game/program.h"

namespace cylindrix {

void BoardInput(Program&) {}
void BoardPass(Program&) {}
int CurrentScore(const Program&) { return 0; }

}  // namespace cylindrix
