#include "online/sync.h"

#include "game/program.h"

namespace cylindrix {

void SynchroniseScores(Program&) {}

}  // namespace cylindrix
