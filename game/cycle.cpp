// cycle.cpp - start-up, the cycle of screens and their frame loops.
//
// One thread does everything: every pass of a loop draws one whole frame on a
// cleared back buffer and ends with PacedFlip. Each loop below reads as the
// list of its steps; the steps themselves live with the subsystem they belong to.
#include <cstdint>
#include <string>
#include <string_view>

#include "game/board.h"
#include "game/incoming.h"
#include "game/program.h"
#include "online/replay_keep.h"
#include "online/sync.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/files.h"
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
constexpr uint32_t kNoticeMillis = 3000;  // each start-up notice stays this long
constexpr int kGameOverMinFrames = 50;  // the left button is not even queried before this

void FlushAll(Input& input) {
  input.FlushKeys();
  input.FlushMouse();
}

void FlipAndClear(Program& p) {
  PacedFlip(p);
  p.canvas.Clear();
}

// Two lines in the splash's white on a cleared screen, for 3 s.
void StartUpNotice(Program& p, std::string_view first, std::string_view second) {
  Canvas& c = p.canvas;
  c.Clear();
  c.SetColour(255, 255, 255);
  c.TextCentred(first, 250);
  c.TextCentred(second, 300);
  FlipAndClear(p);
  p.platform.clock.Sleep(kNoticeMillis);  // input is not read meanwhile
}

// Shown when the score file failed its checksum.
void TamperNotice(Program& p) {
  StartUpNotice(p, "high scores file tampering detected!", "resetting tables to default values...");
}

// Shown once, at start-up, when the score file cannot be written where it
// is kept (or another copy of the game keeps it); the game goes on with the
// tables in memory, as after any failed save.
void UnsavedNotice(Program& p) {
  const char* why = p.platform.files.UsedByAnotherCopy() ? "another copy is using " : "cannot write ";
  StartUpNotice(p, std::string("scores will not be saved: ") + why + kScoreFileName,
                "playing on with the tables in memory...");
}

// Whether the score file could be written now, without writing it: a writer
// dropped before its commit leaves the file as it was.
bool ScoreFileWritable(Files& files) { return files.OpenWrite(kScoreFileName) != nullptr; }

// False when no display could be opened. A replay's start-up leaves the
// score file alone.
bool StartUp(Program& p, bool scores = true) {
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
  p.canvas.TextCentred(kBannerLine, 232);
  FlipAndClear(p);
  // The clips are decoded while the splash waits its 3 s: nothing shows or
  // sounds either way, and the title then follows the wait at once.
  const uint32_t splash_shown = p.platform.clock.Millis();
  LoadSounds(p);
  p.platform.clock.SleepUntil(splash_shown + kSplashMillis);

  if (scores) LoadScoreFile(p);  // may show its tamper notice in the splash's white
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
    if (in.TakeKeyPresses(Key::Escape) > 0 || in.TakeCloseRequest()) return false;
    DrawTitleFrame(p);
    FlipAndClear(p);
    if (in.TakeKeyPresses(Key::Letter('S')) > 0) {
      SynchroniseScores(p);
      in.FlushKeys();  // the mouse is not flushed: a click made meanwhile starts a game
    }
    if (in.TakeButtonPresses(Button::Left) > 0) return true;
  }
}

void PlayLoop(Program& p) {
  do {
    PlayFrame(p);
  } while (EndTest(p));
}

// A click ends the pause, but not before frame 51.
void GameOverPause(Program& p) {
  for (int frame = 1;; ++frame) {
    IdleBoardFrame(p, kPlayGridAlpha);
    FlipAndClear(p);
    if (frame > kGameOverMinFrames && p.platform.input.TakeButtonPresses(Button::Left) > 0) return;
  }
}

}  // namespace

bool PlayGame(Program& p, uint32_t seed) {
  GameStart(p, seed);
  PlayLoop(p);
  if (p.incoming.game_ended) return false;  // quit: no game-over pause, no ranking
  GameOverPause(p);
  FlushAll(p.platform.input);
  return true;
}

void PrepareForPlayback(Program& p) {
  RegisterSounds(p);
  LoadSounds(p);
  p.canvas.SetBlend(Blend::Alpha);
}

int RunReplay(Program& p, const Replay& replay) {
  if (!StartUp(p, false)) return 1;
  PlayReplay(p, replay);
  Input& in = p.platform.input;
  FlushAll(in);
  // The last frame stays up: the back buffer was cleared after it.
  while (in.TakeButtonPresses(Button::Left) == 0 && in.TakeKeyPresses(Key::Escape) == 0 &&
         in.TakeKeyPresses(Key::Return) == 0 && !in.TakeCloseRequest()) {
    p.platform.clock.Sleep(33);
  }
  return 0;
}

void GameStart(Program& p, uint32_t seed) {
  p.canvas.Clear();
  TitleEndSound(p);
  p.canvas.SetAlpha(1.0);
  p.random.Seed(seed);
  TrailSetUp(p);
  PlayStarSetUp(p);
  NewGame(p);  // effects of an earlier game stay alive and go on in this one
  p.platform.input.DiscardFocusLoss();  // only a loss during play pauses it
}

void LoadScoreFile(Program& p) {
  Console& console = p.platform.console;
  ScoreFileRead read = ReadScoreFile(p.platform.files);
  switch (read.found) {
    case ScoreFileRead::Found::Valid:
      p.tables = read.tables;
      if (!ScoreFileWritable(p.platform.files)) UnsavedNotice(p);
      return;
    case ScoreFileRead::Found::Missing:
      console.Print("no score file - let's make one!");
      p.tables = CreationDefaults();
      break;
    case ScoreFileRead::Found::Tampered:
      console.Print(std::to_string(read.sum) + " <> " + std::to_string(read.stored));
      TamperNotice(p);
      // Nothing of the rejected file survives. The reset file is written with
      // a commit that replaces the old one; the tables get the same defaults
      // the new file holds, also when it could not be written.
      p.tables = ResetDefaults();
      // A rejected file that may not be rewritten (read-only, in a folder the
      // player may write) is deleted, so that the reset file is made anew.
      if (!ScoreFileWritable(p.platform.files)) p.platform.files.Delete(kScoreFileName);
      break;
  }
  if (!SaveScoreFile(p)) UnsavedNotice(p);
}

void PlayFrame(Program& p) {
  DrawStarField(p);
  HumControlPlay(p);
  p.canvas.SetScale(1, 1);
  BoardInput(p);
  HurryInput(p);
  BoardPass(p);
  ColumnSoundStep(p);
  if (p.incoming.scroll_offset == 0) DrawIncomingBlock(p);
  DrawGridAndBottomBand(p, kPlayGridAlpha);
  RunEffects(p);
  TrailStep(p, 0.05f);
  IncomingStep(p);
  DrawScoreLine(p);
  FlipAndClear(p);
  PauseAndQuitTest(p);
}

void IdleBoardFrame(Program& p, double grid_alpha) {
  DrawStarField(p);
  HumControlGameOver(p);
  p.canvas.SetScale(1, 1);
  BoardPass(p);
  DrawGridAndBottomBand(p, grid_alpha);
  RunEffects(p);
  TrailStep(p, 0.1f);
  DrawScoreLine(p);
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
  ++s.presented;
  p.platform.display.Present(p.canvas);
}

int RunProgram(Program& p) {
  if (!StartUp(p)) return 1;
  for (;;) {
    TitleEntry(p);
    if (!TitleLoop(p)) return 0;
    const uint32_t seed = p.platform.clock.Millis();
    StartRecording(p, seed);
    if (!PlayGame(p, seed)) {
      DropRecording(p);
      continue;
    }
    const bool ranked = FindRanks(p);
    if (ranked) EnterName(p);
    FinishRecording(p);
    if (!ranked) continue;
    RecordResult(p);
    KeepReplay(p);
  }
}

}  // namespace cylindrix
