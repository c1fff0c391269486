// The incoming row, the push and its slide, hurry, the pause, quitting and
// the end of a game, played through whole play frames.
#include <gtest/gtest.h>

#include "game/play_fixture.h"

namespace cylindrix::testing {
namespace {

TEST(NewGame, FourRandomRowsAndAFreshStart) {
  Play g;
  g.b.vanish[3][11] = 4;
  g.b.board[2][14] = 3;
  AddScore(g.p, 999);
  g.p.incoming.position = 7;
  g.p.incoming.speed = 0.5f;
  g.p.incoming.game_ended = true;
  NewGame(g.p);
  int colours_seen[kColourCount + 1] = {};
  for (int c = 0; c < kColumns; ++c) {
    for (int r = 0; r < kRows; ++r) {
      EXPECT_EQ(g.b.vanish[c][r], 0);
      if (r >= 10 && r <= 13) {
        ASSERT_GE(g.b.board[c][r], 1);
        ASSERT_LE(g.b.board[c][r], kColourCount);
        ++colours_seen[g.b.board[c][r]];
      } else {
        EXPECT_EQ(g.b.board[c][r], 0) << c << "," << r;
      }
    }
  }
  for (int v = 1; v <= kColourCount; ++v) EXPECT_GT(colours_seen[v], 0);
  EXPECT_EQ(g.p.incoming.position, 0);
  EXPECT_EQ(g.p.incoming.progress, 0.0f);
  EXPECT_EQ(g.p.incoming.speed, 0.1f);
  EXPECT_GE(g.p.incoming.next_colour, 1);
  EXPECT_LE(g.p.incoming.next_colour, kColourCount);
  EXPECT_EQ(g.Score(), 0);
  EXPECT_FALSE(g.p.incoming.game_ended);
  EXPECT_NE(g.p.sounds.hum_channel, kNoChannel) << "the game's sounds were started";
}

int FramesPerBlock(int pushes) {
  const int from[] = {0, 12, 25, 43, 67, 100, 150, 234, 401, 901};
  int frames = 10;
  for (int i = 1; i < 10; ++i)
    if (pushes >= from[i]) frames = 10 - i;
  return frames;
}

// The whole table of a long game comes out of 32-bit float rounding: a row
// takes 20 blocks of the table's frames, then 8 frames of sliding.
TEST(IncomingStep, FramesPerBlockFollowTheNumberOfPushes) {
  Play g;
  IncomingState& in = g.p.incoming;
  for (int pushes = 0; pushes <= 905; ++pushes) {
    int frames = 0;
    int placed = 0;
    while (in.scroll_offset == 0) {
      const int before = in.position;
      IncomingStep(g.p);
      ++frames;
      if (in.position != before) ++placed;
      ASSERT_LT(frames, 1000);
    }
    ASSERT_EQ(frames, 20 * FramesPerBlock(pushes)) << "after " << pushes << " pushes";
    ASSERT_EQ(placed, 20);
    for (int slide = 28; slide >= 0; slide -= 4) {
      const float progress = in.progress;
      IncomingStep(g.p);
      ASSERT_EQ(in.scroll_offset, slide);
      ASSERT_EQ(in.progress, progress) << "the row does not advance while the board slides";
    }
  }
}

TEST(IncomingStep, ThePushLiftsEveryRowAndEmptiesTheIncomingRow) {
  Play g;
  g.Checkerboard(2, 13);
  g.b.board[6][1] = 4;
  g.b.vanish[6][9] = 3;
  for (int c = 0; c < 19; ++c) g.b.board[c][kIncomingRow] = 3;
  g.p.incoming.position = 19;
  g.p.incoming.next_colour = 2;
  g.p.incoming.progress = 0.95f;
  IncomingStep(g.p);
  EXPECT_EQ(g.b.board[6][0], 4);
  EXPECT_EQ(g.b.vanish[6][8], 3);
  EXPECT_EQ(g.b.vanish[6][9], 0);
  for (int c = 0; c < kColumns; ++c) {
    EXPECT_EQ(g.b.board[c][13], c == 19 ? 2 : 3);
    EXPECT_EQ(g.b.board[c][12], 1 + (c + 13) % 2);
    EXPECT_EQ(g.b.board[c][kIncomingRow], 0);
    EXPECT_EQ(g.b.board[c][15], 0);
  }
  EXPECT_EQ(g.p.incoming.position, 0);
  EXPECT_EQ(g.p.incoming.scroll_offset, 32);
  EXPECT_EQ(g.p.incoming.speed, 0.1f + 0.001f);
}

// Board with room to push into (row 1 empty), nothing to click for free and
// a full incoming row whose 20th block comes in the next frame.
Play& ReadyToPush(Play& g) {
  g.Checkerboard(2, 13);
  for (int c = 0; c < kColumns - 1; ++c) g.b.board[c][kIncomingRow] = 1 + c % 4;
  g.p.incoming.position = 19;
  g.p.incoming.progress = 0.95f;
  return g;
}

TEST(Hurry, OneBlockPerFrameWhileHeld) {
  Play g;
  g.Checkerboard(2, 13);
  g.hp.input.OnKey(Key::Space, true);
  for (int f = 1; f <= 5; ++f) {
    ASSERT_TRUE(g.Frame());
    EXPECT_EQ(g.p.incoming.position, f);
  }
  g.hp.input.OnKey(Key::Space, false);
  g.hp.input.OnButton(Button::Right, true);
  ASSERT_TRUE(g.Frame());
  EXPECT_EQ(g.p.incoming.position, 6) << "the right button hurries too";
  g.hp.input.OnButton(Button::Right, false);
  ASSERT_TRUE(g.Frame());
  EXPECT_EQ(g.p.incoming.position, 6);
}

TEST(Hurry, PressedDuringTheSlidePlacesABlockInTheFirstFrameAfterIt) {
  Play g;
  ReadyToPush(g);
  ASSERT_TRUE(g.Frame());
  ASSERT_EQ(g.p.incoming.scroll_offset, 32);
  for (int f = 1; f <= 8; ++f) {
    if (f == 3) g.hp.input.OnKey(Key::Space, true);
    if (f == 4) g.hp.input.OnKey(Key::Space, false);
    ASSERT_TRUE(g.Frame());
    EXPECT_EQ(g.p.incoming.position, 0);
  }
  ASSERT_EQ(g.p.incoming.scroll_offset, 0);
  ASSERT_TRUE(g.Frame());
  EXPECT_EQ(g.p.incoming.position, 1);
  ASSERT_TRUE(g.Frame());
  EXPECT_EQ(g.p.incoming.position, 1);
}

TEST(Slide, ClicksDuringItAreNeverActedOn) {
  Play g;
  ReadyToPush(g);
  AddScore(g.p, 5000);
  ASSERT_TRUE(g.Frame());
  g.Point(5, 6);
  for (int f = 1; f <= 8; ++f) {
    g.Press();
    if (f == 8) g.hp.input.OnButton(Button::Left, true);  // still held when the slide ends
    ASSERT_TRUE(g.Frame());
  }
  ASSERT_EQ(g.p.incoming.scroll_offset, 0);
  ASSERT_TRUE(g.Frame());
  EXPECT_EQ(g.p.effects.Size(), 0);
  EXPECT_EQ(g.Score(), 5000);
  // A fresh click after the slide is acted on: a lone block costs 1000.
  g.hp.input.OnButton(Button::Left, false);
  g.Press();
  ASSERT_TRUE(g.Frame());
  EXPECT_EQ(g.Score(), 4000);
}

TEST(Quit, EscapeDuringTheSlideEndsTheGameWithTheBoardInPlace) {
  Play g;
  ReadyToPush(g);
  ASSERT_TRUE(g.Frame());
  ASSERT_TRUE(g.Frame());
  g.Tap(Key::Escape);
  EXPECT_FALSE(g.Frame());
  EXPECT_TRUE(g.p.incoming.game_ended);
  EXPECT_EQ(g.p.incoming.scroll_offset, 0);
}

TEST(Quit, CloseRequestEndsTheGameButAPendingEscapeLeavesItPending) {
  Play g;
  g.Checkerboard(2, 13);
  g.hp.input.OnClose();
  EXPECT_FALSE(g.Frame());
  EXPECT_TRUE(g.p.incoming.game_ended);
  Play h;
  h.Checkerboard(2, 13);
  h.hp.input.OnClose();
  h.Tap(Key::Escape);
  EXPECT_FALSE(h.Frame());
  EXPECT_TRUE(h.hp.input.TakeCloseRequest()) << "only the Escape press was consumed";
}

// The pause: P after a flip, a loop of its own presenting "GAME PAUSED"
// frames until P comes again; nothing of the game moves meanwhile.
struct PauseScript {
  int escape_at = 0, click_at = 0, resume_at = 0;  // pause frame numbers, from 1
  int pause_frames = 0;                            // pause frames presented
  float progress = 0.0f;                           // as the play frame left them
  int effects = 0;
};

// Scripts the frames presented from now on: the play frame's own flip
// (number 0), then the pause frames 1, 2, ...
void ScriptPause(Play& g, PauseScript* s) {
  const int first = g.hp.display.frames + 1;
  g.hp.display.on_present = [&g, s, first](int frame, const Canvas&) {
    const int n = frame - first;
    if (n == 0) {
      s->progress = g.p.incoming.progress;
      s->effects = g.p.effects.Size();
      return;
    }
    s->pause_frames = n;
    EXPECT_EQ(g.p.incoming.progress, s->progress);
    EXPECT_EQ(g.p.effects.Size(), s->effects);
    if (n == s->escape_at) g.Tap(Key::Escape);
    if (n == s->click_at) g.Press();
    if (n == s->resume_at) g.Tap(Key::Letter('P'));
  };
}

TEST(Pause, EscapeWhilePausedEndsTheGameWhenThePauseIsLifted) {
  Play g;
  g.Checkerboard(2, 13);
  ASSERT_TRUE(g.Frame());
  g.Tap(Key::Escape);  // flushed when the pause begins
  g.Tap(Key::Letter('P'));
  for (int r = 0; r <= 13; ++r) g.b.board[4][r] = 0;  // an empty column: its sparks must freeze
  PauseScript script{.escape_at = 2, .resume_at = 4};
  ScriptPause(g, &script);
  const int before = g.hp.display.frames;
  EXPECT_FALSE(g.Frame());
  EXPECT_EQ(g.hp.display.frames - before, 1 + 4);
  EXPECT_EQ(script.pause_frames, 4);
  EXPECT_TRUE(g.p.incoming.game_ended);
}

TEST(Pause, KeysBeforeItAreFlushedAndAClickDuringItActsAfterIt) {
  Play g;
  g.Checkerboard(2, 13);
  g.b.board[7][9] = g.b.board[7][10] = 4;
  ASSERT_TRUE(g.Frame());
  g.Tap(Key::Escape);
  g.Tap(Key::Letter('P'));
  g.Point(3, 3);
  PauseScript script{.click_at = 2, .resume_at = 3};
  ScriptPause(g, &script);
  EXPECT_TRUE(g.Frame()) << "the Escape pressed before the pause was flushed with it";
  g.hp.display.on_present = nullptr;
  g.Point(7, 9);
  EXPECT_EQ(g.Score(), 0);
  ASSERT_TRUE(g.Frame());
  EXPECT_EQ(g.Score(), 40);
}

// The window losing the focus pauses a game as P does, and only P ends that
// pause; a loss while paused, or one before the game began, pauses nothing
// more.
TEST(Pause, FocusLossPausesUntilP) {
  Play g;
  g.hp.input.OnFocusLoss();  // on the title screen: the game starts anyway
  GameStart(g.p, 12345);
  g.Checkerboard(2, 13);
  int presents = 0;
  g.hp.display.on_present = [&](int, const Canvas&) {
    if (++presents > 1) g.Tap(Key::Letter('P'));  // a pause here would never end otherwise
  };
  ASSERT_TRUE(g.Frame());
  EXPECT_EQ(presents, 1) << "a loss before the game paused it";

  g.hp.input.OnFocusLoss();
  PauseScript script{.resume_at = 5};
  ScriptPause(g, &script);
  auto frozen = g.hp.display.on_present;
  g.hp.display.on_present = [&](int frame, const Canvas& canvas) {
    frozen(frame, canvas);
    if (script.pause_frames == 2) g.hp.input.OnFocusLoss();  // and back, and away again
    if (script.pause_frames == 3) g.Tap(Key::Escape);         // flushed by the next loss
    if (script.pause_frames == 3) g.hp.input.OnFocusLoss();
  };
  const int before = g.hp.display.frames;
  EXPECT_TRUE(g.Frame());
  EXPECT_EQ(script.pause_frames, 5);
  EXPECT_EQ(g.hp.display.frames - before, 1 + 5);
  presents = 0;
  g.hp.display.on_present = [&](int, const Canvas&) {
    if (++presents > 1) g.Tap(Key::Letter('P'));
  };
  EXPECT_TRUE(g.Frame());
  EXPECT_EQ(presents, 1) << "a loss during the pause paused again";
}

// A block pushed into row 0 in frame N ends the game at the end of frame
// N + 8, unless a gap lower in its column takes it away first.
TEST(EndTest, TopRowReachedEndsPlayWhenTheSlideFinishes) {
  for (bool gap : {false, true}) {
    SCOPED_TRACE(gap ? "gap below" : "full column");
    Play g;
    g.Checkerboard(2, 13);
    ReadyToPush(g);
    g.b.board[4][1] = 3;  // the only column that reaches the top
    if (gap) g.b.board[4][9] = 0;
    ASSERT_TRUE(g.Frame());  // frame N: the push
    ASSERT_EQ(g.b.board[4][0], 3);
    for (int f = 1; f <= 7; ++f) ASSERT_TRUE(g.Frame()) << "N + " << f;
    EXPECT_EQ(g.Frame(), gap) << "N + 8";
    EXPECT_FALSE(g.p.incoming.game_ended);
  }
}

}  // namespace
}  // namespace cylindrix::testing
