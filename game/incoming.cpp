#include "game/incoming.h"

#include "game/program.h"
#include "platform/input.h"

namespace cylindrix {

void NewGame(Program& program) { program.incoming.game_ended = false; }
void IncomingStep(Program&) {}
void PauseAndQuitTest(Program& program) {
  Input& in = program.platform.input;
  if (in.KeyPresses(Key::Escape) > 0 || in.CloseRequested()) program.incoming.game_ended = true;
}
bool EndTest(const Program& program) { return !program.incoming.game_ended; }

}  // namespace cylindrix
