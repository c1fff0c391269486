// The screen cycle on the headless platform: pacing, the flushes on entering
// the title screen, quitting, and the game-over pause.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "game/board.h"
#include "game/program.h"
#include "platform/headless/headless.h"
#include "platform/input.h"

namespace cylindrix {
namespace {

struct Harness {
  HeadlessPlatform hp;
  std::unique_ptr<Program> program = std::make_unique<Program>(hp.Lend());

  void Click() {
    hp.input.OnButton(Button::Left, true);
    hp.input.OnButton(Button::Left, false);
  }
  void Press(KeyCode key) {
    hp.input.OnKey(key, true);
    hp.input.OnKey(key, false);
  }
  int Run() { return RunProgram(*program); }
};

TEST(PacedFlip, FrameNIsDueAt33nPlusNDiv3) {
  Harness h;
  const uint32_t start = h.hp.clock.Millis();
  std::vector<uint32_t> presented;
  h.hp.display.on_present = [&](int, const Canvas&) { presented.push_back(h.hp.clock.Millis() - start); };
  StartFlipSchedule(*h.program);
  for (int n = 1; n <= 90; ++n) PacedFlip(*h.program);
  for (uint32_t n = 1; n <= 90; ++n) ASSERT_EQ(presented[n - 1], 33 * n + n / 3) << "frame " << n;
  EXPECT_EQ(presented[29], 1000u);  // 30 frames take exactly one second
  EXPECT_EQ(presented[89], 3000u);
}

TEST(PacedFlip, ALateFrameIsShownAtOnceAndRestartsTheSchedule) {
  Harness h;
  StartFlipSchedule(*h.program);
  PacedFlip(*h.program);    // due at 33
  h.hp.clock.Advance(200);  // the next frame's work overran
  const uint32_t late = h.hp.clock.Millis();
  uint64_t slept_before = h.hp.clock.TotalSlept();
  PacedFlip(*h.program);
  EXPECT_EQ(h.hp.clock.TotalSlept(), slept_before);  // no wait at all
  EXPECT_EQ(h.hp.clock.Millis(), late);
  PacedFlip(*h.program);
  uint32_t gap = h.hp.clock.Millis() - late;
  EXPECT_TRUE(gap == 33 || gap == 34) << gap;
}

TEST(PacedFlip, SurvivesTheClockWrapping) {
  Harness h;
  h.hp.clock.Set(0xFFFFFFF0u);
  StartFlipSchedule(*h.program);
  for (int i = 0; i < 3; ++i) PacedFlip(*h.program);
  EXPECT_EQ(h.hp.clock.TotalSlept(), 100u);  // three frames, 100 ms, across the wrap
}

TEST(StartUp, ShowsTheSplashForThreeSecondsWithTheBannerAsTitle) {
  Harness h;
  uint32_t splash_shown = 0;
  h.hp.display.on_present = [&](int frame, const Canvas&) {
    if (frame == 1) splash_shown = h.hp.clock.Millis();
    if (frame == 2) {
      EXPECT_GE(h.hp.clock.Millis() - splash_shown, 3000u);
      h.Press(Key::Escape);
    }
  };
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(h.hp.display.title, kBannerLine);
  EXPECT_TRUE(h.hp.display.pointer_hidden);
  EXPECT_EQ(h.hp.display.frames, 2);
}

TEST(StartUp, NoDisplayIsReportedInOneLineWithAFailingStatus) {
  Harness h;
  h.hp.display.fail_open = true;
  EXPECT_EQ(h.Run(), 1);
  EXPECT_EQ(h.hp.display.frames, 0);
  ASSERT_EQ(h.hp.console.errors.size(), 1u);
  EXPECT_NE(h.hp.console.errors[0].find("display"), std::string::npos);
}

// What is pressed during the splash, and when the program then ends: the
// number of frames presented before it ends tells which loop saw what.
struct QuitCase {
  const char* name;
  bool escape_in_splash, click_in_splash, close_in_splash;
  int escape_at_frame;  // 0: never
  int expected_frames;
};

void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class TitleQuit : public ::testing::TestWithParam<QuitCase> {};

TEST_P(TitleQuit, EndsWhereExpected) {
  const QuitCase& c = GetParam();
  Harness h;
  h.hp.display.on_present = [&](int frame, const Canvas&) {
    if (frame == 1) {
      if (c.escape_in_splash) h.Press(Key::Escape);
      if (c.click_in_splash) h.Click();
      if (c.close_in_splash) h.hp.input.OnClose();
    }
    if (frame == c.escape_at_frame) h.Press(Key::Escape);
  };
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(h.hp.display.frames, c.expected_frames);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TitleQuit,
    ::testing::Values(
        // Escape and clicks during the splash are flushed on entering the title
        // screen; the Escape at frame 5 then quits before frame 6 is drawn.
        QuitCase{"SplashPressesFlushed", true, true, false, 5, 5},
        // A close request is not flushed: it ends the first title pass.
        QuitCase{"CloseRequestSurvivesTheSplash", false, false, true, 0, 1},
        // Escape on the title screen ends it before the next frame is drawn.
        QuitCase{"EscapeBeforeTheTitleFrame", false, false, false, 3, 3}),
    [](const auto& test) { return test.param.name; });

TEST(PlayLoop, EscapeAndCloseTogetherEndTheGameThenTheProgram) {
  Harness h;
  h.hp.display.on_present = [&](int frame, const Canvas&) {
    if (frame == 3) h.Click();  // starts a game after title frame 3
    if (frame == 5) {           // the second play frame
      h.Press(Key::Escape);
      h.hp.input.OnClose();
    }
  };
  EXPECT_EQ(h.Run(), 0);
  // The quit test consumes the Escape press and ends the game; the close
  // request stays pending through the title flushes and ends the program in
  // the first title pass, before a frame is drawn.
  EXPECT_EQ(h.hp.display.frames, 5);
}

// The game-over pause, through the program's own loops. A click on title
// frame 3 starts a game; at the first two play frames the board is set so
// that blocks stand in the top row of every column but column 0, which stays
// empty and earns a point each board pass. The game ends after play frame 2
// (present 5); the pause's frames follow. A close request made in the pause
// is not flushed and ends the program in the first title pass, so the number
// of frames presented tells how long the pause lasted.
struct PauseCase {
  const char* name;
  std::vector<int> clicks;  // at these pause frames (1 = the first)
  int pause_frames;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class GameOverPause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(GameOverPause, LastsAtLeast51FramesWithTheBoardRunning) {
  constexpr int kLastPlayFrame = 5;
  const PauseCase& c = GetParam();
  Harness h;
  Program& p = *h.program;
  std::vector<int> score_at;  // the score as each frame is presented
  h.hp.display.on_present = [&](int frame, const Canvas&) {
    score_at.push_back(CurrentScore(p));
    if (frame == 3) h.Click();
    if (frame == 4 || frame == 5) {
      for (int col = 0; col < kColumns; ++col) {
        for (int row = 0; row < kRows; ++row) {
          p.board.board[col][row] = col > 0 && row <= kLastFieldRow ? 1 + (col + row) % 2 : 0;
          p.board.vanish[col][row] = 0;
        }
      }
    }
    const int pause_frame = frame - kLastPlayFrame;
    if (pause_frame == 1) h.hp.input.OnClose();
    for (int at : c.clicks) {
      if (pause_frame == at) h.Click();
    }
  };
  EXPECT_EQ(h.Run(), 0);
  EXPECT_EQ(h.hp.display.frames, kLastPlayFrame + c.pause_frames);
  // The empty column earned one point in every pause frame after the first.
  ASSERT_EQ(static_cast<int>(score_at.size()), kLastPlayFrame + c.pause_frames);
  EXPECT_EQ(score_at.back() - score_at[kLastPlayFrame], c.pause_frames - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GameOverPause,
    ::testing::Values(PauseCase{"ClicksInTheFirst50FramesEndItAt51", {1, 20, 50}, 51},
                      PauseCase{"ClickAtFrame51", {51}, 51},
                      PauseCase{"LaterClickEndsItThen", {80}, 80},
                      PauseCase{"EarlyAndLateClick", {10, 80}, 51}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace cylindrix
