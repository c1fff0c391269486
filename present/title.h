// title.h - one frame of the title screen and the counters that drive it.
//
// Over the title star field: the title word in flickering colours, the high
// score tables one page of 25 lines at a time (the local table, then the
// online table in four pages), each page fading in and out over 251 frames,
// a ticker of help lines at the bottom and the last game's score at the top.
#pragma once

#include <string>

namespace cylindrix {

struct Program;
struct ScoreEntry;

struct TitleCounters {
  int page = 0;          // 0 the local table, 1-4 online entries 25(page-1)..
  int page_frame = 0;    // 0-250, frames the page has been shown
  int ticker_frame = 0;  // 0-599, place in the cycle of help lines
};

// Every entry to the title screen starts on the local table, fading in.
void ResetTitleCounters(Program& program);

// Draws one title frame on the cleared back buffer and advances the counters.
// Leaves colour (155, 155, 155), alpha 1, scale (1, 1), rotation 0 and
// alpha blending, the state the synchronisation screens draw in.
void DrawTitleFrame(Program& program);

// The alpha of the page after `page_frame` frames: 50 frames in, 50 out.
double PageAlpha(int page_frame);
// "007)   ANONYMOUS...........   0012500": rank n, name and score fields.
std::string TitleLine(int rank, const ScoreEntry& entry);

}  // namespace cylindrix
