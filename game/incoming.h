// incoming.h - the incoming row, the push and its slide, the pause, quitting
// and the end of a game.
//
// Row 14 fills one block at a time from column 0 to 19. The 20th block is
// placed and the whole board pushed up one row in the same step; the board is
// then drawn 32 pixels lower and slides up 4 pixels a frame for 8 frames,
// during which the row does not advance and left clicks are thrown away.
//
// progress and speed are 32-bit floats, every sum stored back
// as a float: ten additions of 0.1f reach 1.0000001 (10 frames a block), and
// the frames-per-block table of a long game (9 from 12 pushes, 8 from 25, ...
// 1 from 901) comes out of that rounding.
#pragma once

namespace cylindrix {

struct Program;

struct IncomingState {
  int position = 0;         // column of the next block, 0-19
  float progress = 0.0f;    // the block is placed on reaching 1.0
  float speed = 0.0f;       // added to the progress every frame
  int next_colour = 1;      // colour of the block being filled
  int scroll_offset = 0;    // pixels the board is drawn lower: 32 after a push, then 4 less a frame
  bool game_ended = false;  // Escape or a close request ended the game
};

inline constexpr float kStartSpeed = 0.1f;
inline constexpr float kSpeedPerPush = 0.001f;
inline constexpr int kPushSlide = 32;  // pixels
inline constexpr int kSlideStep = 4;   // pixels per frame

// Four random rows at the bottom of the field, an empty incoming row, the
// starting speed and a fresh score; last, the game's sounds start. The caller
// has re-seeded the generator.
void NewGame(Program& program);
// Right button or space bar held: the progress jumps to 1, so the block is
// placed in this frame's IncomingStep (after a slide, in the first frame
// after it). Runs beside BoardInput, before the incoming block is drawn.
void HurryInput(Program& program);
// Slides the board, or advances, places and pushes the incoming row.
void IncomingStep(Program& program);
// After the flip: the pause (a loop of its own while paused), then the quit test.
void PauseAndQuitTest(Program& program);
// True when the play loop runs another frame: the game was not quit, and no
// block rests in the top row once the board has stopped sliding.
bool EndTest(const Program& program);

}  // namespace cylindrix
