#include "present/effects.h"

#include "game/program.h"

namespace cylindrix {

void RunEffects(Program&) {}

}  // namespace cylindrix
