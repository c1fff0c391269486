// program.h - all program-wide state, in one place, and the screen cycle.
//
// A Program is built fresh for every run (and every test) over a Platform; it
// owns every piece of game state, grouped by subsystem. Nothing is freed
// before exit, and nothing lives in hidden statics.
//
// Program is large (the canvas alone is 600 KiB): allocate it on the heap.
#pragma once

#include <cstdint>

#include "game/board.h"
#include "game/incoming.h"
#include "game/random.h"
#include "game/replay.h"
#include "online/exchange.h"
#include "platform/canvas.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "present/effects.h"
#include "present/sound.h"
#include "present/stars.h"
#include "present/title.h"
#include "scores/ranking.h"
#include "scores/score_file.h"

namespace cylindrix {

// The schedule of PacedFlip: the next due time and the remainder of 1000/30.
struct FlipSchedule {
  uint32_t due = 0;    // milliseconds, on the platform clock
  int remainder = 0;   // 0..29, thirtieths of a millisecond owed
  uint32_t presented = 0;  // frames presented since start-up
};

// The game being recorded and the replay of the last result.
struct Recording {
  ReplayTape tape;          // the input and the clock answer through it
  Replay replay;            // the recording's state taken over and, at its end, the result
  std::vector<uint8_t> last;  // the last finished recording, encoded
};

// Choices that change how the game looks, never its rules or its timing. A
// backend sets them before RunProgram (the desktop from its command line); the
// game reads them every frame, so a backend may also change them mid-run.
struct Settings {
  bool marks = false;  // a small light shape in each block, one per colour
};

struct Program {
  // The game reads the platform's clock through the recording's tape; the
  // input gets the tape only while a game is recorded or played back.
  explicit Program(Platform p)
      : clock(p.clock, recording.tape),
        platform{p.display, p.input, clock, p.mixer, p.files, p.net, p.console} {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { platform.input.SetTap(nullptr); }

  Recording recording;
  TapClock clock;
  Platform platform;
  Settings settings;
  Canvas canvas;        // the back buffer
  Random random;
  FlipSchedule flip;

  Sounds sounds;         // clips, channels and the drone volume
  StarField stars;
  CursorTrail trail;
  BoardState board;      // the board and vanish grids, the running score
  IncomingState incoming;
  EffectList effects;
  ScoreTables tables;    // the online and local high-score tables
  RankState rank;        // where the last result ranked, the player's name
  TitleCounters title;
  FetchedTable fetched;
};

// The banner line: the window title and the splash.
inline constexpr char kBannerLine[] = "Cylindrix 1.0 - a cylinder puzzle by the Cylindrix team";

// Runs the whole program: start-up, then the screen cycle until the player
// quits from the title screen. Returns the exit status: 0 when the player
// quit, 1 when no display could be opened.
int RunProgram(Program& program);

// Everything between the title screen and the first play frame: the title's
// sounds end, the generator is seeded, the trail and the stars are set up and
// NewGame fills the board. The program seeds from the clock; tests and
// benchmarks pass a fixed seed.
void GameStart(Program& program, uint32_t seed);

// The game from its start to the moment its result is known: GameStart, the
// play loop and, unless the player quit (false), the game-over pause. The
// ranking follows it.
bool PlayGame(Program& program, uint32_t seed);

// The state start-up leaves that a game's playback needs, for a program
// that did not start up (the check, a test): the sounds registered and
// loaded, the drawing state.
void PrepareForPlayback(Program& program);

// Start-up, then the replay played back at its own pace; the window stays
// on its last frame until a key or a click. Returns the exit status: 0, or
// 1 when no display could be opened.
int RunReplay(Program& program, const Replay& replay);

// Fills both score tables from the file at start-up (ReadScoreFile). A
// missing file is created with the creation defaults; a file that fails its
// checksum is reported on standard output and on screen (a three-second
// notice) and replaced by the reset defaults. When the file cannot be
// written (the save above fails, or a valid file could not be opened for
// writing) a second three-second notice says the scores will not be saved.
void LoadScoreFile(Program& program);

// One pass of the play loop, up to and including the pause and quit tests;
// EndTest (game/incoming.h) decides whether another pass runs.
void PlayFrame(Program& program);

// One frame of the board running on without input, in the game-over pause
// and under the name entry: vanishing blocks finish, empty columns keep
// earning, effects and the trail go on, and the score line is drawn last.
// Neither the board input nor the incoming row runs. The grid is drawn at
// grid_alpha; the caller draws whatever goes over it and flips.
void IdleBoardFrame(Program& program, double grid_alpha);

// Presents the back buffer and holds the program to 30 frames per second.
// Frame n after the display was opened is due 33n + n/3 ms after it; a late
// frame is presented at once and the schedule restarts from that moment.
void PacedFlip(Program& program);

// Starts the PacedFlip schedule at the present moment.
void StartFlipSchedule(Program& program);

}  // namespace cylindrix
