// recorded_games.h - whole games played through the program's own loops on
// the headless platform by a scripted player, recorded as the program
// records them, with a digest of every frame presented while recording.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "game/board.h"
#include "game/incoming.h"
#include "game/program.h"
#include "game/replay.h"
#include "platform/headless/headless.h"

namespace cylindrix::testing {

// The board, the score and every pixel of one presented frame.
inline uint64_t FrameDigest(const Program& p, const Canvas& canvas) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  const uint16_t* px = canvas.Pixels();
  for (int i = 0; i < Canvas::kWidth * Canvas::kHeight; ++i) mix(px[i]);
  for (int c = 0; c < kColumns; ++c) {
    for (int r = 0; r < kRows; ++r) mix(static_cast<uint64_t>(p.board.board[c][r] * 8 + p.board.vanish[c][r]));
  }
  mix(static_cast<uint64_t>(CurrentScore(p)));
  return h;
}

struct RecordedGame {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> digests;  // one per frame presented while recording
  int score = 0;                  // the score at the end of the recording
  bool named = false;             // the game reached a table and a name was entered
};

// What the player does, frame by frame.
enum class Player {
  Random,  // moves, clicks, hurries, pauses, loses the focus and types at random
  Greedy,  // glides to the largest group on the board and clicks it, then
           // after `greedy_frames` of a game holds the hurry key to end it
};

// Plays `games` games from the title screen and quits. Quit games leave no
// recording; every other game leaves one, ranked or not.
inline std::vector<RecordedGame> RecordGames(uint32_t script_seed, int games, Player player,
                                             int greedy_frames = 0, bool digests = true,
                                             MemoryFiles* files = nullptr) {
  HeadlessPlatform hp;
  hp.display.max_frames = 1000000;
  auto owned = std::make_unique<Program>(hp.Lend());
  Program& p = *owned;
  std::mt19937 rng(script_seed);
  auto chance = [&rng](double probability) { return std::uniform_real_distribution<double>(0, 1)(rng) < probability; };
  auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
  std::vector<RecordedGame> out;
  RecordedGame current;
  bool recording = false;
  int started = 0;
  int title_frames = 0;
  int x = 320, y = 240;
  bool hurry = false, paused = false;
  auto press = [&hp](Button b) {
    hp.input.OnButton(b, true);
    hp.input.OnButton(b, false);
  };
  auto tap = [&hp](KeyCode k) {
    hp.input.OnKey(k, true);
    hp.input.OnKey(k, false);
  };

  auto random_frame = [&]() {
    if (chance(0.5)) {
      x = std::clamp(x + pick(-40, 40), 0, 639);
      y = std::clamp(y + pick(-40, 40), 0, 479);
      if (chance(0.05)) x = pick(0, 639), y = pick(0, 479);
      hp.input.OnPointer(x, y);
    }
    if (chance(0.25)) press(Button::Left);
    if (chance(0.03)) {
      hurry = !hurry;
      hp.input.OnKey(Key::Space, hurry);
    }
    if (chance(0.01)) hp.input.OnButton(Button::Right, chance(0.5));
    if (paused ? chance(0.2) : chance(0.004)) {
      tap(Key::Letter('P'));
      paused = !paused;
    }
    if (chance(0.002)) hp.input.OnFocusLoss(), paused = true;
    if (chance(0.1)) hp.input.OnChar(static_cast<uint16_t>(pick('a', 'z')));
    if (chance(0.02)) hp.input.OnChar(8);
    if (chance(0.02)) hp.input.OnChar(13);
    if (chance(0.001)) tap(Key::Escape);  // now and then a game is quit
  };

  auto greedy_frame = [&]() {
    if (static_cast<int>(current.digests.size()) > greedy_frames) {
      hp.input.OnKey(Key::Space, true);
      if (chance(0.05)) press(Button::Left);
      if (chance(0.05)) hp.input.OnChar(13);
      return;
    }
    // The largest same-coloured group in the field, the pointer gliding
    // there 24 pixels a frame, a click on arrival.
    int best = 0, bc = 0, br = 0;
    BoardState b = p.board;
    for (int c = 0; c < kColumns; ++c) {
      for (int r = kFirstFieldRow; r <= kLastFieldRow; ++r) {
        if (b.board[c][r] == 0 || b.vanish[c][r] != 0) continue;
        BoardState scratch = b;
        scratch.group_count = 0;
        scratch.group_total = 1;
        FillGroup(scratch, c, r);
        if (scratch.group_count > best) best = scratch.group_count, bc = c, br = r;
      }
    }
    const int tx = bc * kCellSize + 16, ty = br * kCellSize + 16;
    if (best >= 2) {
      x += std::clamp(tx - x, -24, 24);
      y += std::clamp(ty - y, -24, 24);
      hp.input.OnPointer(x, y);
      if (x == tx && y == ty) press(Button::Left);
    }
    hp.input.OnChar(static_cast<uint16_t>(pick('a', 'z')));
    if (chance(0.05)) hp.input.OnChar(13);
    if (chance(0.05)) press(Button::Left);
  };

  hp.display.on_present = [&](int, const Canvas& canvas) {
    const bool now = p.recording.tape.CurrentMode() == ReplayTape::Mode::Record;
    if (now && !recording) {
      current = RecordedGame{};
      p.recording.last.clear();
      started++;
    }
    if (!now && recording && !p.recording.last.empty()) {
      current.bytes = p.recording.last;
      current.score = CurrentScore(p);
      Replay r;
      std::string reason;
      current.named = DecodeReplay(current.bytes, r, reason) && !r.name.empty();
      out.push_back(current);
    }
    recording = now;
    if (now) {
      current.digests.push_back(digests ? FrameDigest(p, canvas) : 0);
      if (player == Player::Random) random_frame();
      else greedy_frame();
      return;
    }
    // The title screen: a click starts the next game, Escape quits.
    if (++title_frames % 7 != 0) return;
    if (started >= games) {
      tap(Key::Escape);
    } else {
      hurry = paused = false;
      hp.input.OnKey(Key::Space, false);
      press(Button::Left);
    }
  };
  RunProgram(p);
  if (files) files->files = static_cast<MemoryFiles&>(*hp.files).files;
  return out;
}

}  // namespace cylindrix::testing
