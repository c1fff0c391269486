// A whole game through the program's own loops: a click on the title screen
// starts it, the hurry key fills row after row, and the game ends 8 frames
// after the push that lifts a block into the top row.
#include <gtest/gtest.h>

#include <vector>

#include "game/program.h"
#include "platform/headless/headless.h"

namespace cylindrix {
namespace {

TEST(PlayThrough, HurriedGameEndsEightFramesAfterTheTopRowIsReached) {
  HeadlessPlatform hp;
  auto program = std::make_unique<Program>(hp.Lend());
  Program& p = *program;
  hp.display.max_frames = 5000;
  std::vector<int> pushes;  // frames presented right after a push
  int started = 0, ended = 0;
  hp.display.on_present = [&](int frame, const Canvas&) {
    if (started == 0) {
      if (p.incoming.speed > 0) {
        started = frame;  // the first play frame
        hp.input.OnKey(Key::Space, true);
      } else {
        hp.input.OnButton(Button::Left, true);
        hp.input.OnButton(Button::Left, false);
      }
      return;
    }
    if (ended == 0) {
      if (p.incoming.scroll_offset == 32) pushes.push_back(frame);
      if (p.board.top_row_count > 0 && p.incoming.scroll_offset == 0) {
        ended = frame;
        hp.input.OnKey(Key::Space, false);
      }
      return;
    }
    // Game over: click through the pause, confirm any name, then close.
    if (frame == ended + 5) {
      hp.input.OnButton(Button::Left, true);
      hp.input.OnButton(Button::Left, false);
    }
    if (frame > ended + 60) {
      hp.input.OnKey(Key::Return, true);
      hp.input.OnKey(Key::Return, false);
      hp.input.OnClose();
    }
  };
  EXPECT_EQ(RunProgram(p), 0);
  ASSERT_GT(started, 0);
  // Rows 10-13 start full, so the 10th push lifts the first block into row 0.
  ASSERT_EQ(pushes.size(), 10u);
  // The key goes down after the first play frame: blocks in frames 2-21.
  EXPECT_EQ(pushes[0], started + 20);
  for (size_t i = 1; i < pushes.size(); ++i) {
    EXPECT_EQ(pushes[i] - pushes[i - 1], 28) << "20 blocks, then 8 frames of sliding";
  }
  EXPECT_EQ(ended, pushes.back() + 8);
  EXPECT_NEAR(p.incoming.speed, 0.1f + 10 * 0.001f, 1e-6);
}

// A label alive when a game is quit waits, frozen, through the title screen
// and goes on rising in the next game.
TEST(PlayThrough, EffectsOfAQuitGameFreezeAndGoOnInTheNext) {
  HeadlessPlatform hp;
  auto program = std::make_unique<Program>(hp.Lend());
  Program& p = *program;
  hp.display.max_frames = 2000;
  enum { kTitle, kFirstGame, kBetween, kSecondGame } phase = kTitle;
  int phase_frames = 0, games = 0;
  std::vector<float> title_ys, second_game_ys;
  auto click = [&] {
    hp.input.OnButton(Button::Left, true);
    hp.input.OnButton(Button::Left, false);
  };
  hp.display.on_present = [&](int, const Canvas&) {
    ++phase_frames;
    const TEffect* label = p.effects.First();
    switch (phase) {
      case kTitle:
        if (p.incoming.speed > 0) {
          phase = kFirstGame, phase_frames = 0, ++games;
          hp.input.OnPointer(32 * 3 + 5, 32 * 12 + 5);  // a block of the starting rows
          click();
        } else {
          click();
        }
        break;
      case kFirstGame:
        if (phase_frames == 5) {
          hp.input.OnKey(Key::Escape, true);
          hp.input.OnKey(Key::Escape, false);
          phase = kBetween, phase_frames = 0;
        }
        break;
      case kBetween:
        if (phase_frames >= 2 && label != nullptr) title_ys.push_back(label->y);
        if (phase_frames == 20) {
          phase = kSecondGame, phase_frames = 0;
          hp.input.OnPointer(5, 5);  // the top row: nothing to click
          click();
        }
        break;
      case kSecondGame:
        if (label != nullptr) second_game_ys.push_back(label->y);
        if (phase_frames == 5) hp.input.OnKey(Key::Escape, true);
        if (phase_frames > 5) hp.input.OnClose();
        break;
    }
  };
  EXPECT_EQ(RunProgram(p), 0);
  ASSERT_GE(title_ys.size(), 10u) << "the label was alive through the title screen";
  for (float y : title_ys) EXPECT_EQ(y, title_ys.front()) << "frozen on the title screen";
  ASSERT_GE(second_game_ys.size(), 3u);
  EXPECT_EQ(second_game_ys[0], title_ys.front() - 1.0f) << "and rising again in the next game";
  EXPECT_EQ(second_game_ys[1], title_ys.front() - 2.0f);
}

}  // namespace
}  // namespace cylindrix
