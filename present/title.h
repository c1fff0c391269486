// title.h - one frame of the title screen and the counters that drive it.
#pragma once

namespace cylindrix {

struct Program;

struct TitleCounters {
  int page = 0;          // TitlePage
  int page_frame = 0;    // PageFrame
  int ticker_frame = 0;  // TickerFrame
};

void ResetTitleCounters(Program& program);
void DrawTitleFrame(Program& program);

}  // namespace cylindrix
