#include "present/title.h"

#include "game/program.h"

namespace cylindrix {

void ResetTitleCounters(Program& program) { program.title = TitleCounters{}; }
void DrawTitleFrame(Program& program) {
  TitleStarStep(program);
  program.canvas.SetColour(255, 255, 255);
  program.canvas.Text("CYLINDRIX", 320 - 36, 15);
}

}  // namespace cylindrix
