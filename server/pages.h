// pages.h - what is served from the best entries: the game's score list
// and the leaderboard page, rendered once for every change of the list and
// then shared by every request.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/store.h"

namespace cylindrix::server {

inline constexpr int kListLength = 100;  // entries served and shown

struct TopList {
  std::vector<ScoreRow> rows;               // best first, kListLength at most
  std::shared_ptr<const std::string> list;  // getScores.php: "bof", then NAME,SCORE lines
  std::shared_ptr<const std::string> page;  // the leaderboard page
  Bans bans;                                // names and networks whose posts are refused
  int64_t season = 0;                       // the season listed
};

std::shared_ptr<const TopList> MakeTopList(std::vector<ScoreRow> rows, Bans bans = {}, int64_t season = 0);

// The best kListLength of `best` and rows stored after them: an added row
// ranks after the rows of `best` with its score, as it would in the store.
std::vector<ScoreRow> MergeTop(const std::vector<ScoreRow>& best, const std::vector<ScoreRow>& added);

// The leaderboard page for these rows (names shown without padding dots).
std::string LeaderboardPage(const std::vector<ScoreRow>& rows);

}  // namespace cylindrix::server
