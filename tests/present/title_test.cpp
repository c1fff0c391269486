// The title screen: its table lines, page fades, highlight, counters and the
// last-score line, drawn headless.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/program.h"
#include "platform/headless/headless.h"
#include "present/title.h"
#include "scores/score_file.h"

namespace cylindrix {
namespace {

// Two programs on identical platforms draw identical title frames, so what
// differs between their frames is exactly what their state changes.
struct TitleRig {
  // The platform is declared before the program so that it already exists when the program's
  // initializer borrows from it through Lend.
  HeadlessPlatform hp;
  std::unique_ptr<Program> program = std::make_unique<Program>(hp.Lend());
  TitleRig() {
    // Both rigs start from the same creation-default tables, so any pixel difference between their
    // frames comes only from the state a test changes afterwards.
    program->tables = CreationDefaults();
    program->canvas.SetBlend(Blend::Alpha);
  }
  // Each call advances the title counters by one frame and returns the program's own canvas, which
  // the next call draws over again.
  const Canvas& Draw() {
    DrawTitleFrame(*program);
    return program->canvas;
  }
};

struct Diff {
  int count = 0;
  // These start past both ends of the canvas, so a comparison that finds no differing pixel leaves
  // min_y above max_y.
  int min_y = Canvas::kHeight, max_y = -1;
  bool all_white_in_b = true;
};

Diff Compare(const Canvas& a, const Canvas& b) {
  Diff d;
  for (int y = 0; y < Canvas::kHeight; ++y)
    for (int x = 0; x < Canvas::kWidth; ++x) {
      if (a.Pixel(x, y) == b.Pixel(x, y)) continue;
      ++d.count;
      d.min_y = std::min(d.min_y, y);
      d.max_y = std::max(d.max_y, y);
      // Only the second frame's pixel is checked, so the flag says whether everything that changed
      // became pure white there.
      if (b.PixelRgb(x, y) != Rgb{255, 255, 255}) d.all_white_in_b = false;
    }
  return d;
}

TEST(TitleScreen, LineText) {
  ScoreEntry e = MakeScoreEntry("ANONYMOUS", 12500, '1');
  // The line is 37 characters: rank "007)" (4), three spaces, the name padded with dots to 20,
  // three spaces, and a seven-digit score.
  EXPECT_EQ(TitleLine(7, e), "007)   ANONYMOUS...........   0012500");
  EXPECT_EQ(TitleLine(7, e).size(), 37u);
  EXPECT_EQ(TitleLine(100, MakeScoreEntry("", 500, '0')), "100)   ....................   0000500");
}

TEST(TitleScreen, PageFadesInAndOut) {
  struct Case {
    int frame;
    double alpha;
  };
  // The alpha rises 0.02 a frame from 0 to 50, holds at 1.0 through 200, then falls by the same
  // step to 0 at 250.
  const Case cases[] = {{0, 0.0},  {1, 0.02},   {25, 0.5},   {49, 0.98}, {50, 1.0},
                        {200, 1.0}, {201, 0.98}, {225, 0.5}, {249, 0.02}, {250, 0.0}};
  for (const Case& c : cases) EXPECT_NEAR(PageAlpha(c.frame), c.alpha, 1e-9) << c.frame;
}

TEST(TitleScreen, CountersRunThroughPagesAndTicker) {
  TitleRig rig;
  TitleCounters& t = rig.program->title;
  rig.Draw();
  EXPECT_EQ(t.page, 0);
  EXPECT_EQ(t.page_frame, 1);
  EXPECT_EQ(t.ticker_frame, 1);
  for (int f = 1; f < 251; ++f) rig.Draw();
  EXPECT_EQ(t.page, 1);  // 251 frames a page
  EXPECT_EQ(t.page_frame, 0);
  for (int f = 251; f < 600; ++f) rig.Draw();
  EXPECT_EQ(t.ticker_frame, 0);
  // A further 655 draws bring the total to 1255, five pages of 251 frames each.
  for (int f = 600; f < 1255; ++f) rig.Draw();
  EXPECT_EQ(t.page, 0);  // five pages, then the local table again
  EXPECT_EQ(t.page_frame, 0);
  ResetTitleCounters(*rig.program);
  EXPECT_EQ(t.page, 0);
  EXPECT_EQ(t.page_frame, 0);
  EXPECT_EQ(t.ticker_frame, 0);

  const Canvas& c = rig.Draw();
  EXPECT_EQ(c.Colour(), (Rgb{155, 155, 155}));
  EXPECT_EQ(c.Alpha(), 1.0);
  EXPECT_EQ(c.ScaleX(), 1.0);
  EXPECT_EQ(c.ScaleY(), 1.0);
  EXPECT_EQ(c.Rotation(), 0.0);
  EXPECT_EQ(c.BlendMode(), Blend::Alpha);
}

TEST(TitleScreen, HighlightsTheLastResultOnItsPageOnly) {
  struct Case {
    int page, local_rank, online_rank;
    int line;  // the highlighted line on the page, or -1
  };
  const Case cases[] = {
      {0, 3, 100, 3},  {0, 0, 0, 0},     {0, 25, 3, -1},  {1, 25, 3, 3},   {1, 3, 100, -1},
      {2, 25, 29, 4},  {1, 25, 29, -1},  {3, 25, 29, -1}, {4, 25, 99, 24}, {4, 24, 100, -1},
  };
  for (const Case& c : cases) {
    TitleRig plain, marked;
    for (TitleRig* r : {&plain, &marked}) {
      r->program->title.page = c.page;
      // Frame 100 falls in the hold, where the page is drawn at full alpha.
      r->program->title.page_frame = 100;  // full strength
    }
    marked.program->rank.local_rank = c.local_rank;
    marked.program->rank.online_rank = c.online_rank;
    Diff d = Compare(plain.Draw(), marked.Draw());
    if (c.line < 0) {
      EXPECT_EQ(d.count, 0) << "page " << c.page;
      continue;
    }
    EXPECT_GT(d.count, 0) << "page " << c.page;
    EXPECT_TRUE(d.all_white_in_b);
    // Table line n starts at y = 120 + 12n, and the highlight must stay within 16 rows of that.
    EXPECT_GE(d.min_y, 120 + 12 * c.line);
    EXPECT_LT(d.max_y, 136 + 12 * c.line);
  }
}

TEST(TitleScreen, PageIsInvisibleAtBothEndsOfItsFade) {
  for (int frame : {0, 250, 1, 100}) {
    TitleRig a, b;
    for (TitleRig* r : {&a, &b}) r->program->title.page_frame = frame;
    // A name of characters the font does not draw: a shorter line.
    std::string plain = ScoreCipher(std::string(20, '\x01') + "00999990");
    std::copy(plain.begin(), plain.end(), b.program->tables.local[0].scrambled.begin());
    Diff d = Compare(a.Draw(), b.Draw());
    // Frames 0 and 250 are drawn at zero alpha, so even a different line leaves the canvas
    // unchanged.
    if (frame == 0 || frame == 250) EXPECT_EQ(d.count, 0) << frame;
    else EXPECT_GT(d.count, 0) << frame;
  }
}

TEST(TitleScreen, LastScoreLineIsCentredAtTheTop) {
  TitleRig rig;
  const Canvas& c = rig.Draw();
  const int w = Canvas::TextWidth("LAST SCORE:0000000");
  int inside = 0, outside = 0;
  for (int y = 2; y < 15; ++y)
    for (int x = 0; x < Canvas::kWidth; ++x) {
      // Only pixels in either of these two greys count; any of them outside the centred span
      // around x = 320 fails the test.
      if (c.PixelRgb(x, y) != Rgb{156, 154, 156} && c.PixelRgb(x, y) != Rgb{155, 155, 155}) continue;
      (x >= 320 - w / 2 && x < 320 + w / 2 ? inside : outside)++;
    }
  EXPECT_GT(inside, 0);
  EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace cylindrix
