// fingerprint.h - one seed and one scripted input played to the game's end,
// and what the game holds every few hundred frames of it: the board and
// vanish grids, the incoming row, the score and the generator's state.
//
// Everything a later draw depends on shows in the generator's state, so a
// step that draws once more or once less (a spark, a glow, a star) changes
// every sample after it. The native test (fingerprint_test.cpp) and the same
// game compiled to WebAssembly and run under node (tests/web/wasm/) are held
// to the one pinned table below, after each of the same histories.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "game/board.h"
#include "game/incoming.h"
#include "game/program.h"
#include "platform/headless/headless.h"
#include "platform/input.h"
#include "present/stars.h"
#include "present/title.h"

namespace cylindrix::testing {

struct Sample {
  int frame = 0;  // play frames run so far
  int score = 0;
  int position = 0, next_colour = 0, scroll_offset = 0;  // the incoming row
  float progress = 0.0f, speed = 0.0f;
  uint64_t board = 0;      // FNV-1a of the board and vanish grids, cell by cell
  uint64_t generator = 0;  // two draws from a copy of the generator
  friend bool operator==(const Sample&, const Sample&) = default;
};

inline constexpr uint32_t kFingerprintSeed = 20261213;
inline constexpr int kSampleEvery = 250;  // frames
inline constexpr int kMaxGameFrames = 20000;

// The table as played on the desktop build when it was pinned.
//
// A change of these values is a change of the game's rules as recorded games
// were played: the same seed and input no longer give the same game, so the
// replay format's rules version must change with it.
inline const std::vector<Sample> kPinnedGame = {
  {250, 175, 4, 2, 0, 0.202000007f, 0.101000004f, 0xf4a29250d802d71eull, 0x1aae77a2878f5d47ull},
  {500, 16, 8, 1, 0, 0.408000022f, 0.102000006f, 0x1b52686714577564ull, 0x0a1c6fd7b0d0a06bull},
  {750, 320, 6, 3, 0, 0.00000000f, 0.111000024f, 0x198eb40f4bdf5c2eull, 0x0623ff727785f469ull},
  {1000, 527, 11, 4, 0, 0.336000085f, 0.112000026f, 0xaeae44ce46397ccdull, 0x10d2ae6adf0808ecull},
  {1250, 127, 18, 1, 0, 0.226000056f, 0.113000028f, 0xa23c2861c9dc7491ull, 0x3fa577a3d5fce23cull},
  {1500, 0, 16, 1, 0, 0.00000000f, 0.122000046f, 0x4e69dc3c8bfc319bull, 0x127de3967e89ad1aull},
  {1750, 294, 2, 1, 0, 0.00000000f, 0.124000050f, 0x609f93e5a907b969ull, 0x3596ed0e35fedffdull},
  {2000, 295, 10, 4, 0, 0.00000000f, 0.125000045f, 0x5b9d9ee34ba2160eull, 0x2086b815f4f07aabull},
  {2242, 230, 0, 4, 0, 1.00000000f, 0.134000063f, 0x7d1703c78a9fb39dull, 0x0b1a6d431618ba12ull},
};

// The player, as a function of the play frame alone (never of the board):
// every 3rd frame the pointer jumps to a cell of rows 7-13 picked by a hash
// of the frame number and clicks there; the hurry key is held through every
// third stretch of 250 frames, so the game ends in a few thousand frames.
inline void ScriptedInput(int frame, Input& input) {
  if (frame % 3 == 0) {
    const uint32_t h = static_cast<uint32_t>(frame) * 2654435761u;
    const int column = static_cast<int>((h >> 8) % kColumns);
    const int row = 7 + static_cast<int>((h >> 16) % 7);
    input.OnPointer(kCellSize * column + 16, kCellSize * row + 16);
    input.OnButton(Button::Left, true);
    input.OnButton(Button::Left, false);
  }
  const bool hurry = frame / 250 % 3 == 2;
  if (input.KeyHeld(Key::Space) != hurry) input.OnKey(Key::Space, hurry);
}

inline Sample TakeSample(const Program& p, int frame) {
  Sample s;
  s.frame = frame;
  s.score = CurrentScore(p);
  s.position = p.incoming.position;
  s.next_colour = p.incoming.next_colour;
  s.scroll_offset = p.incoming.scroll_offset;
  s.progress = p.incoming.progress;
  s.speed = p.incoming.speed;
  uint64_t h = 14695981039346656037ull;
  for (int c = 0; c < kColumns; ++c) {
    for (int r = 0; r < kRows; ++r) {
      for (int v : {p.board.board[c][r], p.board.vanish[c][r]}) {
        h ^= static_cast<uint32_t>(v);
        h *= 1099511628211ull;
      }
    }
  }
  s.board = h;
  Random copy = p.random;  // the game's own generator is left as it is
  const auto high = static_cast<uint64_t>(copy.Int(0, 0x7FFFFFFF));
  s.generator = high << 31 | static_cast<uint64_t>(copy.Int(0, 0x7FFFFFFF));
  return s;
}

struct Fingerprint {
  std::vector<Sample> samples;  // every kSampleEvery frames, and the last one
  int frames_with_empty_columns = 0;
  bool topped_out = false;  // ended by a block resting in the top row
};

// The input starts from nothing held or pending, the game from the fixed
// seed; then the play loop's frames, as PlayLoop runs them, to the end.
inline Fingerprint PlayFingerprint(Program& p) {
  Input& input = p.platform.input;
  input.FlushKeys();
  input.FlushMouse();
  input.OnPointer(320, 240);
  GameStart(p, kFingerprintSeed);
  Fingerprint fp;
  for (int frame = 0; frame < kMaxGameFrames;) {
    ScriptedInput(frame, input);
    PlayFrame(p);
    ++frame;
    if (p.board.empty_column_count > 0) ++fp.frames_with_empty_columns;
    const bool more = EndTest(p);
    if (frame % kSampleEvery == 0 || !more) fp.samples.push_back(TakeSample(p, frame));
    if (!more) {
      fp.topped_out = !p.incoming.game_ended;
      break;
    }
  }
  return fp;
}

// A fresh program on the headless platform in the drawing state that
// start-up leaves.
struct Rig {
  HeadlessPlatform hp;
  std::unique_ptr<Program> owned = std::make_unique<Program>(hp.Lend());
  Program& p = *owned;
  Rig() {
    p.canvas.SetBlend(Blend::Alpha);
    StartFlipSchedule(p);
  }
};

// Title frames as the title loop runs them, from its entry on.
inline void RunTitle(Program& p, int frames) {
  TitleStarSetUp(p);
  ResetTitleCounters(p);
  for (int i = 0; i < frames; ++i) {
    DrawTitleFrame(p);
    PacedFlip(p);
    p.canvas.Clear();
  }
}

// What a program went through before the fingerprint's game, beside a fresh
// start. Each returns what did not come about as described, or nothing.
struct History {
  const char* name;
  std::string (*run)(Program&);
};

inline const History kHistories[] = {
    {"a game quit mid-block with effects alive, then the title",
     [](Program& p) {
       Input& input = p.platform.input;
       GameStart(p, 777);
       for (int frame = 0; frame < 3000; ++frame) {
         ScriptedInput(frame, input);
         PlayFrame(p);
         if (frame >= 300 && p.incoming.scroll_offset == 0 && p.incoming.progress > 0.3f &&
             p.incoming.progress < 0.7f && p.effects.Size() > 0)
           break;
         if (!EndTest(p)) return std::string("the first game ended by itself");
       }
       input.FlushKeys();
       input.OnKey(Key::Escape, true);
       input.OnKey(Key::Escape, false);
       PlayFrame(p);
       if (!p.incoming.game_ended) return std::string("Escape did not end the game");
       if (!(p.incoming.progress > 0.0f)) return std::string("the game ended between two blocks");
       if (p.effects.Size() == 0) return std::string("no effect was alive at the end");
       RunTitle(p, 30);
       return std::string();
     }},
    {"the title's stars for 600 frames",
     [](Program& p) {
       p.random.Seed(p.platform.clock.Millis());  // as start-up seeds it
       RunTitle(p, 600);
       return std::string();
     }},
};

// A sample as a row of kPinnedGame.
inline std::string Row(const Sample& s) {
  char line[200];
  std::snprintf(line, sizeof line, "  {%d, %d, %d, %d, %d, %#.9gf, %#.9gf, 0x%016llxull, 0x%016llxull},",
                s.frame, s.score, s.position, s.next_colour, s.scroll_offset, static_cast<double>(s.progress),
                static_cast<double>(s.speed), static_cast<unsigned long long>(s.board),
                static_cast<unsigned long long>(s.generator));
  return line;
}

inline std::string Rows(const std::vector<Sample>& samples) {
  std::string out;
  for (const Sample& s : samples) out += Row(s) + "\n";
  return out;
}

// Empty when the game played is the pinned one; otherwise the first sample
// that differs, then the whole game played, as rows of the table.
inline std::string DifferenceFromPinned(const std::vector<Sample>& played) {
  if (played == kPinnedGame) return "";
  size_t i = 0;
  while (i < played.size() && i < kPinnedGame.size() && played[i] == kPinnedGame[i]) ++i;
  std::string out = "first difference at sample " + std::to_string(i) + ":\n";
  out += " played" + (i < played.size() ? Row(played[i]) : std::string(" nothing (the game had ended)")) + "\n";
  out += " pinned" + (i < kPinnedGame.size() ? Row(kPinnedGame[i]) : std::string(" nothing (the game had ended)")) + "\n";
  return out + "the whole game played:\n" + Rows(played);
}

}  // namespace cylindrix::testing
