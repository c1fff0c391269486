#include "scores/score_file.h"

#include "game/program.h"

namespace cylindrix {

void LoadScoreFile(Program&) {}
void SaveScoreFile(Program&) {}

}  // namespace cylindrix
