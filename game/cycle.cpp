// cycle.cpp - start-up, the cycle of screens and their frame loops.
//
// One thread does everything: every pass of a loop draws one whole frame on a
// cleared back buffer and ends with PacedFlip. Each loop below reads as the
// list of its steps; the steps themselves live with the subsystem they belong to.
#include <cstdint>
#include <string>

#include "game/board.h"
#include "game/incoming.h"
#include "game/program.h"
#include "online/sync.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/input.h"
#include "present/board_draw.h"
#include "present/effects.h"
#include "present/sound.h"
#include "present/stars.h"
#include "present/title.h"
#include "scores/ranking.h"
#include "scores/score_file.h"

namespace cylindrix {

namespace {

constexpr uint32_t kSplashMillis = 3000;
constexpr int kGameOverMinFrames = 50;  // the left button is not even queried before this

void FlushAll(Input& input) {
  input.FlushKeys();
  input.FlushMouse();
}

void FlipAndClear(Program& p) {
  PacedFlip(p);
  p.canvas.Clear();
}

// False when no display could be opened.
bool StartUp(Program& p) {
  RegisterSounds(p);
  p.platform.display.SetTitle(kBannerLine);
  if (!p.platform.display.Open()) {
    std::string line = "cylindrix: cannot open a display (a 640 x 480 full-screen window is needed)";
    const std::string reason = p.platform.display.OpenError();
    if (!reason.empty()) line += ": " + reason;
    p.platform.console.Error(line);
    return false;
  }
  StartFlipSchedule(p);
  p.platform.display.HidePointer();

  // The splash: the banner line in the drawing layer's initial state (no
  // blending), on screen through the loading below.
  p.canvas.SetColour(255, 255, 255);
  p.canvas.Text(kBannerLine, 320 - Canvas::TextWidth(kBannerLine) / 2, 232);
  FlipAndClear(p);
  // The clips are decoded while the splash waits its 3 s: nothing shows or
  // sounds either way, and the title then follows the wait at once.
  const uint32_t splash_shown = p.platform.clock.Millis();
  LoadSounds(p);
  p.platform.clock.SleepUntil(splash_shown + kSplashMillis);

  LoadScoreFile(p);  // may show its tamper notice in the splash's white
  p.canvas.SetBlend(Blend::Alpha);
  p.random.Seed(p.platform.clock.Millis());
  StartUpMusic(p);
  return true;
}

void TitleEntry(Program& p) {
  FlushAll(p.platform.input);
  TitleStarSetUp(p);
  FlushAll(p.platform.input);
  ResetTitleCounters(p);
}

// False when the player quits the program.
bool TitleLoop(Program& p) {
  Input& in = p.platform.input;
  for (;;) {
    // The close request is only queried when Escape was not pressed.
    if (in.KeyPresses(Key::Escape) > 0 || in.CloseRequested()) return false;
    DrawTitleFrame(p);
    FlipAndClear(p);
    if (in.KeyPresses(Key::Letter('S')) > 0) {
      SynchroniseScores(p);
      in.FlushKeys();  // the mouse is not flushed: a click made meanwhile starts a game
    }
    if (in.ButtonPresses(Button::Left) > 0) return true;
  }
}

void GameStart(Program& p) {
  p.canvas.Clear();
  TitleEndSound(p);
  p.canvas.SetAlpha(1.0);
  p.random.Seed(p.platform.clock.Millis());
  TrailSetUp(p);
  PlayStarSetUp(p);
  NewGame(p);  // effects of an earlier game stay alive and go on in this one
}

void PlayLoop(Program& p) {
  do {
    PlayFrame(p);
  } while (EndTest(p));
}

// The board keeps running without input: vanishing blocks finish, empty
// columns keep earning. A click ends the pause, but not before frame 51.
void GameOverPause(Program& p) {
  for (int frame = 1;; ++frame) {
    DrawStarField(p);
    HumControlGameOver(p);
    p.canvas.SetScale(1, 1);
    BoardPass(p);
    DrawGridAndBottomBand(p);
    RunEffects(p);
    TrailStep(p, 0.1f);
    DrawScoreLine(p);
    FlipAndClear(p);
    if (frame > kGameOverMinFrames && p.platform.input.ButtonPresses(Button::Left) > 0) return;
  }
}

}  // namespace

void PlayFrame(Program& p) {
  DrawStarField(p);
  HumControlPlay(p);
  p.canvas.SetScale(1, 1);
  BoardInput(p);
  BoardPass(p);
  ColumnSoundStep(p);
  if (p.incoming.scroll_offset == 0) DrawIncomingBlock(p);
  DrawGridAndBottomBand(p);
  RunEffects(p);
  TrailStep(p, 0.05f);
  IncomingStep(p);
  DrawScoreLine(p);
  FlipAndClear(p);
  PauseAndQuitTest(p);
}

void StartFlipSchedule(Program& p) {
  p.flip.due = p.platform.clock.Millis();
  p.flip.remainder = 0;
}

void PacedFlip(Program& p) {
  constexpr uint32_t kRate = 30;
  FlipSchedule& s = p.flip;
  s.due += 1000 / kRate;
  s.remainder += 1000 % kRate;
  if (s.remainder >= static_cast<int>(kRate)) {
    s.remainder -= kRate;
    s.due += 1;
  }
  uint32_t now = p.platform.clock.Millis();
  int32_t wait = static_cast<int32_t>(s.due - now);  // the clock wraps
  if (wait > 0) {
    p.platform.clock.SleepUntil(s.due);  // to the due moment itself, not now + wait
  } else {
    s.due = now;  // a late frame is not made up for
  }
  p.platform.display.Present(p.canvas);
}

int RunProgram(Program& p) {
  if (!StartUp(p)) return 1;
  for (;;) {
    TitleEntry(p);
    if (!TitleLoop(p)) return 0;
    GameStart(p);
    PlayLoop(p);
    if (p.incoming.game_ended) continue;  // quit: no game-over pause, no ranking
    GameOverPause(p);
    FlushAll(p.platform.input);
    RankFinishedGame(p);
  }
}

}  // namespace cylindrix
