// ranking.h - where a finished game ranks, and the name entry.
#pragma once

namespace cylindrix {

struct Program;

struct RankState {
  int local_rank = 25;    // LocalRank: 25 = none
  int online_rank = 100;  // OnlineRank: 100 = none
};

void RankFinishedGame(Program& program);

}  // namespace cylindrix
