/*
 * Draws one title-screen frame and steps the counters in TitleCounters that pace it.
 * DrawTitleFrame draws the stars, the flickering word, the current score page and the help ticker,
 * then advances the page and ticker counters. A page is drawn at the alpha PageAlpha gives for its
 * frame count and gives way to the next after 251 frames. The ticker picks its lines from a
 * 600-frame cycle.
 */
#include "present/title.h"

#include <cstdint>
#include <string_view>

#include "game/board.h"
#include "game/program.h"
#include "platform/clock.h"
#include "present/stars.h"
#include "scores/score_file.h"
#include "scores/text_number.h"

namespace cylindrix {

namespace {

constexpr int kPageFrames = 250;  // the last frame of a page; 251 frames in all
constexpr int kLinesPerPage = kLocalEntries;  // the local table is one page
// One local page plus one page per 25 online entries; integer division drops any partial page.
constexpr int kPages = 1 + kOnlineEntries / kLinesPerPage;
constexpr int kTickerFrames = 600;

void DrawTitleWord(Program& p) {
  Canvas& c = p.canvas;
  // The clock read as a signed 32-bit count; div and mod truncate toward zero.
  const int32_t t = static_cast<int32_t>(p.platform.clock.Millis());
  c.SetScale(4, 6);
  c.SetAlpha(0.5);
  // Each channel cycles at its own rate: at t = 1000 the colour is (150, 200, 100).
  c.SetColour(100 + (t / 2) % 150, 100 + t % 150, 200 - (t / 4) % 150);
  constexpr std::string_view kWord = "CYLINDRIX";
  c.TextCentred(kWord, 15);
}

void DrawPage(Program& p) {
  Canvas& c = p.canvas;
  const int page = p.title.page;
  c.SetAlpha(PageAlpha(p.title.page_frame));
  c.SetColour(255, 0, 255);
  c.TextCentred(page == 0 ? "-= LOCAL HIGH SCORES =-" : "-= ONLINE HIGH SCORES =-", 100);
  for (int i = 0; i < kLinesPerPage; ++i) {
    // Online page n starts at entry 25(n-1), so page 2 shows entries 25 to 49.
    const int index = page == 0 ? i : kLinesPerPage * (page - 1) + i;
    const ScoreEntry& entry = page == 0 ? p.tables.local[index] : p.tables.online[index];
    // A rank equal to the table size, the value for no result, matches no index, so no line is
    // lit.
    const bool highlighted = index == (page == 0 ? p.rank.local_rank : p.rank.online_rank);
    const std::string line = TitleLine(index + 1, entry);
    // A dark edge one pixel below, then the line itself.
    c.SetColour(0, 100 - 5 * i, 100 - 5 * i);
    c.TextCentred(line, 121 + 12 * i);
    if (highlighted) c.SetColour(255, 255, 255);
    else c.SetColour(0, 255 - 5 * i, 255 - 5 * i);
    c.TextCentred(line, 120 + 12 * i);
  }
}

void DrawTicker(Program& p) {
  Canvas& c = p.canvas;
  const int f = p.title.ticker_frame;
  if (f < 100) {
    c.SetColour(255, 255, 255);
    c.Text("Click the mouse to begin. Press 'S' to sync the online score boards.", 40, 445);
    return;
  }
  c.SetColour(255, 255, 0);
  if (f < 250) {
    c.Text("Destroy blocks by clicking on them, but only blocks that have at least one", 20, 440);
    c.Text("other of the same colour adjacent To it. (The screen is Left/Right wrap-", 20, 450);
  } else if (f < 400) {
    c.Text("around, like a cylinder, so blocks on opposite sides can match and be", 20, 440);
    c.Text("removed). If you click ona single block you have points deducted from your", 20, 450);
  } else if (f < 500) {
    c.Text("score (To stop mad random clicking). Don't do this if you want a high score!", 20, 445);
  } else {
    c.Text("Clearing whole columns gives a bonus that is added constantly for as long ", 20, 440);
    c.Text("as they are clear.", 20, 450);
  }
}

}  // namespace

void ResetTitleCounters(Program& program) { program.title = TitleCounters{}; }

double PageAlpha(int page_frame) {
  // Rises 0.02 a frame over frames 0-49, holds 1 through frame 200, then falls to 0 at frame 250;
  // frame 225 gives 0.5.
  if (page_frame < 50) return 0.02 * page_frame;
  if (page_frame > 200) return 1.0 - 0.02 * (page_frame - 200);
  return 1.0;
}

std::string TitleLine(int rank, const ScoreEntry& entry) {
  return ZeroPadded(rank, 3) + ")   " + EntryName(entry) + "   " + EntryScoreText(entry);
}

void DrawTitleFrame(Program& p) {
  Canvas& c = p.canvas;
  TitleCounters& title = p.title;
  c.SetRotation(0);
  c.SetAlpha(1.0);
  c.SetScale(1, 1);
  // The stars go first, under everything else. They and DrawTitleWord leave their own scale and
  // alpha, which the next two lines undo for the page.
  TitleStarStep(p);
  DrawTitleWord(p);
  c.SetScale(1, 1);
  c.SetAlpha(1.0);
  DrawPage(p);

  // The page is drawn before its counter moves, so frames 0 to 250 of each page are seen, and the
  // page after the last one is the local table again.
  if (++title.page_frame > kPageFrames) {
    title.page_frame = 0;
    title.page = (title.page + 1) % kPages;
  }
  c.SetScale(1, 1);
  c.SetAlpha(1.0);
  // The counter is stepped before drawing, so the first frame after a reset shows frame 1. Frames
  // 0-99 show the prompt and the rest show four help texts.
  title.ticker_frame = (title.ticker_frame + 1) % kTickerFrames;
  DrawTicker(p);

  c.SetColour(155, 155, 155);
  c.TextCentred("LAST SCORE:" + ZeroPadded(CurrentScore(p), kEntryScoreLength), 2);
}

}  // namespace cylindrix
