// stars.h - the star field behind every screen and the cursor trail.
#pragma once

namespace cylindrix {

struct Program;

struct StarField {};
struct CursorTrail {};

void TitleStarSetUp(Program& program);
void TitleStarStep(Program& program);
void PlayStarSetUp(Program& program);
void DrawStarField(Program& program);
void TrailSetUp(Program& program);
void TrailStep(Program& program, float fade);

}  // namespace cylindrix
