#include "game/incoming.h"

#include <cfloat>
#include <cstdint>

#include "game/board.h"
#include "game/program.h"
#include "platform/canvas.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "present/board_draw.h"
#include "present/sound.h"

namespace cylindrix {

// The frames-per-block table needs float sums rounded to float at every step,
// not kept in x87 extended precision.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must be evaluated in float");

namespace {

constexpr KeyCode kPauseKey = Key::Letter('P');

// Every column moves up one row, colour and vanish counter together: row 0's
// content is lost, the full incoming row becomes row 13 and row 14 receives
// the always-empty row 15.
void PushBoardUp(BoardState& b) {
  for (int c = 0; c < kColumns; ++c) {
    for (int r = 1; r < kRows; ++r) {
      b.board[c][r - 1] = b.board[c][r];
      b.vanish[c][r - 1] = b.vanish[c][r];
    }
    b.board[c][kRows - 1] = 0;
    b.vanish[c][kRows - 1] = 0;
  }
}

void PlaceBlock(Program& p) {
  IncomingState& in = p.incoming;
  p.board.board[in.position][kIncomingRow] = in.next_colour;
  p.board.vanish[in.position][kIncomingRow] = 0;
  in.next_colour = p.random.Int(1, kColourCount);
  in.progress = 0.0f;
  in.position += 1;
  if (in.position < kColumns) {
    NewBlockSound(p, in.position);
    return;
  }
  NewLineSound(p);
  PushBoardUp(p.board);
  in.position = 0;
  in.scroll_offset = kPushSlide;
  in.speed = in.speed + kSpeedPerPush;
  MusicRate(p, in.speed);
}

}  // namespace

void NewGame(Program& p) {
  BoardState& b = p.board;
  for (int r = 0; r <= kIncomingRow; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      b.board[c][r] = r >= 10 && r <= kLastFieldRow ? p.random.Int(1, kColourCount) : 0;
    }
  }
  for (int c = 0; c < kColumns; ++c) {
    for (int r = 0; r < kRows; ++r) b.vanish[c][r] = 0;
    b.board[c][kRows - 1] = 0;
  }
  IncomingState& in = p.incoming;
  in.position = 0;
  in.progress = 0.0f;
  in.speed = kStartSpeed;
  in.next_colour = p.random.Int(1, kColourCount);
  ResetScore(p);
  in.game_ended = false;
  GameSoundsStart(p);
}

void HurryInput(Program& p) {
  const Input& input = p.platform.input;
  if (input.ButtonHeld(Button::Right) || input.KeyHeld(Key::Space)) p.incoming.progress = 1.0f;
}

void IncomingStep(Program& p) {
  IncomingState& in = p.incoming;
  if (in.scroll_offset > 0) {
    in.scroll_offset -= kSlideStep;
    p.platform.input.DiscardButtonPresses(Button::Left);  // clicks during the slide are thrown away
    return;
  }
  in.progress = in.progress + in.speed;
  if (in.progress >= 1.0f) PlaceBlock(p);
}

void PauseAndQuitTest(Program& p) {
  Input& input = p.platform.input;
  // A window that loses the focus (another window took it, or it was
  // minimised) pauses the game as P does: play does not go on unseen.
  if (input.TakeKeyPresses(kPauseKey) > 0 || input.TakeFocusLoss()) {
    input.FlushKeys();
    // Nothing else runs while paused; mouse presses and other keys pressed
    // meanwhile stay pending for the frames after it.
    do {
      DrawPauseText(p);
      PacedFlip(p);
      p.canvas.Clear();
    } while (input.TakeKeyPresses(kPauseKey) == 0);
    input.DiscardFocusLoss();  // a loss while paused asks for nothing more
    p.canvas.SetScale(1, 1);
  }
  // The close request is only queried when Escape was not pressed.
  if (input.TakeKeyPresses(Key::Escape) > 0 || input.TakeCloseRequest()) {
    p.incoming.scroll_offset = 0;
    p.incoming.game_ended = true;
  }
}

bool EndTest(const Program& p) {
  if (p.incoming.game_ended) return false;
  return !(p.board.top_row_count > 0 && p.incoming.scroll_offset == 0);
}

}  // namespace cylindrix
