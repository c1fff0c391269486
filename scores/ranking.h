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
#include "scores/score_file.h"

namespace cylindrix {

struct Program;

// A name is as long as an entry's name field holds.
inline constexpr int kMaxPlayerName = kEntryNameLength;

struct RankState {
  int local_rank = kLocalEntries;    // index of the last result in the local table; kLocalEntries = none
  int online_rank = kOnlineEntries;  // the same in the online table; kOnlineEntries = none
  std::string player_name;           // upper case, at most 20; kept for the next entry
};

void RankFinishedGame(Program& program);
// Its steps. FindRanks sets both ranks with the final score and makes room at
// them; false when neither table was reached. RecordResult writes the
// result at its ranks, with the score as it is now, and saves the file.
bool FindRanks(Program& program);
void RecordResult(Program& program);

// The name-entry screen: a frame loop of its own that ends in the pass that
// reads Enter, leaving the name in player_name ("ANONYMOUS" when empty).
void EnterName(Program& program);

// The lowest index whose score is strictly below `score`, or the table's size:
// a result goes below every entry with an equal score.
int RankIn(std::span<const ScoreEntry> table, int score);
// Moves the entries from `rank` down by one; the last entry drops out.
void MakeRoom(std::span<ScoreEntry> table, int rank);
// "Local#2 - online#52", "Local#25", "online#100", or empty.
std::string RankLine(const RankState& rank);

}  // namespace cylindrix
