#include "present/stars.h"

#include "game/program.h"

namespace cylindrix {

void TitleStarSetUp(Program&) {}
void TitleStarStep(Program&) {}
void PlayStarSetUp(Program&) {}
void DrawStarField(Program&) {}
void TrailSetUp(Program&) {}
void TrailStep(Program&, float) {}

}  // namespace cylindrix
