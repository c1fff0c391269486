// play_fixture.h - a fresh program on the headless platform, a game started
// as the program starts one, and one play frame run through the same steps,
// in the same order, as the play loop.
#pragma once

#include <memory>

#include "game/board.h"
#include "game/incoming.h"
#include "game/program.h"
#include "platform/headless/headless.h"
#include "present/board_draw.h"
#include "present/effects.h"
#include "present/sound.h"
#include "present/stars.h"

namespace cylindrix::testing {

struct Play {
  HeadlessPlatform hp;
  std::unique_ptr<Program> owned = std::make_unique<Program>(hp.Lend());
  Program& p = *owned;
  BoardState& b = p.board;

  // The drawing state and flip schedule that start-up leaves, then the game.
  Play() {
    p.canvas.SetBlend(Blend::Alpha);
    StartFlipSchedule(p);
    GameStart(p, 12345);
  }

  // Rows first..last filled in two alternating colours (1 and 2) so that no
  // two neighbours match, across the seam too; every other cell empty.
  void Checkerboard(int first, int last) {
    for (int c = 0; c < kColumns; ++c) {
      for (int r = 0; r < kRows; ++r) {
        b.board[c][r] = r >= first && r <= last ? 1 + (c + r) % 2 : 0;
        b.vanish[c][r] = 0;
      }
    }
  }

  void Point(int column, int row) { hp.input.OnPointer(32 * column + 16, 32 * row + 16); }
  void Press() {
    hp.input.OnButton(Button::Left, true);
    hp.input.OnButton(Button::Left, false);
  }
  void Click(int column, int row) {
    Point(column, row);
    Press();
  }
  void Tap(KeyCode key) {
    hp.input.OnKey(key, true);
    hp.input.OnKey(key, false);
  }

  // One pass of the play loop; returns whether it would run another.
  bool Frame() {
    PlayFrame(p);
    return EndTest(p);
  }

  int Score() const { return CurrentScore(p); }
};

}  // namespace cylindrix::testing
