// sync.h - synchronising the online table with the score server.
#pragma once

namespace cylindrix {

struct Program;

void SynchroniseScores(Program& program);

}  // namespace cylindrix
