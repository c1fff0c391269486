// incoming.h - the incoming row, the push and its slide, the pause, quitting
// and the end of a game.
#pragma once

namespace cylindrix {

struct Program;

struct IncomingState {
  int scroll_offset = 0;   // ScrollOffset, pixels
  bool game_ended = false; // GameEnded
};

void NewGame(Program& program);
void IncomingStep(Program& program);
// After the flip: the pause (a loop of its own while paused), then the quit test.
void PauseAndQuitTest(Program& program);
// True when the play loop runs another frame.
bool EndTest(const Program& program);

}  // namespace cylindrix
