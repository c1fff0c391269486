// ranking.h - where a finished game ranks, and the name entry.
//
// RankFinishedGame finds the result's place in both tables with the final
// score, asks for the player's name over the still-running board, writes the
// result into each table it reached and saves the file. A result below both
// tables changes nothing and shows nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "scores/score_entry.h"

namespace cylindrix {

struct Program;

inline constexpr int kMaxPlayerName = 20;

struct RankState {
  int local_rank = 25;      // LocalRank: index of the last result in LocalTable, 25 = none
  int online_rank = 100;    // OnlineRank: index in OnlineTable, 100 = none
  std::string player_name;  // PlayerName: upper case, at most 20; kept for the next entry
};

void RankFinishedGame(Program& program);

// The name-entry screen: a frame loop of its own that ends in the pass that
// reads Enter, leaving the name in PlayerName ("ANONYMOUS" when empty).
void EnterName(Program& program);

// The lowest index whose score is strictly below `score`, or the table's size:
// a result goes below every entry with an equal score.
int RankIn(std::span<const ScoreEntry> table, int score);
// Moves the entries from `rank` down by one; the last entry drops out.
void MakeRoom(std::span<ScoreEntry> table, int rank);
// "Local#2 - online#52", "Local#25", "online#100", or empty.
std::string RankLine(const RankState& rank);

}  // namespace cylindrix
