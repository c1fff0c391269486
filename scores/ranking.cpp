#include "scores/ranking.h"

#include "game/program.h"

namespace cylindrix {

void RankFinishedGame(Program&) {}

}  // namespace cylindrix
